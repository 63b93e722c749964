// The self-update's hand-over killed at random points, and the start that
// follows: whatever is installed must start and be the old or the new build,
// whole and signed. The builds are the real programs: the current Hub and the
// next release, each with a web-view helper of its own.

#include <gtest/gtest.h>

#include "UpdateTestSupport.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "services/HubVersion.h"
#include "support/SpawnedProcess.h"
#include "update/SelfUpdate.h"
#include "update/SelfUpdateScript.h"
#include "update/SelfUpdateSwap.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <thread>
#include <unistd.h>

using namespace updatetest;

namespace
{
juce::String childValue (const char* name)
{
    const auto* v = std::getenv (name);
    return v != nullptr ? juce::String::fromUTF8 (v) : juce::String();
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

using Build = std::map<juce::String, juce::MemoryBlock>;

/** Every file of the folder with its bytes, by relative path. */
Build buildIn (const juce::File& folder)
{
    Build build;
    std::vector<platform::FileOps::TreeEntry> entries;
    platform::FileOps::listTree (folder, entries);
    for (const auto& e : entries)
        if (e.kind == platform::FileOps::TreeEntry::Kind::file)
            build[e.relativePath] = bytesOf (juce::File (folder.getFullPathName() + "/" + e.relativePath));
    return build;
}

/** The two builds, made once: the current Hub and the next release, each
    with the web-view helper (the new one's differs) and every file signed. */
struct Builds
{
    Builds()
    {
        folder = hubtest::TestEnvironment::getRoot().getChildFile ("handover-builds-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        for (const auto& [name, program, helperTail] : { std::tuple { "old", hubtest::hubProgram(), "" },
                                                         std::tuple { "new", hubtest::nextReleaseProgram(), "new helper" } })
        {
            const auto dir = folder.getChildFile (name).getChildFile ("Quorvelle Hub");
            dir.createDirectory();
            const auto hub = dir.getChildFile ("QuorvelleHub");
            const auto helper = dir.getChildFile ("quorvelle-webhelper");
            ok = ok && program.copyFileTo (hub) && hubtest::webHelperProgram().copyFileTo (helper);
            if (juce::String (helperTail).isNotEmpty())
                ok = ok && helper.appendText (helperTail);   // still a program that starts; other bytes
            ok = ok && hubtest::signFile (hub) && hubtest::signFile (helper)
                 && hub.setExecutePermission (true) && helper.setExecutePermission (true);
        }
        oldFolder = folder.getChildFile ("old/Quorvelle Hub");
        newParent = folder.getChildFile ("new");
        oldBuild = buildIn (oldFolder);
        newBuild = buildIn (newParent.getChildFile ("Quorvelle Hub"));
        archive = folder.getChildFile ("QuorvelleHub-update.zip");
        ok = ok && oldBuild.size() == 4 && newBuild.size() == 4 && hubtest::zipFolder (newParent, archive);
    }

    ~Builds() { platform::FileOps::deleteTree (folder); }

    juce::File folder, oldFolder, newParent, archive;
    Build oldBuild, newBuild;
    bool ok = true;
};

/** One install of the old build under its own folder, as the running Hub
    sees it. */
struct Install
{
    Install (const juce::File& root, const Builds& builds)
    {
        installFolder = root.getChildFile ("Programs/Quorvelle Hub");
        folders = SelfUpdateSwap::foldersFor (installFolder);
        temp = platform::KnownFolders::getPrivateTempFolder();
        ok = platform::FileOps::copyDirectory (builds.oldFolder, installFolder).ok
             && builds.archive.copyFileTo (temp.getChildFile (SelfUpdate::archiveName));
    }

    juce::File executable() const { return installFolder.getChildFile ("QuorvelleHub"); }

    /** What lies in the install folder's parent: the install and the swap's folders. */
    juce::StringArray parentEntries() const
    {
        juce::StringArray names;
        for (const auto& f : platform::FileOps::listChildren (folders.parent))
            names.add (f.getFileName());
        return names;
    }

