// Starts the real Hub program on folders whose saved files are damaged: it
// must start, show its window and keep running, with every damaged file
// kept as "<name>.bad" and logged, never replaced.
#include "support/PrivateXServer.h"
#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"
#include "support/Waits.h"

#include "platform/KnownFolders.h"
#include "services/AuthManager.h"
#include "services/HubSettings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

namespace
{
// Both folders sit under the root the Hub is pointed at through the root override variable, so
// each case works on its own copy; the Hub folder is inside the brand folder.
juce::File hubFolder (const juce::File& root)   { return root.getChildFile ("Home/AppData/Roaming/Quorvelle/Hub"); }
juce::File brandFolder (const juce::File& root) { return root.getChildFile ("Home/AppData/Roaming/Quorvelle"); }

// Runs the window search against the given display for visible windows of that process whose title
// is exactly the Hub's. The search prints one decimal window id per line, so any non-empty,
// all-digit line counts as a match. If the search cannot start, the result is false and the
// caller's polling simply asks again.
bool hubWindowShown (pid_t pid, const juce::String& display)
{
    juce::ChildProcess search;
    if (! search.start (juce::StringArray { "env", "DISPLAY=" + display, "xdotool", "search", "--all", "--onlyvisible",
                                            "--pid", juce::String (pid), "--name", "^Quorvelle Hub$" },
                        juce::ChildProcess::wantStdOut))
        return false;
    for (const auto& line : juce::StringArray::fromLines (search.readAllProcessOutput()))
        if (line.isNotEmpty() && line.containsOnly ("0123456789"))
            return true;
    return false;
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    // JUCE's FileOutputStream opens an existing file at its end, so without moving to 0 and
    // truncating, the bytes would be appended to what the file already held. For the empty damage,
    // the loop below writes nothing and the file ends up zero bytes long.
    out.setPosition (0);
    // Example: the 50 MB case, 13 bytes of prefix plus 52,428,800 'x' characters, goes out as 50
    // full 1,048,576-byte blocks followed by one last block of 13 bytes.
    out.truncate();
    // Large contents in blocks: 50 MB at once would be one big allocation more.
    for (size_t at = 0; at < bytes.size(); at += 1 << 20)
        ASSERT_TRUE (out.write (bytes.data() + at, std::min (bytes.size() - at, (size_t) 1 << 20)));
}

// The plain bytes are scrambled with the session key before writing, so the Hub finds the session
// file in its stored form and meets the damage only in what it decodes. expectSetAside later
// compares the .session copy with the plain length, which holds only if scrambling keeps the
// length.
void writeSession (const juce::File& file, const std::string& plain)
{
    const auto scrambled = AuthManager::scramble (juce::MemoryBlock (plain.data(), plain.size()), AuthManager::getSessionKey());
    writeBytes (file, std::string (static_cast<const char*> (scrambled.getData()), scrambled.getSize()));
}

// One kind of damaged contents; the name goes into the trace so that a failing case can be told
// apart.
struct Damage
{
    const char* name;
    std::string bytes;
};

// Each entry is written over the Hub's saved files: unbalanced nesting 100 KB deep, an empty file,
// JSON cut off mid-object, invalid bytes, JSON that parses but is an array, and an unterminated
// string of over 50 MB.
std::vector<Damage> damages()
{
    return {
        { "deeply nested", std::string (100 * 1024, '[') },
        { "empty", "" },
        { "truncated", "{\"a\": [1, 2, {\"b\": " },
        { "garbage", "\x01\xff garbage \xc0\x80 not json" },
        { "wrong type", "[{\"uiScale\": 1.5, \"state\": \"moving\"}]" },
        { "50 MB", "{\"padding\": \"" + std::string (50 << 20, 'x') },
    };
}

/** Starts the Hub on the root, waits for its window, checks it still runs,
    waits until what the start does behind the window holds (settled), and
    ends it. */
void startAndEnd (const juce::File& root, const juce::String& display, const std::function<bool()>& settled = {})
{
    // The root override keeps every read and write under the test's root. The bus address names a
    // socket that is never created, so the Hub runs without a session bus.
    juce::StringPairArray environment;
    environment.set (platform::KnownFolders::rootOverrideVariable, root.getFullPathName());
    environment.set ("DISPLAY", display);
    // Nothing answers there: no request of the Hub reaches anything real.
    environment.set (HubSettings::apiOriginVariable, "http://127.0.0.1:9");
    environment.set (HubSettings::websiteOriginVariable, "http://127.0.0.1:9");
    environment.set ("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root.getChildFile ("no-bus").getFullPathName());

    hubtest::SpawnedProcess hub ({ hubtest::hubProgram().getFullPathName() }, environment);
    ASSERT_TRUE (hub.started());
    bool shown = false;
    // Polling stops when the window shows or when the process has already ended, so a crash at
    // start fails fast instead of waiting out the poll; the two checks below tell these cases
    // apart.
    EXPECT_TRUE (hubtest::pumpUntil ([&] { shown = hubWindowShown (hub.getPid(), display); return shown || hub.waitForExit (0).has_value(); }));
    EXPECT_TRUE (shown) << "no window";
    EXPECT_FALSE (hub.waitForExit (0).has_value()) << "the Hub ended (crashed) at start";
    // The settled condition is awaited only after the window has shown and the process is still
    // alive, and the wait again stops early if the Hub exits.
    if (settled)
        EXPECT_TRUE (hubtest::waitWithoutMessageLoop ([&] { return settled() || hub.waitForExit (0).has_value(); }));
    EXPECT_FALSE (hub.waitForExit (0).has_value()) << "the Hub ended (crashed) behind its window";
    // The process is ended and reaped before the caller reads the log and inspects the files.
    hub.killAndReap (SIGTERM);
}

// A damaged file counts as set aside when a sibling "<name>.bad" exists with exactly the original
// length and the log names its full path followed by " cannot be read (".
void expectSetAside (const juce::File& file, size_t size, const juce::String& log)
{
    SCOPED_TRACE (file.getFileName().toStdString());
    const auto kept = file.getSiblingFile (file.getFileName() + ".bad");
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_EQ (kept.getSize(), (juce::int64) size);
    EXPECT_TRUE (log.contains (file.getFullPathName() + " cannot be read (")) << log;
}

/** The real Hub program, started on an X server of its own. */
class DamagedFilesStart : public ::testing::Test
{
protected:
    // The private X server is created only after both checks pass, so a skipped test starts none,
    // and the Hub is shown on that server's display rather than on DISPLAY.
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        ASSERT_TRUE (hubtest::hubProgram().existsAsFile());
        xserver.emplace();
        ASSERT_TRUE (xserver->getDisplay().isNotEmpty()) << xserver->getErrors();
    }

    std::optional<hubtest::PrivateXServer> xserver;
};
} // namespace

