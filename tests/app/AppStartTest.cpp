// Starts the real Hub program twice under the test display and checks that
// the second start hands over to the first and ends by itself.
#include "support/PrivateXServer.h"
#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"

#include "app/QuorvelleHubApplication.h"
#include "platform/KnownFolders.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

namespace
{
const char* const windowTitle = "Quorvelle Hub";

/** Visible top-level windows of the process whose title is exactly the Hub's,
    on the given display: the window ids xdotool prints. Only its standard
    output counts, and only lines that are ids: an X error it meets (a
    window destroyed while it looks) goes to its error output, five lines
    that must not count as windows. */
juce::StringArray hubWindowsOf (pid_t pid, const juce::String& display)
{
    juce::ChildProcess search;
    if (! search.start (juce::StringArray { "env", "DISPLAY=" + display, "xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String (pid),
                                            "--name", "^" + juce::String (windowTitle) + "$" },
                        juce::ChildProcess::wantStdOut))
        return {};
    juce::StringArray ids;
    for (const auto& line : juce::StringArray::fromLines (search.readAllProcessOutput()))
        if (line.isNotEmpty() && line.containsOnly ("0123456789"))
            ids.add (line);
    return ids;
}

} // namespace

TEST (AppStart, SecondStartHandsOverToTheRunningHub)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    const auto program = hubtest::hubProgram();
    ASSERT_TRUE (program.existsAsFile()) << program.getFullPathName();

    // A root of its own: no other test's or user's Hub can meet this one.
    hubtest::ScopedFolderRoot root;
    juce::StringPairArray environment;
    environment.set (platform::KnownFolders::rootOverrideVariable, root.getRoot().getFullPathName());

    // A display of its own: windows of tests running in parallel share no
    // screen with these Hubs.
    hubtest::PrivateXServer xserver;
    ASSERT_TRUE (xserver.getDisplay().isNotEmpty()) << xserver.getErrors();
    environment.set ("DISPLAY", xserver.getDisplay());

    // Started by a bare name found on PATH through a link, as from a shell
    // or a menu entry: argv[0] then names neither the file nor its folder.
    const auto link = root.getRoot().getChildFile ("bin/quorvelle-hub");
    ASSERT_TRUE (link.getParentDirectory().createDirectory());
    ASSERT_TRUE (program.createSymbolicLink (link, true));

    hubtest::SpawnedProcess first ({ "quorvelle-hub" }, environment, link);
    ASSERT_TRUE (first.started());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return hubWindowsOf (first.getPid(), xserver.getDisplay()).size() == 1 || first.waitForExit (0).has_value(); }));
    ASSERT_FALSE (first.waitForExit (0).has_value()) << "the first Hub ended";
    // The first window shown is the Hub's window for good (an empty one
    // that comes and goes while the content is built would differ).
    const auto shown = hubWindowsOf (first.getPid(), xserver.getDisplay());
    ASSERT_EQ (shown.size(), 1);

    hubtest::SpawnedProcess second ({ program.getFullPathName(), "--from-the-test" }, environment);
    ASSERT_TRUE (second.started());
    const auto secondExit = second.waitForExit (hubtest::childTimeoutMs);
    ASSERT_TRUE (secondExit.has_value()) << "the second start did not end by itself";
    EXPECT_EQ (*secondExit, 0);

    EXPECT_FALSE (first.waitForExit (0).has_value()) << "the first Hub must keep running";
    EXPECT_EQ (hubWindowsOf (first.getPid(), xserver.getDisplay()), shown) << "exactly one Hub window, the first one shown";

    // The location file: the program's full path, nothing more.
    const auto locationFile = root.getRoot().getChildFile ("Home/AppData/Roaming/Quorvelle/hub_location.txt");
    ASSERT_TRUE (locationFile.existsAsFile());
    juce::MemoryBlock stored;
    ASSERT_TRUE (locationFile.loadFileAsData (stored));
    const auto realPath = juce::String (std::filesystem::canonical (program.getFullPathName().toStdString()).string());
    EXPECT_EQ (stored.toString(), realPath) << "the program's real path, not the link it was started through";
    EXPECT_FALSE (stored.toString().containsAnyOf ("\r\n"));

    first.killAndReap (SIGTERM);
}

TEST (AppStart, AHubOfAnotherRootOrUserDoesNotStopThisOne)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    const auto program = hubtest::hubProgram();
    ASSERT_TRUE (program.existsAsFile()) << program.getFullPathName();

    // The framework's machine-wide lock, as any other Hub on the machine
    // (another user's, or one of another folder root) would hold it. When it
    // cannot be had, another process holds it already, which serves as well.
    juce::InterProcessLock frameworkLock ("juceAppLock_" + juce::String (windowTitle));
    const bool heldHere = frameworkLock.enter (0);

    hubtest::ScopedFolderRoot root;
    juce::StringPairArray environment;
    environment.set (platform::KnownFolders::rootOverrideVariable, root.getRoot().getFullPathName());

    // A display of its own: windows of tests running in parallel share no
    // screen with these Hubs.
    hubtest::PrivateXServer xserver;
    ASSERT_TRUE (xserver.getDisplay().isNotEmpty()) << xserver.getErrors();
    environment.set ("DISPLAY", xserver.getDisplay());

    hubtest::SpawnedProcess hub ({ program.getFullPathName() }, environment);
    ASSERT_TRUE (hub.started());
    juce::StringArray shown;
    EXPECT_TRUE (hubtest::pumpUntil ([&]
    {
        shown = hubWindowsOf (hub.getPid(), xserver.getDisplay());
        return shown.size() == 1 || hub.waitForExit (0).has_value();
    }));
    EXPECT_FALSE (hub.waitForExit (0).has_value()) << "the Hub quit because another one holds the framework's lock";
    // The first window shown stays the Hub's only one.
    EXPECT_EQ (shown.size(), 1);
    EXPECT_EQ (hubWindowsOf (hub.getPid(), xserver.getDisplay()), shown);

    hub.killAndReap (SIGTERM);
    if (heldHere)
        frameworkLock.exit();
}