    juce::File installFolder, temp;
    SelfUpdateSwap::Folders folders;
    bool ok = false;
};

/** Starts the Hub program from the folder and returns its version as its log
    states it, once it has started (written where it runs from); empty when it
    did not start. */
juce::String startHubFrom (const juce::File& programFolder, const juce::File& expectedLocation)
{
    const auto data = platform::KnownFolders::getRoamingAppData().getChildFile ("Quorvelle");
    const auto location = data.getChildFile ("hub_location.txt");
    const auto log = data.getChildFile ("Hub/hub.log");
    location.deleteFile();
    log.deleteFile();

    hubtest::SpawnedProcess hub (juce::StringArray (programFolder.getChildFile ("QuorvelleHub").getFullPathName()));
    if (! hub.started())
        return {};
    const auto started = hubtest::waitUntil ([&] { return location.loadFileAsString() == expectedLocation.getFullPathName()
                                                          && log.loadFileAsString().contains (" starting on "); },
                                             60000);
    const auto exited = hub.waitForExit (0);
    hub.killAndReap (SIGTERM);
    if (! started)
    {
        ADD_FAILURE() << "the Hub " << (exited ? "ended with " + juce::String (*exited) : juce::String ("did not say where it runs"))
                      << "; its log:\n" << log.loadFileAsString();
        return {};
    }

    const auto first = juce::StringArray::fromLines (log.loadFileAsString())[0];
    if (! first.contains ("[hub] Quorvelle Hub "))
        ADD_FAILURE() << "the Hub's log:\n" << log.loadFileAsString();
    return first.fromFirstOccurrenceOf ("[hub] Quorvelle Hub ", false, false).upToFirstOccurrenceOf (" starting on", false, false);
}

/** The install after a start: exactly one of the builds, every program's
    signature valid, and the started program reporting that build's version. */
void expectWholeBuild (const Install& install, const Builds& builds, const juce::String& startedVersion,
                       std::map<juce::String, int>& outcomes)
{
    const auto installed = buildIn (install.installFolder);
    const bool isOld = installed == builds.oldBuild, isNew = installed == builds.newBuild;
    EXPECT_TRUE (isOld || isNew) << installed.size() << " files in " << install.installFolder.getFullPathName();

    for (const auto& name : { "QuorvelleHub", "quorvelle-webhelper" })
        EXPECT_EQ (platform::CodeSignature::verifyFile (install.installFolder.getChildFile (name), testKey()),
                   platform::CodeSignature::Status::valid) << name;

    EXPECT_EQ (startedVersion, isNew ? hubtest::nextReleaseVersion() : juce::String (HubVersion::version));
    ++outcomes[isNew ? "new" : isOld ? "old" : "neither"];

    // Nothing of the hand-over is left beside the install.
    EXPECT_EQ (install.parentEntries(), juce::StringArray ("Quorvelle Hub"));
}

/** Where the hand-over was when it was killed, read from the folders. */
juce::String stateOf (const Install& install)
{
    using platform::FileOps;
    const bool hasInstall = FileOps::existsWithoutFollowing (install.installFolder);
    const bool hasStaged = FileOps::existsWithoutFollowing (install.folders.staged);
    const bool hasAside = FileOps::existsWithoutFollowing (install.folders.aside);
    if (FileOps::existsWithoutFollowing (install.folders.incoming))
        return "copying the new build";
    if (! hasInstall)
        return "install folder missing (between the renames)";
    if (hasStaged)
        return "staged, not swapped";
    if (hasAside)
        return "swapped, old build not yet removed";
    return "nothing under way";
}

/** The program to start: the installed one, or when the install folder is
    missing, either hidden build (a user or the harness may find either). */
juce::File programFolderToStart (const Install& install, juce::Random& random)
{
    using platform::FileOps;
    if (FileOps::existsWithoutFollowing (install.installFolder))
        return install.installFolder;
    const bool hasStaged = FileOps::existsWithoutFollowing (install.folders.staged);
    const bool hasAside = FileOps::existsWithoutFollowing (install.folders.aside);
    if (hasStaged && hasAside)
        return random.nextBool() ? install.folders.staged : install.folders.aside;
    return hasStaged ? install.folders.staged : install.folders.aside;
}
} // namespace

