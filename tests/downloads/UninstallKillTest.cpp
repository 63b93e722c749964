// A Hub killed (SIGKILL) while it uninstalls a real installed product, at
// every step the uninstall takes and at random moments, then started again:
// the product is whole and recorded, or gone and no longer recorded, and the
// user's own files beside it are untouched.

#include "InstallStateSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/InstallJournal.h"
#include "platform/FaultInjection.h"
#include "services/HubLog.h"
#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace
{
using installstate::State;

// Every setting of the child role arrives through an environment variable read here. An unset
// variable gives an empty string: an empty HUBTEST_ROOT makes the child role skip, and an empty
// HUBTEST_KILL_AT reads as 0, which never matches a step.
juce::String childValue (const char* name)
{
    const auto* v = std::getenv (name);
    return v != nullptr ? juce::String::fromUTF8 (v) : juce::String();
}

/** The user's own files, beside and between the Hub's. */
void placeUserFiles()
{
    using platform::KnownFolders;
    // Each run places these files in its own root before the install, so both states taken around
    // the uninstall include them. A removal that reached beyond the product's own files would make
    // the state after the restart differ from the reference.
    const auto vst3 = KnownFolders::getProgramFiles().getChildFile ("Common Files/VST3");
    installtest::writeFile (KnownFolders::getProfile().getChildFile ("Documents/letter.odt"), "the user's letter");
    installtest::writeFile (vst3.getChildFile ("Someone Else.vst3/Contents/plugin.so"), "another maker's plug-in");
    installtest::writeFile (vst3.getChildFile ("notes.txt"), "the user's notes");
    installtest::writeFile (KnownFolders::getApplicationsMenu().getChildFile ("other-app.desktop"), "[Desktop Entry]");
}

// Holds what the reference run measured: its step count, its duration, and the states before and
// after. Every later run is judged against these, so prepare must come first. Until then
// totalSteps is 0, the step loop runs no times, and installed and removed are empty states.
class UninstallKillRuns
{
public:
    // The child's result, plus the product's state read after the install and read again after the
    // restart.
    struct Run : installtest::KillableChildRun
    {
        State before, after;
    };

    // Runs one child with killAt 0 and no timed kill, so the uninstall runs to its end. More than
    // 5 steps are required so the step loop below has something to walk through. The function
    // returns false on any failure so the caller can stop.
    bool prepare()
    {
        archive = installtest::fixtureArchive ("instrument-bundle");
        const auto reference = runChild (0);
        EXPECT_EQ (reference.exitCode, 0) << "the uninstall ran to its end";
        EXPECT_GT (reference.steps, 5);
        EXPECT_EQ (reference.before.version, "1.0.0");
        EXPECT_EQ (reference.after.version, "none");
        totalSteps = reference.steps;
        // Floored at 1000 µs so the random delays never fall in a range near zero. A measured 300
        // µs becomes 1000, and the timed delays then range from 0 to 1249 µs.
        durationUs = juce::jmax (1000, reference.durationUs);
        // The only two states an interrupted run may end in.
        installed = reference.before;
        removed = reference.after;
        return ! ::testing::Test::HasFailure();
    }

    /** Installs the product in a fresh root, then uninstalls it in a child
        killed by itself at step killAt (0: never) or by this process after
        killAfterUs microseconds; then a fresh manager starts there. */
    Run runChild (int killAt, int killAfterUs = -1)
    {
        // The counter is raised before use, so the first root is run-1. The same number is passed
        // to the child for its marker files.
        const auto runRoot = base.getRoot().getChildFile ("run-" + juce::String (++runNumber));
        hubtest::ScopedEnvironmentVariable rootVariable (platform::KnownFolders::rootOverrideVariable,
                                                        runRoot.getFullPathName());
        Run run;
        {
            // The block ends this manager before the child starts uninstalling in the same root.
            placeUserFiles();
            DownloadManager manager (DownloadManager::TokenSource {});
            const auto outcome = installtest::installArchive (manager, "001", "1.0.0", archive);
            EXPECT_TRUE (outcome.installed) << outcome.error;
        }
        // Taken after the install, so it is the state the uninstall starts from.
        run.before = installstate::stateOf ("001", runRoot, {});

        juce::StringPairArray values;
        values.set ("HUBTEST_ROOT", runRoot.getFullPathName());
        // Assigns only the KillableChildRun part of run, which keeps run.before as it is.
        static_cast<installtest::KillableChildRun&> (run) = installtest::runKillableChild (
            "UninstallKillChild.DISABLED_UninstallUntilKilled", values, base.getRoot().getChildFile ("markers"), runNumber, killAt, killAfterUs);

        {
            // Constructing a manager in the killed child's root stands for the Hub starting again.
            // The state is read only after this manager is gone.
            DownloadManager restarted (DownloadManager::TokenSource {});
        }
        run.after = installstate::stateOf ("001", runRoot, {});
        // After the restart, no journal may remain, nor one set aside under the .bad name. Every
        // path the record lists must exist.
        EXPECT_FALSE (InstallJournal::getFile ("001").exists()) << "run " << runNumber;
        EXPECT_FALSE (InstallJournal::getFile ("001").getSiblingFile ("install_journal_001.json.bad").exists())
            << "run " << runNumber;
        EXPECT_EQ (installstate::missingRecordedPaths ("001").joinIntoString ("\n"), "")
            << "every recorded path exists, run " << runNumber;
        // A failed run's root is left on disk, so its files remain to be looked at.
        if (! ::testing::Test::HasFailure())
            runRoot.deleteRecursively();
        return run;
    }

    /** Whole and recorded, or gone and unrecorded; the user's files stay. */
    bool expectOneWholeState (const Run& run, const juce::String& what)
    {
        SCOPED_TRACE (what);
        EXPECT_EQ (installstate::leftovers (run.after.files).joinIntoString ("\n"), "");
        // A version of "none" is how a product with no record shows, as the reference run's end
        // state proves.
        const bool stillInstalled = run.after.version != "none";
        // Whole means equal to the reference state before the uninstall. Gone means equal to the
        // reference state after it, user files included.
        if (stillInstalled)
            EXPECT_TRUE (run.after == installed) << "recorded as installed: it must be whole";
        else
            EXPECT_TRUE (run.after == removed) << "not recorded: nothing of it may be left, and nothing else gone";
        return stillInstalled;
    }

    hubtest::ScopedFolderRoot base;
    juce::File archive;
    int totalSteps = 0, durationUs = 0, runNumber = 0;
    State installed, removed;
};
} // namespace

