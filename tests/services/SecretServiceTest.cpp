// The session token in the desktop's secret store, and the private-file
// fallback without one.
//
// GLib keeps the first bus connection a process makes, so each kind of
// environment runs in its own process: this program re-runs itself with
// a mode variable that registers the cases below and a filter for them,
// inside a private D-Bus session with a real GNOME keyring, or with a bus
// address that leads nowhere. Every other test of this program runs with
// such an address too, so no test ever reaches the developer's own keyring.

#include "AuthTestSupport.h"

#include "platform/SecretStore.h"
#include "services/HubLog.h"
#include "support/SpawnedProcess.h"

#include <gio/gio.h>
#include <sys/stat.h>

using namespace authtest;

namespace
{
constexpr const char* modeVariable = "HUB_SECRET_SERVICE_MODE";

class NoSessionBusEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const char* mode = std::getenv (modeVariable);
        const std::string m = mode != nullptr ? mode : "";
        if (m != "keyring" && m != "silent")
            ::setenv ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    }
};

[[maybe_unused]] auto* const noSessionBus = ::testing::AddGlobalTestEnvironment (new NoSessionBusEnvironment());

juce::File findProgram (const juce::String& name)
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
    {
        const auto candidate = juce::File (folder).getChildFile (name);
        if (folder.isNotEmpty() && candidate.existsAsFile())
            return candidate;
    }
    return {};
}

struct ChildResult
{
    bool finished = false;
    int exitCode = -1;
    juce::String output;
};

/** Re-runs this test program with the child cases matching the filter,
    through the given launcher words (env, dbus-run-session, ...). */
