// A Hub killed (SIGKILL) during an install or an update of a real archive,
// at every step the install takes and at random moments, then started again:
// the next start always finds one version whole and recorded, and nothing
// placed that the record does not name. Also with the disk unplugged after
// the kill and plugged in again under another device number (a loop device
// re-attached elsewhere), as after a power cut and a reboot.

#include "InstallStateSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/InstallItems.h"
#include "downloads/InstallJournal.h"
#include "platform/FaultInjection.h"
#include "platform/FileIdentity.h"
#include "services/HubLog.h"
#include "support/LoopDisk.h"
#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"

#include <atomic>
#include <functional>
#include <map>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace
{
using installstate::State;

juce::String childValue (const char* name)
{
    const auto* v = std::getenv (name);
    return v != nullptr ? juce::String::fromUTF8 (v) : juce::String();
}

juce::String describeDifference (const State& expected, const State& actual)
{
    juce::String text;
    for (const auto& [path, content] : expected.files)
        if (actual.files.count (path) == 0)
            text << "missing: " << path << "\n";
        else if (actual.files.at (path) != content)
            text << "changed: " << path << "\n";
    for (const auto& [path, content] : actual.files)
        if (expected.files.count (path) == 0)
            text << "not expected: " << path << "\n";
    if (expected.recorded != actual.recorded)
        text << "recorded: " << actual.recorded.joinIntoString (", ") << "\nexpected: " << expected.recorded.joinIntoString (", ");
    return text;
}

/** One kind of install to kill. */
struct Scenario
{
    juce::String productId;
    juce::String layout;           // the newer version's fixture archive
    juce::String retiredEntry;     // an entry only the older version has; empty: no update, a first install
    bool installFoldersElsewhere;  // on another file system: items are copied beside their place, then renamed
    juce::String olderLayout = {}; // what the older version is made from, when not the newer one's archive
};

/** Runs a scenario in a fresh folder root per run. */
class KillRuns
{
public:
    explicit KillRuns (Scenario s) : scenario (std::move (s)) {}

    bool prepare()
    {
        if (scenario.installFoldersElsewhere && otherFileSystem.getFolder() == juce::File())
            return false;

        newer = installtest::fixtureArchive (scenario.layout);
        if (isUpdate())
            older = installstate::makeOlderVersion (scenario.olderLayout.isEmpty() ? newer
                                                                                   : installtest::fixtureArchive (scenario.olderLayout),
                                                    base.getRoot().getChildFile ("archives/older.zip"), scenario.retiredEntry);

        // The reference: a run that is not killed, and what was there before.
        const auto reference = runChild (0);
        EXPECT_EQ (reference.exitCode, 0) << "the install ran to its end";
        EXPECT_GT (reference.steps, 5);
        totalSteps = reference.steps;
        installDurationUs = juce::jmax (1000, reference.durationUs);
        stateAfter = reference.after;
        stateBefore = reference.before;
        EXPECT_EQ (stateAfter.version, "2.0.0");
        EXPECT_NE (stateAfter.files, stateBefore.files);
        return ! ::testing::Test::HasFailure();
    }

    bool isUpdate() const { return scenario.retiredEntry.isNotEmpty(); }

    struct Run : installtest::KillableChildRun
    {
        bool journalLeft = false;
        bool finishedAtRestart = false;
        State before, after;
    };

    /** One child run: killed by itself at step killAt (0: never), or by this
        process killAfterUs microseconds (when not negative) after it let the
        install begin. Then a fresh manager starts on the folders. */
    Run runChild (int killAt, int killAfterUs = -1)
    {
        const auto runRoot = (runsIn != juce::File() ? runsIn : base.getRoot()).getChildFile ("run-" + juce::String (++runNumber));
        const auto elsewhere = scenario.installFoldersElsewhere
                                   ? otherFileSystem.getFolder().getChildFile ("run-" + juce::String (runNumber))
                                   : juce::File();
        hubtest::ScopedEnvironmentVariable rootVariable (platform::KnownFolders::rootOverrideVariable,
                                                        runRoot.getFullPathName());
        Run run;
        setUpFolders (elsewhere);
        run.before = installstate::stateOf (scenario.productId, runRoot, elsewhere);

        juce::StringPairArray values;
        values.set ("HUBTEST_ROOT", runRoot.getFullPathName());
        values.set ("HUBTEST_PRODUCT", scenario.productId);
        values.set ("HUBTEST_ARCHIVE", newer.getFullPathName());
        static_cast<installtest::KillableChildRun&> (run) = installtest::runKillableChild (
            "InstallKillChild.DISABLED_InstallUntilKilled", values, base.getRoot().getChildFile ("markers"), runNumber, killAt, killAfterUs);

        if (beforeRestart)
            beforeRestart();

        // The next start, which says what it found.
        run.journalLeft = InstallJournal::getFile (scenario.productId).exists();
        const auto restartMark = "restart after run " + juce::String (runNumber) + " of " + base.getRoot().getFileName();
        HubLog::getInstance().write ("test", restartMark);
        {
            DownloadManager restarted (DownloadManager::TokenSource {});
        }
        if (run.journalLeft)
        {
            const auto logged = HubLog::getInstance().getRecentText().fromLastOccurrenceOf (restartMark, false, false)
                                    .fromFirstOccurrenceOf ("[install] the install of ", true, false)
                                    .upToFirstOccurrenceOf ("\n", false, false);
            EXPECT_TRUE (logged.startsWith ("[install] the install of " + scenario.productId + " 2.0.0 was cut short "))
                << logged;
            run.finishedAtRestart = logged.contains ("after it was placed; finished");
        }
        run.after = installstate::stateOf (scenario.productId, runRoot, elsewhere);
        for (const auto& [path, text] : userFiles)
            EXPECT_EQ (juce::File (path).loadFileAsString(), text) << "the user's file survives, run " << runNumber;
        userFiles.clear();
        EXPECT_FALSE (InstallJournal::getFile (scenario.productId).exists()) << "run " << runNumber;
        EXPECT_FALSE (InstallJournal::getFile (scenario.productId)
                          .getSiblingFile (InstallJournal::getFile (scenario.productId).getFileName() + ".bad")
                          .exists())
            << "run " << runNumber;
        EXPECT_EQ (installstate::missingRecordedPaths (scenario.productId).joinIntoString ("\n"), "")
            << "every recorded path exists, run " << runNumber;

        if (! ::testing::Test::HasFailure())
        {
            runRoot.deleteRecursively();
            if (elsewhere != juce::File())
                elsewhere.deleteRecursively();
        }
        return run;
    }

    /** After a killed run: the old state whole, or the new one whole. */
    void expectOneWholeVersion (const Run& run, const juce::String& what)
    {
        SCOPED_TRACE (what);
        EXPECT_EQ (installstate::leftovers (run.after.files).joinIntoString ("\n"), "");
        if (run.after.version == stateAfter.version)
        {
            EXPECT_TRUE (run.after == stateAfter) << "the newer version is recorded: it must be whole, and alone\n"
                                                  << describeDifference (stateAfter, run.after);
        }
        else
        {
            EXPECT_TRUE (run.after == run.before)
                << "recorded: " << run.after.version << "; the older state must be whole, with nothing placed unrecorded\n"
                << describeDifference (run.before, run.after);
        }
    }

    Scenario scenario;
    hubtest::ScopedFolderRoot base;
    juce::File runsIn;                     // where the runs' roots are made; the base root when empty
    std::function<void()> beforeRestart;   // after the child ended, before the next start
    std::map<juce::String, juce::String> userFiles;   // of the run: path -> content
    installtest::OtherFileSystemFolder otherFileSystem;
    juce::File newer, older;
    int totalSteps = 0;
    int installDurationUs = 0;
    int runNumber = 0;
    State stateBefore, stateAfter;

private:
    void setUpFolders (const juce::File& elsewhere)
    {
        const auto roaming = platform::KnownFolders::getRoamingAppData();
        roaming.getChildFile ("Avid/Sibelius 2024/Sounds").createDirectory();
        roaming.getChildFile ("Steinberg/Dorico 5").createDirectory();

        DownloadManager manager (DownloadManager::TokenSource {});
        if (elsewhere != juce::File())
        {
            for (const auto* name : { "VST3", "Programs", "Library" })
                elsewhere.getChildFile (name).createDirectory();
            EXPECT_TRUE (manager.setVst3Folder (elsewhere.getChildFile ("VST3")));
            EXPECT_TRUE (manager.setApplicationsFolder (elsewhere.getChildFile ("Programs")));
            EXPECT_TRUE (manager.setLibraryFolder (elsewhere.getChildFile ("Library")));
        }

        if (isUpdate())
        {
            const auto outcome = installtest::installArchive (manager, scenario.productId, "1.0.0", older);
            EXPECT_TRUE (outcome.installed) << outcome.error;

            // What the sample player and the user keep in the library: every
            // run's state holds them, so each must come through whole.
            const auto instruments = manager.getLibraryFolder().getChildFile ("SamplerInstruments");
            if (instruments.isDirectory())
                for (const auto& [name, text] : { std::pair<const char*, const char*> { "My Lead.qpreset", "the user's preset" },
                                                  { "My Kits/kit.wav", "the user's kit" } })
                    userFiles[installtest::writeFile (instruments.getChildFile (name), text).getFullPathName()] = text;
        }
    }
};

void runEveryStepAndRandomMoments (const Scenario& scenario, int timedRuns)
{
    KillRuns runs (scenario);
    if (scenario.installFoldersElsewhere && runs.otherFileSystem.getFolder() == juce::File())
        GTEST_SKIP() << "no second file system (/dev/shm)";
    ASSERT_TRUE (runs.prepare());

    int stepKills = 0, undone = 0, finished = 0;
    const auto count = [&] (const KillRuns::Run& run)
    {
        undone += run.journalLeft && ! run.finishedAtRestart ? 1 : 0;
        finished += run.journalLeft && run.finishedAtRestart ? 1 : 0;
    };
    for (int step = 1; step <= runs.totalSteps && ! ::testing::Test::HasFailure(); ++step)
    {
        const auto run = runs.runChild (step);
        EXPECT_EQ (run.exitCode, 128 + SIGKILL) << "killed at step " << step;
        stepKills += run.killedBeforeEnd ? 1 : 0;
        count (run);
        runs.expectOneWholeVersion (run, "killed at step " + juce::String (step) + " of " + juce::String (runs.totalSteps));
    }

    // Random moments: also inside a copy, the extraction, a journal save.
    juce::Random random (juce::Time::currentTimeMillis());
    int timedKills = 0;
    for (int i = 0; i < timedRuns && ! ::testing::Test::HasFailure(); ++i)
    {
        // Spread over the time an install takes when nothing kills it.
        const auto delay = random.nextInt (runs.installDurationUs + runs.installDurationUs / 4);
        const auto run = runs.runChild (0, delay);
        timedKills += run.killedBeforeEnd ? 1 : 0;
        runs.expectOneWholeVersion (run, "killed " + juce::String (delay) + " us into the install");
    }

    EXPECT_EQ (stepKills, runs.totalSteps);
    std::cout << "[ kills    ] " << scenario.layout << (runs.isUpdate() ? " update" : " first install")
              << (scenario.installFoldersElsewhere ? " (copied across file systems)" : " (renamed into place)") << ": "
              << stepKills << " kills at every step, " << timedKills << " of " << timedRuns
              << " kills at random moments before the end; the next start undid " << undone << " and finished "
              << finished << " installs left half done at chosen steps" << std::endl;
    // Counted over the kills at chosen steps only: the random ones add runs,
    // never a verdict.
    EXPECT_GT (undone, 0);
    EXPECT_GT (finished, 0);
}
} // namespace

