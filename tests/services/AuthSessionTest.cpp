// The saved session without a secret store (this test program has no session
// bus): restart, remember-me, sign-out, damaged and foreign files, and where
// the token may and may not appear on disk.

#include "AuthTestSupport.h"

#include "platform/FaultInjection.h"
#include "platform/SecretStore.h"
#include "services/HubLog.h"

#include <sys/stat.h>

using namespace authtest;

namespace
{
// Returns only the permission bits, such as 0600, or -1 when stat fails, for example on a missing
// file.
int fileMode (const juce::File& file)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    return (int) (info.st_mode & 0777);
}

// Scramble XORs each byte with a key character, so applying it twice gives back the input. The key
// must be non-empty and the same on every call, or saved files would not read back.
TEST (AuthSession, ScrambleIsItsOwnInverseAndUsesEveryKeyCharacter)
{
    const juce::String text = juce::String::fromUTF8 ("{\"userEmail\": \"m\xc3\xbcller@example.com\"}");
    const juce::MemoryBlock plain (text.toRawUTF8(), text.getNumBytesAsUTF8());
    const auto key = AuthManager::getSessionKey();
    ASSERT_TRUE (key.isNotEmpty());
    EXPECT_EQ (key, AuthManager::getSessionKey());

    const auto once = AuthManager::scramble (plain, key);
    EXPECT_EQ (once.getSize(), plain.getSize());
    EXPECT_NE (once, plain);
    EXPECT_EQ (AuthManager::scramble (once, key), plain);

    // Byte i is combined with key character i mod n.
    const auto* in = static_cast<const juce::uint8*> (plain.getData());
    const auto* out = static_cast<const juce::uint8*> (once.getData());
    for (size_t i = 0; i < plain.getSize(); ++i)
        EXPECT_EQ (out[i], (juce::uint8) (in[i] ^ (key[(int) (i % (size_t) key.length())] & 0xff)));
}

// With no saved file the manager starts signed out and not admin, and remember-me defaults to on.
TEST (AuthSession, NoFileStartsSignedOut)
{
    hubtest::ScopedFolderRoot root;
    AuthManager manager;
    EXPECT_FALSE (manager.isSignedIn());
    EXPECT_TRUE (manager.getRememberMe());
    EXPECT_FALSE (manager.isAdmin());
}

// Signs in as admin with remember-me and lets the manager's destruction save the session. Then
// checks the file's place and its 0600 mode, that the token is nowhere in clear, and that a new
// manager restores every field.
TEST (AuthSession, SignedInSessionSurvivesARestartInAPrivateFile)
{
    ApiFixture api;
    ASSERT_FALSE (platform::SecretStore::isAvailable());
    const juce::String email = juce::String::fromUTF8 ("J\xc3\xb8rgen@example.com");
    {
        AuthManager manager;
        ASSERT_TRUE (signIn (api, manager, "restart-token-7f3a", true, email, true));
    }

    const auto file = AuthManager::getSessionFile();
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getParentDirectory(), api.root.getRoot().getChildFile ("Home/AppData/Roaming/Quorvelle/Hub"));
    EXPECT_EQ (fileMode (file), 0600);

    // Without a secret store the token lies in the file, scrambled, never in clear.
    const auto saved = readSessionFile();
    // The token is found here only after readSessionFile's unscrambling; filesContaining, which
    // searches the stored bytes, finds it nowhere.
    EXPECT_EQ (saved["authToken"].toString(), "restart-token-7f3a");
    EXPECT_TRUE (filesContaining (api.root.getRoot(), "restart-token-7f3a").isEmpty());
    EXPECT_TRUE (filesContaining (hubtest::TestEnvironment::getRoot(), "restart-token-7f3a").isEmpty());
    EXPECT_FALSE (HubLog::getInstance().getRecentText().contains ("restart-token-7f3a"));
    EXPECT_FALSE (HubLog::getInstance().getRecentText().contains ("secret-password"));

    AuthManager restarted;
    EXPECT_TRUE (restarted.isSignedIn());
    EXPECT_EQ (restarted.getAuthToken(), "restart-token-7f3a");
    EXPECT_EQ (restarted.getUserEmail(), email);
    EXPECT_TRUE (restarted.isAdmin());
    EXPECT_TRUE (restarted.getRememberMe());

    // Requests of the restored session carry its token.
    api.scriptJson ("/who.php", 200, "{}");
    CapturedReply captured;
    restarted.makeRequest ("/who.php", "POST", juce::var(), captured.callback());
    ASSERT_TRUE (captured.wait());
    EXPECT_EQ (api.server.requestsTo ("/api/who.php").at (0).header ("authorization"), "Bearer restart-token-7f3a");
}