//==============================================================================
// Child role: uninstalls product 001, killing itself (SIGKILL) at the given
// step, or running to the end and saying how many steps there were.
TEST (UninstallKillChild, DISABLED_UninstallUntilKilled)
{
    // Being DISABLED_, this test runs only when disabled tests are asked for. Without the root
    // variable it is not a child and stops.
    if (childValue ("HUBTEST_ROOT").isEmpty())
        GTEST_SKIP() << "runs only as a child";
    hubtest::TestEnvironment::getRoot().deleteRecursively();
    ::setenv (platform::KnownFolders::rootOverrideVariable, childValue ("HUBTEST_ROOT").toRawUTF8(), 1);

    // Steps are counted from 1, so killAt 0 never fires and the uninstall runs to its end.
    const int killAt = childValue ("HUBTEST_KILL_AT").getIntValue();
    DownloadManager manager (DownloadManager::TokenSource {});
    manager.waitForStartupRecovery();   // its steps are not the uninstall's
    // Counting starts only now, so step N here is the Nth step of the uninstall alone, the same
    // numbering the parent uses.
    std::atomic<int> steps { 0 };
    platform::FaultInjection::setStepHook ([&] (const juce::String&)
                                           {
                                               // SIGKILL cannot be caught, so nothing in this
                                               // process tidies up. The parent sees exit code 128 +
                                               // SIGKILL.
                                               if (++steps == killAt)
                                                   ::kill (::getpid(), SIGKILL);
                                           });
    // A handshake: the started file says the child is ready, and the uninstall waits until the
    // parent creates the go file.
    juce::File (childValue ("HUBTEST_STARTED")).create();
    const juce::File go (childValue ("HUBTEST_GO"));
    ASSERT_TRUE (hubtest::waitUntil ([&] { return go.exists(); }, hubtest::childTimeoutMs, 0));

    // Only the uninstall call itself is timed. The parent takes this time as the range for its
    // random kills.
    const auto begin = std::chrono::steady_clock::now();
    juce::String whyNot;
    const bool uninstalled = manager.uninstallProduct ("001", whyNot);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - begin);
    platform::FaultInjection::reset();

    EXPECT_TRUE (uninstalled) << whyNot;
    // Written as "steps microseconds", for example "12 3400". It is reached only when no kill
    // happened.
    juce::File (childValue ("HUBTEST_STEPS")).replaceWithText (juce::String (steps.load()) + " " + juce::String ((int) took.count()));
}

TEST (UninstallKillTest, anUninstallKilledAtAnyMomentLeavesTheProductWholeOrGoneAndTheUsersFilesUntouched)
{
    UninstallKillRuns runs;
    ASSERT_TRUE (runs.prepare());

    int stepKills = 0, keptWhole = 0, gone = 0;
    // The loop stops at the first failure, so one broken step does not repeat across every later
    // run.
    for (int step = 1; step <= runs.totalSteps && ! ::testing::Test::HasFailure(); ++step)
    {
        const auto run = runs.runChild (step);
        // Every step up to totalSteps exists in the child, so each of these children must die by
        // its own SIGKILL.
        EXPECT_EQ (run.exitCode, 128 + SIGKILL) << "killed at step " << step;
        stepKills += run.killedBeforeEnd ? 1 : 0;
        (runs.expectOneWholeState (run, "killed at step " + juce::String (step)) ? keptWhole : gone) += 1;
    }

    // Seeded by the clock, so each test run tries other moments.
    juce::Random random (juce::Time::currentTimeMillis());
    constexpr int timedRuns = 24;
    int timedKills = 0;
    for (int i = 0; i < timedRuns && ! ::testing::Test::HasFailure(); ++i)
    {
        // The delay ranges up to 1.25 times the measured duration. With a duration of 8000 µs it
        // is 0 to 9999 µs. Late delays may let the uninstall finish, and such runs do not count as
        // kills before the end.
        const auto delay = random.nextInt (runs.durationUs + runs.durationUs / 4);
        const auto run = runs.runChild (0, delay);
        timedKills += run.killedBeforeEnd ? 1 : 0;
        runs.expectOneWholeState (run, "killed " + juce::String (delay) + " us into the uninstall");   // adds runs, never a verdict
    }

    // Each kill at a chosen step must land before the uninstall's end.
    EXPECT_EQ (stepKills, runs.totalSteps);
    std::cout << "[ kills    ] uninstall: " << stepKills << " kills at every step, " << timedKills << " of " << timedRuns
              << " kills at random moments before the end; after the kills at chosen steps " << keptWhole << " whole and recorded, " << gone
              << " gone and unrecorded" << std::endl;
    // Both outcomes must occur among the step kills, so the kills cover both sides of the point
    // where the product turns from whole to gone.
    EXPECT_GT (keptWhole, 0);
    EXPECT_GT (gone, 0);
}