//==============================================================================
// Child role: installs the archive, killing itself (SIGKILL) at the given
// step (journal saves, renames, file copies, the record write), or running to
// the end and saying how many steps there were.
TEST (InstallKillChild, DISABLED_InstallUntilKilled)
{
    if (childValue ("HUBTEST_ARCHIVE").isEmpty())
        GTEST_SKIP() << "runs only as a child";
    // Killed, this process never removes its own root: it works in the parent's.
    hubtest::TestEnvironment::getRoot().deleteRecursively();
    ::setenv (platform::KnownFolders::rootOverrideVariable, childValue ("HUBTEST_ROOT").toRawUTF8(), 1);

    const int killAt = childValue ("HUBTEST_KILL_AT").getIntValue();
    // Optional: the names of the steps, one a line; a file of the library to
    // rewrite (same size, other bytes) just before the kill, as its user
    // might a moment after it was placed.
    const juce::File stepLog (childValue ("HUBTEST_STEP_LOG").isNotEmpty() ? childValue ("HUBTEST_STEP_LOG") : juce::String());
    const auto rewrite = childValue ("HUBTEST_REWRITE");
    DownloadManager manager (DownloadManager::TokenSource {});
    manager.waitForStartupRecovery();   // its steps are not the install's

    std::atomic<int> steps { 0 };
    const auto step = [&] (const juce::String& name)
    {
        if (stepLog != juce::File())
            stepLog.appendText (name + "\n");
        if (++steps != killAt)
            return;
        if (rewrite.isNotEmpty())
        {
            const auto file = InstallItems::childOf (manager.getLibraryFolder(), rewrite);
            const auto size = file.getSize();
            file.replaceWithText (juce::String::repeatedString ("U", (int) size));
        }
        ::kill (::getpid(), SIGKILL);
    };
    platform::FaultInjection::setStepHook ([&] (const juce::String& name) { step (name); });
    platform::FaultInjection::setBeforeCopyHook ([&] (const juce::File&) { step ("copy"); });

    juce::File (childValue ("HUBTEST_STARTED")).create();
    const juce::File go (childValue ("HUBTEST_GO"));
    ASSERT_TRUE (hubtest::waitUntil ([&] { return go.exists(); }, hubtest::childTimeoutMs, 0));

    const auto begin = std::chrono::steady_clock::now();
    const auto outcome = installtest::installArchive (manager, childValue ("HUBTEST_PRODUCT"), "2.0.0",
                                                      juce::File (childValue ("HUBTEST_ARCHIVE")));
    const auto took = std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - begin);
    platform::FaultInjection::reset();

    EXPECT_TRUE (outcome.installed) << outcome.error;
    juce::File (childValue ("HUBTEST_STEPS")).replaceWithText (juce::String (steps.load()) + " " + juce::String ((int) took.count()));
}