//==============================================================================
// Child role: the running Hub's part of the hand-over (unpack, check, stage
// beside the install); the script's start is recorded in a file instead.
// With HUBTEST_KILL_AT_COPY = n it stops for ever before the n-th file of the
// staging copy.
TEST (SelfUpdateHandOverChild, DISABLED_StageUntilKilled)
{
    if (childValue ("HUBTEST_INSTALL").isEmpty())
        GTEST_SKIP() << "runs only as a child";

    const juce::File executable (childValue ("HUBTEST_INSTALL"));
    const juce::File temp (childValue ("HUBTEST_TEMP"));
    const juce::File marker (childValue ("HUBTEST_MARKER"));
    const juce::File started (childValue ("HUBTEST_STARTED"));
    const auto killAt = childValue ("HUBTEST_KILL_AT_COPY").getIntValue();
    const auto unpacked = temp.getChildFile (SelfUpdate::unpackedFolderName);

    std::atomic<int> copies { 0 };
    platform::FaultInjection::setBeforeCopyHook ([&] (const juce::File& source)
    {
        if (source.isAChildOf (unpacked) && ++copies == killAt)
        {
            marker.create();
            for (;;)
                juce::Thread::sleep (1000);
        }
    });

    SelfUpdateContext context;
    context.executable = executable;
    context.processId = (int) ::getpid();
    context.tempFolder = temp;
    context.publisherKey = testKey();
    context.startScript = [&] (const juce::File& script, const juce::StringArray& arguments)
    {
        auto all = arguments;
        all.insert (0, script.getFullPathName());
        return platform::FileOps::replaceFileAtomically (started, all.joinIntoString ("\n")).ok;
    };

    std::atomic<bool> cancel { false };
    const auto outcome = SelfUpdate::install (context, temp.getChildFile (SelfUpdate::archiveName), cancel);
    EXPECT_EQ (outcome.result, SelfUpdate::InstallOutcome::Result::scriptStarted) << outcome.reason;
}

TEST (SelfUpdateHandOver, KilledAtRandomPointsWhatIsInstalledStartsAsTheOldOrTheNewBuildWholeAndSigned)
{
    Builds builds;
    ASSERT_TRUE (builds.ok);

    constexpr int stagingRuns = 12;   // killed before each of the 4 files of the staging copy, 3 times
    constexpr int scriptRuns = 48;    // the script killed after a random time
    const auto seed = juce::Random::getSystemRandom().nextInt64();
    juce::Random random (seed);
    std::map<juce::String, int> killedWhile, outcomes;
    double scriptMicros = 0;   // how long a whole script run takes here

    for (int run = 0; run < stagingRuns + scriptRuns; ++run)
    {
        SCOPED_TRACE ("run " + juce::String (run) + ", seed " + juce::String (seed));
        hubtest::ScopedFolderRoot root;
        Install install (root.getRoot(), builds);
        ASSERT_TRUE (install.ok);

        const auto marker = root.getRoot().getChildFile ("stopped");
        const auto startedFile = root.getRoot().getChildFile ("script.txt");
        const int killAtCopy = run < stagingRuns ? 1 + run % 4 : 0;

        juce::StringPairArray values;
        values.set ("HUBTEST_INSTALL", install.executable().getFullPathName());
        values.set ("HUBTEST_TEMP", install.temp.getFullPathName());
        values.set ("HUBTEST_MARKER", marker.getFullPathName());
        values.set ("HUBTEST_STARTED", startedFile.getFullPathName());
        values.set ("HUBTEST_KILL_AT_COPY", juce::String (killAtCopy));
        hubtest::SpawnedProcess child (hubtest::selfTestArguments ("SelfUpdateHandOverChild.DISABLED_StageUntilKilled"), values);
        ASSERT_TRUE (child.started());

        if (killAtCopy > 0)
        {
            ASSERT_TRUE (hubtest::waitUntil ([&] { return marker.exists(); }, hubtest::childTimeoutMs));
            child.killAndReap (SIGKILL);
        }
        else
        {
            ASSERT_EQ (child.waitForExit (hubtest::childTimeoutMs), std::optional<int> (0));
            auto arguments = juce::StringArray::fromLines (startedFile.loadFileAsString());
            ASSERT_EQ (arguments.size(), 10);
            // The restart is this test's to do: the script starts a stand-in.
            arguments.set (5, "/bin/true");
            arguments.insert (0, "/bin/sh");
            // In a process group of its own, so the kill takes the script's
            // commands (a rename under way) with it: what is on disk then
            // stays as the start below finds it.
            arguments.insert (0, "/usr/bin/setsid");

            juce::StringPairArray env;
            env.set ("QUORVELLE_URL_OPENER", "/bin/true");
            const auto before = std::chrono::steady_clock::now();
            hubtest::SpawnedProcess script (arguments, env);
            ASSERT_TRUE (script.started());

            if (run == stagingRuns)
            {
                // The first runs whole: its time bounds the random kill times.
                ASSERT_EQ (script.waitForExit (60000), std::optional<int> (0));
                scriptMicros = (double) std::chrono::duration_cast<std::chrono::microseconds> (
                                   std::chrono::steady_clock::now() - before).count();
            }
            else
            {
                const auto delay = (long long) (random.nextDouble() * scriptMicros * 1.1);
                std::this_thread::sleep_until (before + std::chrono::microseconds (delay));
                ::kill (-script.getPid(), SIGKILL);
                script.killAndReap (SIGKILL);
            }
        }

        const auto state = stateOf (install);
        ++killedWhile[state];
        SCOPED_TRACE (state);

        const auto programFolder = programFolderToStart (install, random);
        const auto version = startHubFrom (programFolder, install.executable());
        ASSERT_TRUE (version.isNotEmpty()) << "nothing started from " << programFolder.getFullPathName();
        expectWholeBuild (install, builds, version, outcomes);
    }

    std::cout << "[ handover ] " << (stagingRuns + scriptRuns) << " kills (seed " << seed << "), script run "
              << (int) scriptMicros << " us; killed while:\n";
    for (const auto& [state, count] : killedWhile)
        std::cout << "    " << state << ": " << count << "\n";
    std::cout << "[ handover ] started afterwards: old " << outcomes["old"] << ", new " << outcomes["new"]
              << ", neither " << outcomes["neither"] << std::endl;

    EXPECT_EQ (outcomes["neither"], 0);
    EXPECT_GE (outcomes["old"], stagingRuns);
    EXPECT_GE (outcomes["new"], 1);
}