ChildResult runThisProgram (juce::StringArray launcher, const juce::String& filter)
{
    launcher.add (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName());
    launcher.add ("--gtest_filter=" + filter);

    ChildResult result;
    juce::ChildProcess child;
    if (! child.start (launcher, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) hubtest::childTimeoutMs;
    char buffer[4096];
    for (;;)
    {
        const auto n = child.readProcessOutput (buffer, sizeof (buffer));
        if (n > 0)
            result.output += juce::String::fromUTF8 (buffer, n);
        else if (! child.isRunning())
            break;
        else
            juce::Thread::sleep (10);

        if (juce::Time::getMillisecondCounter() > deadline)
        {
            child.kill();
            return result;
        }
    }
    result.finished = true;
    result.exitCode = (int) child.getExitCode();
    return result;
}

void expectAllPassed (const ChildResult& child, int expectedTests)
{
    ASSERT_TRUE (child.finished) << child.output;
    EXPECT_EQ (child.exitCode, 0) << child.output;
    EXPECT_TRUE (child.output.contains ("[  PASSED  ] " + juce::String (expectedTests) + " test")) << child.output;
    EXPECT_FALSE (child.output.contains ("[  FAILED  ]")) << child.output;
    EXPECT_FALSE (child.output.contains ("[  SKIPPED ]")) << child.output;
}

juce::StringArray keyringLauncher()
{
    return { "env", juce::String (modeVariable) + "=keyring", "dbus-run-session", "--",
             "bash", hubtest::sourceDir().getChildFile ("tests/services/with_secret_service.sh").getFullPathName(),
             "--keyring" };
}

bool keyringInstalled()
{
    return findProgram ("gnome-keyring-daemon").existsAsFile();
}

TEST (SecretService, RealKeyringHoldsTheToken)
{
    if (! keyringInstalled())
        GTEST_SKIP() << "gnome-keyring-daemon is not installed";
    expectAllPassed (runThisProgram (keyringLauncher(), "KeyringSession.*"), 4);
}

TEST (SecretService, LockedKeyringIsNotUsed)
{
    if (! keyringInstalled())
        GTEST_SKIP() << "gnome-keyring-daemon is not installed";
    expectAllPassed (runThisProgram (keyringLauncher(), "LockedKeyring.*"), 1);
}

TEST (SecretService, ServiceThatNeverAnswersIsNotWaitedFor)
{
    const juce::StringArray launcher { "env", juce::String (modeVariable) + "=silent", "dbus-run-session", "--", "bash",
                                       hubtest::sourceDir().getChildFile ("tests/services/with_secret_service.sh").getFullPathName() };
    expectAllPassed (runThisProgram (launcher, "SilentSecretService.*"), 1);
}

TEST (SecretService, WithoutABusTheTokenGoesToThePrivateFile)
{
    const juce::StringArray launcher { "env", juce::String (modeVariable) + "=none",
                                       "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent" };
    expectAllPassed (runThisProgram (launcher, "NoSecretService.*"), 1);
}

//==============================================================================
// The cases below exist only in the child processes started above: they are
// registered when the child's mode variable is set.

juce::String storedToken()
{
    juce::String token;
    platform::SecretStore::lookup (AuthManager::getSessionSecretKey(), token);
    return token;
}

int fileMode (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
}

void KeyringSession_StoresLooksUpAndClears()
{
    ASSERT_TRUE (platform::SecretStore::isAvailable());
    juce::String found;
    EXPECT_FALSE (platform::SecretStore::lookup ("key-a", found));
    ASSERT_TRUE (platform::SecretStore::store ("key-a", "Test item", "secret-a"));
    ASSERT_TRUE (platform::SecretStore::store ("key-b", "Test item", "secret-b"));
    ASSERT_TRUE (platform::SecretStore::store ("key-a", "Test item", "secret-a2"));  // replaces
    ASSERT_TRUE (platform::SecretStore::lookup ("key-a", found));
    EXPECT_EQ (found, "secret-a2");
    EXPECT_TRUE (platform::SecretStore::clear ("key-a"));
    EXPECT_FALSE (platform::SecretStore::lookup ("key-a", found));
    ASSERT_TRUE (platform::SecretStore::lookup ("key-b", found));
    EXPECT_EQ (found, "secret-b");
    EXPECT_TRUE (platform::SecretStore::clear ("key-b"));
    EXPECT_TRUE (platform::SecretStore::clear ("key-b"));  // nothing left is no failure
}

void KeyringSession_TokenLivesOnlyInTheKeyringAndSurvivesARestart()
{
    ApiFixture api;
    ASSERT_TRUE (platform::SecretStore::isAvailable());
    {
        AuthManager manager;
        ASSERT_TRUE (signIn (api, manager, "keyring-token-5d1e", true, "k@example.com", true));
        EXPECT_EQ (storedToken(), "keyring-token-5d1e");

        const auto saved = readSessionFile();
        ASSERT_NE (saved.getDynamicObject(), nullptr);
        EXPECT_EQ (saved["authToken"].toString(), "");
        EXPECT_EQ (saved["userEmail"].toString(), "k@example.com");
        EXPECT_EQ (fileMode (AuthManager::getSessionFile()), 0600);
    }

    // Not in any file of the folder root, in clear or scrambled.
    EXPECT_TRUE (filesContaining (api.root.getRoot(), "keyring-token-5d1e").isEmpty());
    EXPECT_EQ (AuthManager::scramble ([] { juce::MemoryBlock b; AuthManager::getSessionFile().loadFileAsData (b); return b; }(),
                                      AuthManager::getSessionKey()).toString().indexOf ("keyring-token"), -1);
    EXPECT_FALSE (HubLog::getInstance().getRecentText().contains ("keyring-token-5d1e"));

    {
        AuthManager restarted;
        EXPECT_EQ (restarted.getAuthToken(), "keyring-token-5d1e");
        EXPECT_EQ (restarted.getUserEmail(), "k@example.com");
        EXPECT_TRUE (restarted.isAdmin());

        restarted.logout();
        EXPECT_EQ (storedToken(), "");
        EXPECT_FALSE (AuthManager::getSessionFile().exists());
    }
    AuthManager third;
    EXPECT_FALSE (third.isSignedIn());
}

void KeyringSession_DeclinedRememberMeAndRefusedTokenClearTheKeyring()
{
    ApiFixture api;
    AuthManager manager;
    ASSERT_TRUE (signIn (api, manager, "kept-first", true));
    EXPECT_EQ (storedToken(), "kept-first");

    // Signing in again without "remember me" removes the earlier token too.
    ASSERT_TRUE (signIn (api, manager, "not-kept", false));
    EXPECT_EQ (storedToken(), "");
    EXPECT_EQ (readSessionFile()["authToken"].toString(), "");
    EXPECT_TRUE (filesContaining (api.root.getRoot(), "not-kept").isEmpty());

    // A 401 for the current token signs out and removes the stored token.
    ASSERT_TRUE (signIn (api, manager, "refused-later", true));
    EXPECT_EQ (storedToken(), "refused-later");
    api.scriptJson ("/data.php", 401, "{}");
    CapturedReply captured;
    manager.makeRequest ("/data.php", "POST", juce::var(), captured.callback());
    ASSERT_TRUE (captured.wait());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! manager.isSignedIn(); }));
    EXPECT_EQ (storedToken(), "");
}