/** Kills the update at every step on a disk of the kind that is then
    re-attached under another device number before the next start. */
void runEveryStepThenReattach (const Scenario& scenario, hubtest::LoopDisk::Kind kind = hubtest::LoopDisk::Kind::ext4)
{
    KillRuns runs (scenario);
    if (const auto why = hubtest::LoopDisk::whyUnavailable (kind); why.isNotEmpty())
        GTEST_SKIP() << why;
    hubtest::LoopDisk disk (runs.base.getRoot(), kind);
    ASSERT_TRUE (disk.isMounted()) << disk.getErrors();
    runs.runsIn = runs.base.getRoot().getChildFile ("disk");
    ASSERT_TRUE (runs.prepare());

    runs.beforeRestart = [&]
    {
        const auto before = platform::FileIdentity::of (runs.runsIn);
        ASSERT_TRUE (disk.plugInElsewhere()) << disk.getErrors();
        const auto after = platform::FileIdentity::of (runs.runsIn);
        EXPECT_NE (after.device, before.device) << "the disk is back under another device number";
        EXPECT_EQ (after.inode, before.inode) << "the same disk";
    };

    int undone = 0, finished = 0;
    for (int step = 1; step <= runs.totalSteps && ! ::testing::Test::HasFailure(); ++step)
    {
        const auto run = runs.runChild (step);
        EXPECT_EQ (run.exitCode, 128 + SIGKILL) << "killed at step " << step;
        undone += run.journalLeft && ! run.finishedAtRestart ? 1 : 0;
        finished += run.journalLeft && run.finishedAtRestart ? 1 : 0;
        runs.expectOneWholeVersion (run, "killed at step " + juce::String (step) + " of " + juce::String (runs.totalSteps)
                                              + ", then re-attached");
    }
    std::cout << "[ remount  ] " << scenario.layout << " update on " << hubtest::LoopDisk::nameOf (kind) << ": " << runs.totalSteps
              << " kills at every step, each disk re-attached under another device; the next start undid " << undone
              << " and finished " << finished << " installs left half done" << std::endl;
    EXPECT_GT (undone, 0);
    EXPECT_GT (finished, 0);
}