// With remember-me off, the file is written with an empty token and rememberMe false, so the next
// start drops the session.
TEST (AuthSession, DeclinedRememberMeWritesTheTokenNowhere)
{
    ApiFixture api;
    {
        AuthManager manager;
        ASSERT_TRUE (signIn (api, manager, "ephemeral-token-91c2", false));
        EXPECT_EQ (manager.getAuthToken(), "ephemeral-token-91c2");

        const auto saved = readSessionFile();
        ASSERT_NE (saved.getDynamicObject(), nullptr);
        EXPECT_EQ (saved["authToken"].toString(), "");
        EXPECT_FALSE ((bool) saved["rememberMe"]);
    }

    // Neither in clear nor scrambled, in any file of the folder root.
    const auto scrambledToken = AuthManager::scramble (juce::MemoryBlock ("ephemeral-token-91c2", 20), AuthManager::getSessionKey());
    // Each file is searched both as stored and after unscrambling with the session key, which
    // rules out both a clear and a scrambled copy.
    for (const auto& entry : juce::RangedDirectoryIterator (api.root.getRoot(), true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock data;
        entry.getFile().loadFileAsData (data);
        const auto plain = AuthManager::scramble (data, AuthManager::getSessionKey());
        EXPECT_EQ (data.toString().indexOf ("ephemeral-token"), -1) << entry.getFile().getFullPathName();
        EXPECT_EQ (plain.toString().indexOf ("ephemeral-token"), -1) << entry.getFile().getFullPathName();
    }
    EXPECT_TRUE (filesContaining (hubtest::TestEnvironment::getRoot(), "ephemeral-token-91c2").isEmpty());

    // The next start throws the session away, and its exit saves a signed-out one.
    {
        AuthManager restarted;
        EXPECT_FALSE (restarted.isSignedIn());
        EXPECT_TRUE (restarted.getRememberMe());
        // The restart deletes the file it declined to restore. Only its destruction writes the
        // signed-out file read below.
        EXPECT_FALSE (AuthManager::getSessionFile().exists());
    }
    EXPECT_EQ (readSessionFile()["authToken"].toString(), "");
    AuthManager third;
    EXPECT_FALSE (third.isSignedIn());
}

// logout removes the file at once; the exit writes a signed-out file back, again with mode 0600.
TEST (AuthSession, SignOutThenExitStartsSignedOut)
{
    ApiFixture api;
    {
        AuthManager manager;
        ASSERT_TRUE (signIn (api, manager, "logout-token", true));
        manager.logout();
        EXPECT_FALSE (AuthManager::getSessionFile().exists());
    }
    const auto saved = readSessionFile();
    EXPECT_EQ (saved["authToken"].toString(), "");
    EXPECT_EQ (fileMode (AuthManager::getSessionFile()), 0600);

    AuthManager restarted;
    EXPECT_FALSE (restarted.isSignedIn());
}

// Hand-written files show how optional fields are read: a missing rememberMe counts as true.
TEST (AuthSession, SavedFieldsRestoreAsWritten)
{
    hubtest::ScopedFolderRoot root;

    // Without "rememberMe" the session is kept.
    writeSessionFile (R"({"authToken":"abc","userEmail":"a@example.com","isAdmin":true})");
    {
        AuthManager manager;
        EXPECT_EQ (manager.getAuthToken(), "abc");
        EXPECT_EQ (manager.getUserEmail(), "a@example.com");
        EXPECT_TRUE (manager.isAdmin());
        EXPECT_TRUE (manager.getRememberMe());
    }

    // A zero byte inside the text is dropped on reading.
    juce::MemoryBlock withZero;
    const juce::String json (R"({"authToken":"zz","rememberMe":true})");
    withZero.append (json.toRawUTF8(), 5);
    withZero.append ("\0", 1);
    withZero.append (json.toRawUTF8() + 5, (size_t) json.length() - 5);
    const auto scrambled = AuthManager::scramble (withZero, AuthManager::getSessionKey());
    ASSERT_TRUE (AuthManager::getSessionFile().replaceWithData (scrambled.getData(), scrambled.getSize()));
    AuthManager manager;
    EXPECT_EQ (manager.getAuthToken(), "zz");
}

struct DamagedCase
{
    const char* name;
    std::function<void()> write;
    bool damaged;   // set aside as ".session.bad" rather than read
};

void PrintTo (const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedSessionTest : public ::testing::TestWithParam<DamagedCase> {};

// Each case writes its file, and a new manager must start signed out with default settings and
// remove the session file. It keeps the damaged copy only when the case says so, and it logs the
// path without the token.
TEST_P (DamagedSessionTest, StartsSignedOut)
{
    hubtest::ScopedFolderRoot root;
    AuthManager::getSessionFile().getParentDirectory().createDirectory();
    GetParam().write();

    {
        AuthManager manager;
        EXPECT_FALSE (manager.isSignedIn());
        EXPECT_TRUE (manager.getUserEmail().isEmpty());
        EXPECT_FALSE (manager.isAdmin());
        EXPECT_TRUE (manager.getRememberMe());
        const auto kept = AuthManager::getSessionFile().getSiblingFile (".session.bad");
        // The link is checked too because exists() is false for a dangling symbolic link moved
        // aside.
        EXPECT_EQ (kept.exists() || kept.isSymbolicLink(), GetParam().damaged);
        EXPECT_FALSE (AuthManager::getSessionFile().exists());
        if (GetParam().damaged)
        {
            const auto log = HubLog::getInstance().getRecentText();
            EXPECT_TRUE (log.contains (AuthManager::getSessionFile().getFullPathName() + " cannot be read (saved session: "));
            EXPECT_FALSE (log.contains ("t0ken-77c1")) << "the token never reaches the log";
        }
    }

    // The exit replaces whatever was there with a readable signed-out session.
    if (! AuthManager::getSessionFile().isDirectory())
    {
        EXPECT_NE (readSessionFile().getDynamicObject(), nullptr);
        AuthManager again;
        EXPECT_FALSE (again.isSignedIn());
    }
}

// Every case but rememberMeOff is damaged. They include a file written with a different second
// argument, unscrambled JSON, random bytes, empty, truncated and wrongly typed JSON, oversize, a
// folder, deep nesting, overlong UTF-8 and a dangling link. rememberMeOff reads fine and is simply
// not restored.
INSTANTIATE_TEST_SUITE_P (Files, DamagedSessionTest, ::testing::Values (
    DamagedCase { "otherMachine", [] { writeSessionFile (R"({"authToken":"t","userEmail":"a@b.c","rememberMe":true,"isAdmin":true})", "0123456789abcdef0123456789abcdef:1000"); }, true },
    DamagedCase { "plainJson", [] { AuthManager::getSessionFile().replaceWithText (R"({"authToken":"t","rememberMe":true})"); }, true },
    DamagedCase { "randomBytes", [] { juce::MemoryBlock b; juce::Random r (7); for (int i = 0; i < 300; ++i) { const auto v = (juce::uint8) r.nextInt (256); b.append (&v, 1); } AuthManager::getSessionFile().replaceWithData (b.getData(), b.getSize()); }, true },
    DamagedCase { "empty", [] { AuthManager::getSessionFile().create(); }, true },
    DamagedCase { "truncated", [] { writeSessionFile (R"({"authToken":"t","userEm)"); }, true },
    DamagedCase { "topLevelArray", [] { writeSessionFile (R"(["t"])"); }, true },
    DamagedCase { "numberToken", [] { writeSessionFile (R"({"authToken":12345,"rememberMe":true})"); }, true },
    DamagedCase { "objectEmail", [] { writeSessionFile (R"({"authToken":"t","userEmail":{"x":1}})"); }, true },
    DamagedCase { "textRememberMe", [] { writeSessionFile (R"({"authToken":"t","rememberMe":"yes"})"); }, true },
    DamagedCase { "oversized", [] { writeSessionFile ("{\"authToken\":\"t\",\"pad\":\"" + juce::String::repeatedString ("x", 70000) + "\"}"); }, true },
    DamagedCase { "folderInstead", [] { AuthManager::getSessionFile().createDirectory(); }, true },
    DamagedCase { "deeplyNested", [] { writeSessionFile (juce::String::repeatedString ("[", 64 * 1024)); }, true },
    DamagedCase { "nestedAfterToken", [] { writeSessionFile ("{\"authToken\":\"t0ken-77c1\",\"x\":" + juce::String::repeatedString ("[", 60000)); }, true },
    DamagedCase { "overlongUtf8", [] { const char bytes[] = "{\"authToken\":\"t0ken-77c1\",\"userEmail\":\"\xC0\x80\"}";
                                       // Scrambled with the right key, so only the invalid UTF-8
                                       // in the email can make the file unreadable.
                                       const auto s = AuthManager::scramble (juce::MemoryBlock (bytes, sizeof (bytes) - 1), AuthManager::getSessionKey());
                                       AuthManager::getSessionFile().replaceWithData (s.getData(), s.getSize()); }, true },
    DamagedCase { "danglingLink", [] { juce::File ("/nonexistent/quorvelle-session").createSymbolicLink (AuthManager::getSessionFile(), true); }, true },
    DamagedCase { "rememberMeOff", [] { writeSessionFile (R"({"authToken":"t","userEmail":"a@b.c","rememberMe":false,"isAdmin":true})"); }, false }),
    [] (const auto& info) { return std::string (info.param.name); });

// With write access denied to the session folder, saving fails, yet the sign-in succeeds and the
// token stays in memory. The fault is reset before the checks, so no failing expectation leaves it
// in place.
TEST (AuthSession, UnwritableFolderKeepsTheSignInInMemory)
{
    ApiFixture api;
    AuthManager manager;
    platform::FaultInjection::setWriteAccessDenied (AuthManager::getSessionFile().getParentDirectory());
    const bool signedIn = signIn (api, manager, "memory-only", true);
    platform::FaultInjection::reset();
    EXPECT_TRUE (signedIn);
    EXPECT_EQ (manager.getAuthToken(), "memory-only");
    EXPECT_FALSE (AuthManager::getSessionFile().exists());
}

// With no bus address and an empty runtime folder, the store reports itself unconfigured and every
// call fails. An address to a missing socket counts as configured but still gives no store.
TEST (AuthSession, NoSessionBusMeansNoSecretStoreAndNoLaunchedBus)
{
    hubtest::ScopedFolderRoot root;
    {
        ScopedEnv noAddress ("DBUS_SESSION_BUS_ADDRESS", "");
        ScopedEnv emptyRuntime ("XDG_RUNTIME_DIR", root.getRoot().getFullPathName());
        EXPECT_FALSE (platform::SecretStore::sessionBusConfigured());
        EXPECT_FALSE (platform::SecretStore::isAvailable());
        juce::String found;
        EXPECT_FALSE (platform::SecretStore::lookup ("anything", found));
        EXPECT_FALSE (platform::SecretStore::store ("anything", "label", "secret"));
    }
    // An address that leads nowhere answers at once with "no store".
    ScopedEnv nowhere ("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root.getRoot().getChildFile ("no-bus").getFullPathName());
    EXPECT_TRUE (platform::SecretStore::sessionBusConfigured());
    EXPECT_FALSE (platform::SecretStore::isAvailable());
    EXPECT_FALSE (platform::SecretStore::clear ("anything"));
}
} // namespace