void KeyringSession_FileNamingAMissingKeyringItemStartsSignedOut()
{
    hubtest::ScopedFolderRoot root;
    writeSessionFile (R"({"authToken":"","userEmail":"x@example.com","rememberMe":true,"isAdmin":false,"tokenStore":"secretService"})");
    platform::SecretStore::clear (AuthManager::getSessionSecretKey());
    AuthManager manager;
    EXPECT_FALSE (manager.isSignedIn());

    // A token left in the keyring by a session the file no longer names is not used.
    platform::SecretStore::store (AuthManager::getSessionSecretKey(), "left over", "orphan-token");
    writeSessionFile (R"({"authToken":"","userEmail":"x@example.com","rememberMe":true,"isAdmin":false})");
    AuthManager second;
    EXPECT_FALSE (second.isSignedIn());
}

void LockedKeyring_LockedDefaultCollectionFallsBackToThePrivateFile()
{
    ASSERT_TRUE (platform::SecretStore::isAvailable());
    juce::ChildProcess lock;
    ASSERT_TRUE (lock.start (juce::StringArray { "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                                 "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                                 "array:objpath:/org/freedesktop/secrets/collection/login" }));
    lock.waitForProcessToFinish (hubtest::hangCeilingMs);
    ASSERT_EQ (lock.getExitCode(), 0u) << lock.readAllProcessOutput();
    EXPECT_FALSE (platform::SecretStore::isAvailable());

    ApiFixture api;
    {
        AuthManager manager;
        ASSERT_TRUE (signIn (api, manager, "file-token-while-locked", true));
    }
    EXPECT_EQ (readSessionFile()["authToken"].toString(), "file-token-while-locked");
    EXPECT_EQ (fileMode (AuthManager::getSessionFile()), 0600);
    AuthManager restarted;
    EXPECT_EQ (restarted.getAuthToken(), "file-token-while-locked");
}

void NoSecretService_TokenGoesToThePrivateFile()
{
    EXPECT_FALSE (platform::SecretStore::isAvailable());
    ApiFixture api;
    {
        AuthManager manager;
        ASSERT_TRUE (signIn (api, manager, "fallback-token-0b7c", true));
    }
    EXPECT_EQ (fileMode (AuthManager::getSessionFile()), 0600);
    EXPECT_EQ (readSessionFile()["authToken"].toString(), "fallback-token-0b7c");
    EXPECT_TRUE (filesContaining (api.root.getRoot(), "fallback-token-0b7c").isEmpty());

    AuthManager restarted;
    EXPECT_EQ (restarted.getAuthToken(), "fallback-token-0b7c");
    restarted.logout();
    EXPECT_FALSE (AuthManager::getSessionFile().exists());
}

/** Owns the secret service's bus name and takes its calls, but never answers:
    the calls are dispatched to a main context that nobody runs. */