//==============================================================================
// Each state a kill can leave, made directly, and the real program started
// from where a user or the harness would find one.
TEST (SelfUpdateHandOver, EveryHalfDoneSwapIsFinishedOrUndoneByTheNextStartOfEitherVersion)
{
    Builds builds;
    ASSERT_TRUE (builds.ok);
    const auto newFolder = builds.newParent.getChildFile ("Quorvelle Hub");

    struct Case
    {
        const char* name;
        std::function<void (const Install&)> leave;
        std::function<juce::File (const Install&)> startFrom;
        bool expectNew;
        const char* logged;   // nullptr: nothing logged
    };

    auto copyNewTo = [&] (const juce::File& to) { return platform::FileOps::copyDirectory (newFolder, to).ok; };
    auto installed = [] (const Install& i) { return i.installFolder; };

    const std::vector<Case> cases {
        { "the new build partly copied",
          [&] (const Install& i)
          {
              i.folders.incoming.getChildFile ("QuorvelleHub").create();
          },
          installed, false, "leftovers of an update were removed" },
        { "staged, the script killed before its first rename",
          [&] (const Install& i) { ASSERT_TRUE (copyNewTo (i.folders.staged)); },
          installed, false, "removed the unused new version left by an update" },
        { "between the renames, the new build started",
          [&] (const Install& i)
          {
              ASSERT_TRUE (copyNewTo (i.folders.staged));
              ASSERT_TRUE (platform::FileOps::renameFile (i.installFolder, i.folders.aside).ok);
          },
          [] (const Install& i) { return i.folders.staged; }, true,
          "an interrupted update was completed: the new version is in place; removed the previous version" },
        { "between the renames, the old build started",
          [&] (const Install& i)
          {
              ASSERT_TRUE (copyNewTo (i.folders.staged));
              ASSERT_TRUE (platform::FileOps::renameFile (i.installFolder, i.folders.aside).ok);
          },
          [] (const Install& i) { return i.folders.aside; }, false,
          "an interrupted update was undone: the previous version is back in place; removed the unused new version" },
        { "swapped, the restarted Hub killed before it removed the old build",
          [&] (const Install& i)
          {
              ASSERT_TRUE (platform::FileOps::renameFile (i.installFolder, i.folders.aside).ok);
              ASSERT_TRUE (copyNewTo (i.installFolder));
          },
          installed, true, "removed the previous version left by an update" },
        { "a removal killed half-way",
          [&] (const Install& i)
          {
              ASSERT_TRUE (copyNewTo (i.folders.parent.getChildFile (".Quorvelle Hub.quorvelle-trash-1f")));
          },
          installed, false, "leftovers of an update were removed" },
        { "no update under way", [] (const Install&) {}, installed, false, nullptr },
    };

    std::map<juce::String, int> outcomes;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        hubtest::ScopedFolderRoot root;
        Install install (root.getRoot(), builds);
        ASSERT_TRUE (install.ok);
        c.leave (install);

        const auto version = startHubFrom (c.startFrom (install), install.executable());
        ASSERT_TRUE (version.isNotEmpty());
        expectWholeBuild (install, builds, version, outcomes);
        EXPECT_EQ (buildIn (install.installFolder) == builds.newBuild, c.expectNew);

        const auto log = platform::KnownFolders::getRoamingAppData().getChildFile ("Quorvelle/Hub/hub.log").loadFileAsString();
        if (c.logged != nullptr)
            EXPECT_TRUE (log.contains ("[update] " + juce::String (c.logged))) << log;
        else
            EXPECT_FALSE (log.contains ("[update]")) << log;
    }
}