TEST (InstallKillTest, anUpdateKilledAtAnyStepOnADiskThatComesBackUnderAnotherDeviceIsFinishedOrUndoneWhole)
{
    runEveryStepThenReattach ({ "001", "instrument-bundle", "Notation/Sibelius/Plugins/Retired Tool.plg", false });
}

TEST (InstallKillTest, aSoundLibraryUpdateKilledAtAnyStepOnADiskThatComesBackUnderAnotherDeviceLeavesOneWholeLibrary)
{
    runEveryStepThenReattach ({ "006", "soundlibrary-full", "Tallowmere Sound Library/SamplerInstruments/Retired.spc", false });
}

TEST (InstallKillTest, anUpdateKilledAtAnyStepOnAnExfatDiskThatComesBackIsFinishedOrUndoneWhole)
{
    // FUSE refuses renames that must not replace: the placing and the start's
    // recovery take their other way there.
    runEveryStepThenReattach ({ "001", "instrument-bundle", "Notation/Sibelius/Plugins/Retired Tool.plg", false },
                              hubtest::LoopDisk::Kind::exfat);
}

TEST (InstallKillTest, aSoundLibraryUpdateKilledAtAnyStepOnAnExfatDiskThatComesBackLeavesOneWholeLibrary)
{
    runEveryStepThenReattach ({ "006", "soundlibrary-full", "Tallowmere Sound Library/SamplerInstruments/Retired.spc", false },
                              hubtest::LoopDisk::Kind::exfat);
}