TEST_F (DamagedFilesStart, TheHubStartsWithEveryDamagedFileSetAsideSignedOut)
{
    // Every damage gets a fresh folder root, so .bad files and log lines left by one case cannot
    // satisfy the next case's checks.
    for (const auto& damage : damages())
    {
        SCOPED_TRACE (damage.name);
        hubtest::ScopedFolderRoot root;
        const auto hub = hubFolder (root.getRoot());
        const juce::Array<juce::File> files { hub.getChildFile ("ui_settings.json"), hub.getChildFile ("download_settings.json"),
                                              hub.getChildFile ("library_move.json") };
        for (const auto& file : files)
            writeBytes (file, damage.bytes);
        writeSession (hub.getChildFile (".session"), damage.bytes);

        // The move's journal is read by the start's work behind the window:
        // set aside and logged.
        const auto move = hub.getChildFile ("library_move.json");
        // Ending the Hub as soon as its window shows could stop the journal's handling before it
        // finishes; waiting until the journal is gone and its log line is present makes the checks
        // below read a finished state.
        startAndEnd (root.getRoot(), xserver->getDisplay(), [&]
        {
            return ! move.exists()
                && hub.getChildFile ("hub.log").loadFileAsString().contains (move.getFullPathName() + " cannot be read (");
        });

        const auto log = hub.getChildFile ("hub.log").loadFileAsString();
        for (const auto& file : files)
            expectSetAside (file, damage.bytes.size(), log);
        expectSetAside (hub.getChildFile (".session"), damage.bytes.size(), log);
        // Nothing was written in place of the settings at quit.
        EXPECT_FALSE (hub.getChildFile ("download_settings.json").exists());
    }
}

TEST_F (DamagedFilesStart, TheHubStartsSignedInWithADamagedRecordSetAside)
{
    for (const auto& damage : damages())
    {
        SCOPED_TRACE (damage.name);
        hubtest::ScopedFolderRoot root;
        const auto record = brandFolder (root.getRoot()).getChildFile ("installed_plugins.json");
        writeBytes (record, damage.bytes);
        // A well-formed session makes the Hub start signed in, so only the damaged
        // installed-plugins record is handled.
        writeSession (hubFolder (root.getRoot()).getChildFile (".session"),
                      R"({"authToken":"tok-51","userEmail":"a@example.com","rememberMe":true,"isAdmin":false})");

        startAndEnd (root.getRoot(), xserver->getDisplay());

        const auto log = hubFolder (root.getRoot()).getChildFile ("hub.log").loadFileAsString();
        expectSetAside (record, damage.bytes.size(), log);
        // The absence of .session.bad shows the good session was read and not set aside along with
        // the damaged record.
        EXPECT_FALSE (hubFolder (root.getRoot()).getChildFile (".session.bad").exists()) << "the session was fine";
    }
}