// A Hub of another session (another runtime folder, or none: su, sudo -u,
// ssh, cron) on the same folders: the second start reaches the first through
// the socket it noted in the data folder and ends; when it cannot reach it,
// it says that the Hub is already running, logs it and ends once told.
TEST (AppStart, ASecondSessionOnTheSameFoldersDoesNotRunBesideTheFirst)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    const auto program = hubtest::hubProgram();
    ASSERT_TRUE (program.existsAsFile()) << program.getFullPathName();

    hubtest::ScopedFolderRoot root;
    hubtest::PrivateXServer xserver;
    ASSERT_TRUE (xserver.getDisplay().isNotEmpty()) << xserver.getErrors();

    // Short runtime folders, so each really holds its own socket.
    const auto runtimes = juce::File ("/tmp").getChildFile ("qh-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    struct Cleanup { juce::File folder; ~Cleanup() { folder.deleteRecursively(); } } cleanup { runtimes };
    ASSERT_TRUE (runtimes.getChildFile ("a").createDirectory() && runtimes.getChildFile ("b").createDirectory());

    auto environmentWith = [&] (const juce::String& runtime)
    {
        juce::StringPairArray environment;
        environment.set (platform::KnownFolders::rootOverrideVariable, root.getRoot().getFullPathName());
        environment.set ("DISPLAY", xserver.getDisplay());
        environment.set ("XDG_RUNTIME_DIR", runtime);   // empty: none
        return environment;
    };

    hubtest::SpawnedProcess first ({ program.getFullPathName() }, environmentWith (runtimes.getChildFile ("a").getFullPathName()));
    ASSERT_TRUE (first.started());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return hubWindowsOf (first.getPid(), xserver.getDisplay()).size() == 1 || first.waitForExit (0).has_value(); }));
    const auto shown = hubWindowsOf (first.getPid(), xserver.getDisplay());
    ASSERT_EQ (shown.size(), 1);

    const auto data = root.getRoot().getChildFile ("Home/AppData/Roaming/Quorvelle/Hub");
    const auto log = data.getChildFile ("hub.log");
    const auto firstLog = log.loadFileAsString();
    ASSERT_TRUE (firstLog.contains (" starting on "));

    for (const auto& runtime : { runtimes.getChildFile ("b").getFullPathName(), juce::String() })
    {
        SCOPED_TRACE (runtime.isEmpty() ? "no runtime folder" : "another runtime folder");
        hubtest::SpawnedProcess second ({ program.getFullPathName() }, environmentWith (runtime));
        ASSERT_TRUE (second.started());
        const auto secondExit = second.waitForExit (hubtest::childTimeoutMs);
        ASSERT_TRUE (secondExit.has_value()) << "the second start did not end by itself";
        EXPECT_EQ (*secondExit, 0);
        EXPECT_EQ (hubWindowsOf (first.getPid(), xserver.getDisplay()), shown);
    }

    // The running Hub cannot be reached: the second start says so and ends.
    const auto note = data.getChildFile ("hub.lock.socket");
    ASSERT_TRUE (note.existsAsFile());
    ASSERT_TRUE (note.replaceWithText ("/nonexistent/quorvelle.sock"));

    hubtest::SpawnedProcess second ({ program.getFullPathName() }, environmentWith (runtimes.getChildFile ("b").getFullPathName()));
    ASSERT_TRUE (second.started());
    juce::StringArray box;
    ASSERT_TRUE (hubtest::pumpUntil ([&]
    {
        box = hubWindowsOf (second.getPid(), xserver.getDisplay());
        return box.size() == 1 || second.waitForExit (0).has_value();
    })) << "no message shown";
    EXPECT_TRUE (log.loadFileAsString().contains ("[hub] Quorvelle Hub is already running on these folders; this start ends"));
    EXPECT_TRUE (log.loadFileAsString().startsWith (firstLog)) << "the running Hub's log was replaced";
    EXPECT_FALSE (second.waitForExit (0).has_value()) << "it ended before the message was read";

    // Nobody answers: the start still ends by itself, leaving the first Hub running.
    const auto secondExit = second.waitForExit (hubtest::childTimeoutMs);
    ASSERT_TRUE (secondExit.has_value()) << "the start did not end after its message";
    EXPECT_EQ (*secondExit, 0);
    EXPECT_FALSE (first.waitForExit (0).has_value()) << "the first Hub must keep running";

    first.killAndReap (SIGTERM);
}