TEST (InstallKillTest, aFirstInstallKilledAtAnyMomentIsWholeAndRecordedOrNotThereAtAll)
{
    runEveryStepAndRandomMoments ({ "001", "instrument-bundle", {}, false }, 25);
}

TEST (InstallKillTest, anUpdateKilledAtAnyMomentLeavesTheOldVersionOrTheNewOneWhole)
{
    runEveryStepAndRandomMoments ({ "001", "instrument-bundle", "Notation/Sibelius/Plugins/Retired Tool.plg", true }, 25);
}

TEST (InstallKillTest, aSoundLibraryUpdateKilledAtAnyMomentLeavesOneWholeLibrary)
{
    runEveryStepAndRandomMoments ({ "006", "soundlibrary-full", "Tallowmere Sound Library/SamplerInstruments/Retired.spc", true }, 15);
}

TEST (InstallKillTest, aSoundLibraryPatchKilledAtAnyMomentLeavesTheLibraryAsItWasOrPatchedWhole)
{
    // Merged file by file into the installed library: each replaced file is
    // an item of its own.
    runEveryStepAndRandomMoments ({ "006", "soundlibrary-patch", "Tallowmere Sound Library/SamplerInstruments/Retired.spc",
                                    false, "soundlibrary-full" }, 10);
}
