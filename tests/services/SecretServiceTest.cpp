// The session token in the desktop's secret store, and the private-file
// fallback without one.
//
// GLib keeps the first bus connection a process makes, so each kind of
// environment runs in its own process: this program re-runs itself with
// --gtest_also_run_disabled_tests and a filter for the DISABLED_ cases below,
// inside a private D-Bus session with a real GNOME keyring, or with a bus
// address that leads nowhere. Every other test of this program runs with
// such an address too, so no test ever reaches the developer's own keyring.

#include "AuthTestSupport.h"

#include "platform/SecretStore.h"
#include "services/HubLog.h"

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
        if (mode == nullptr || std::string (mode) != "keyring")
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

/** Re-runs this test program with the disabled cases matching the filter,
    through the given launcher words (env, dbus-run-session, ...). */
ChildResult runThisProgram (juce::StringArray launcher, const juce::String& filter)
{
    launcher.add (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName());
    launcher.add ("--gtest_also_run_disabled_tests");
    launcher.add ("--gtest_filter=" + filter);

    ChildResult result;
    juce::ChildProcess child;
    if (! child.start (launcher, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;

    const auto deadline = juce::Time::getMillisecondCounter() + 180000u;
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

bool keyringToolsInstalled()
{
    return findProgram ("gnome-keyring-daemon").existsAsFile() && findProgram ("dbus-run-session").existsAsFile()
           && findProgram ("dbus-send").existsAsFile();
}

TEST (SecretService, RealKeyringHoldsTheToken)
{
    if (! keyringToolsInstalled())
        GTEST_SKIP() << "gnome-keyring-daemon, dbus-run-session or dbus-send is not installed";
    expectAllPassed (runThisProgram (keyringLauncher(), "DISABLED_KeyringSession.*"), 4);
}

TEST (SecretService, LockedKeyringIsNotUsed)
{
    if (! keyringToolsInstalled())
        GTEST_SKIP() << "gnome-keyring-daemon, dbus-run-session or dbus-send is not installed";
    expectAllPassed (runThisProgram (keyringLauncher(), "DISABLED_LockedKeyring.*"), 1);
}

TEST (SecretService, WithoutABusTheTokenGoesToThePrivateFile)
{
    const juce::StringArray launcher { "env", juce::String (modeVariable) + "=none",
                                       "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent" };
    expectAllPassed (runThisProgram (launcher, "DISABLED_NoSecretService.*"), 1);
}

//==============================================================================
// The cases below run only in the child processes started above.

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

TEST (DISABLED_KeyringSession, StoresLooksUpAndClears)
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

TEST (DISABLED_KeyringSession, TokenLivesOnlyInTheKeyringAndSurvivesARestart)
{
    ApiFixture api;
    ASSERT_TRUE (platform::SecretStore::isAvailable());
    {
        AuthManager manager;
        ASSERT_TRUE (signIn (api, manager, "keyring-token-5d1e", true, "k@example.com", true));
        EXPECT_EQ (storedToken(), "keyring-token-5d1e");

        const auto saved = readSessionFile();
        ASSERT_TRUE (saved.isObject());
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

TEST (DISABLED_KeyringSession, DeclinedRememberMeAndRefusedTokenClearTheKeyring)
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

TEST (DISABLED_KeyringSession, FileNamingAMissingKeyringItemStartsSignedOut)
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

TEST (DISABLED_LockedKeyring, LockedDefaultCollectionFallsBackToThePrivateFile)
{
    ASSERT_TRUE (platform::SecretStore::isAvailable());
    juce::ChildProcess lock;
    ASSERT_TRUE (lock.start (juce::StringArray { "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                                 "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                                 "array:objpath:/org/freedesktop/secrets/collection/login" }));
    lock.waitForProcessToFinish (10000);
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

TEST (DISABLED_NoSecretService, TokenGoesToThePrivateFile)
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
} // namespace