void SilentSecretService_ServiceThatNeverAnswersIsNotUsed()
{
    static const char* introspection =
        "<node><interface name='org.freedesktop.Secret.Service'>"
        "<method name='ReadAlias'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
        "</interface></node>";

    GMainContext* silent = g_main_context_new();
    g_main_context_push_thread_default (silent);
    gchar* address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE (address, nullptr);
    GDBusConnection* squatter = g_dbus_connection_new_for_address_sync (
        address, (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free (address);
    ASSERT_NE (squatter, nullptr);

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml (introspection, nullptr);
    static const GDBusInterfaceVTable vtable { [] (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                                   GVariant*, GDBusMethodInvocation*, gpointer) {}, nullptr, nullptr, {} };
    const auto registration = g_dbus_connection_register_object (squatter, "/org/freedesktop/secrets", node->interfaces[0],
                                                                 &vtable, nullptr, nullptr, nullptr);
    g_main_context_pop_thread_default (silent);
    ASSERT_NE (registration, 0u);

    GVariant* owned = g_dbus_connection_call_sync (squatter, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                   "RequestName", g_variant_new ("(su)", "org.freedesktop.secrets", 4u),
                                                   G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE (owned, nullptr);
    guint32 answer = 0;
    g_variant_get (owned, "(u)", &answer);
    g_variant_unref (owned);
    ASSERT_EQ (answer, 1u);  // primary owner

    EXPECT_TRUE (platform::SecretStore::sessionBusConfigured());
    EXPECT_FALSE (platform::SecretStore::isAvailable());
    juce::String found;
    EXPECT_FALSE (platform::SecretStore::lookup ("key", found));

    {
        ApiFixture api;
        {
            AuthManager manager;
            ASSERT_TRUE (signIn (api, manager, "silent-service-token", true));
        }
        EXPECT_EQ (readSessionFile()["authToken"].toString(), "silent-service-token");
    }

    g_dbus_connection_unregister_object (squatter, registration);
    g_dbus_node_info_unref (node);
    g_dbus_connection_close_sync (squatter, nullptr, nullptr);
    g_object_unref (squatter);
    g_main_context_unref (silent);
}

class ChildCase : public ::testing::Test
{
public:
    explicit ChildCase (void (*bodyIn)()) : body (bodyIn) {}
    void TestBody() override { body(); }

private:
    void (*body)();
};

void registerChildCase (const char* suite, const char* name, void (*body)())
{
    ::testing::RegisterTest (suite, name, nullptr, nullptr, __FILE__, __LINE__,
                             [body]() -> ::testing::Test* { return new ChildCase (body); });
}

[[maybe_unused]] const bool childCasesRegistered = []
{
    const char* mode = std::getenv (modeVariable);
    const std::string m = mode != nullptr ? mode : "";
    if (m == "keyring")
    {
        registerChildCase ("KeyringSession", "StoresLooksUpAndClears", KeyringSession_StoresLooksUpAndClears);
        registerChildCase ("KeyringSession", "TokenLivesOnlyInTheKeyringAndSurvivesARestart", KeyringSession_TokenLivesOnlyInTheKeyringAndSurvivesARestart);
        registerChildCase ("KeyringSession", "DeclinedRememberMeAndRefusedTokenClearTheKeyring", KeyringSession_DeclinedRememberMeAndRefusedTokenClearTheKeyring);
        registerChildCase ("KeyringSession", "FileNamingAMissingKeyringItemStartsSignedOut", KeyringSession_FileNamingAMissingKeyringItemStartsSignedOut);
        registerChildCase ("LockedKeyring", "LockedDefaultCollectionFallsBackToThePrivateFile", LockedKeyring_LockedDefaultCollectionFallsBackToThePrivateFile);
    }
    else if (m == "silent")
    {
        registerChildCase ("SilentSecretService", "ServiceThatNeverAnswersIsNotUsed", SilentSecretService_ServiceThatNeverAnswersIsNotUsed);
    }
    else if (m == "none")
    {
        registerChildCase ("NoSecretService", "TokenGoesToThePrivateFile", NoSecretService_TokenGoesToThePrivateFile);
    }
    return true;
}();
} // namespace
