// Installs and updates on real full disks (small tmpfs mounts) and with a
// read-only record: a record that cannot be written, and a sound library that
// does not fit, leave the old version whole and recorded and nothing placed
// behind.

#include "InstallStateSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/InstallJournal.h"
#include "platform/FaultInjection.h"
#include "support/TestEnvironment.h"

namespace
{
using installstate::TmpfsMount;

// True only if the command started and exited with status 0; the output is read to the end first,
// so the process has finished before its exit code is asked for.
bool runTool (const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    if (! process.start (arguments))
        return false;
    process.readAllProcessOutput();
    return process.getExitCode() == 0;
}

juce::String recordFailureText()
{
    // Built from the record's real path at call time; the test compares only the part before " and
    // try again".
    return "Could not write the list of installed products (" + InstalledRecord::getFile().getFullPathName()
           + "). Check you have enough free disk space and try again.";
}
} // namespace

TEST (InstallFullDiskTest, aRecordThatCannotBeWrittenOnceEverythingIsPlacedIsFinishedAtTheNextStart)
{
    enum class Fault { fullDisk, readOnlyRecord };
    struct Case { const char* what; juce::String productId, layout; bool update; Fault fault; };
    // The first case has no earlier version and installs a different layout; the two update cases
    // install an older version first, so there is an old state to keep.
    for (const auto& c : { Case { "first install, full disk", "002", "app-top-level", false, Fault::fullDisk },
                           Case { "update, full disk", "001", "instrument-bundle", true, Fault::fullDisk },
                           Case { "update, read-only record", "001", "instrument-bundle", true, Fault::readOnlyRecord } })
    {
        SCOPED_TRACE (c.what);
        hubtest::ScopedFolderRoot root;
        installtest::ScopedFaultReset faults;

        // The record, the journals and the Hub's settings on a small disk.
        std::unique_ptr<TmpfsMount> disk;
        if (c.fault == Fault::fullDisk)
        {
            // A small tmpfs is mounted over the record's folder; fill() in the hook later takes
            // the rest of its room.
            disk = std::make_unique<TmpfsMount> (InstalledRecord::getFile().getParentDirectory(), "2m");
            if (! disk->isMounted())
                GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
        }
        else
        {
            // A throwaway file checks whether chattr +i works on this file system; the flag is
            // cleared at once so the probe can be deleted later.
            const auto probe = installtest::writeFile (root.getRoot().getChildFile ("probe"));
            const bool immutable = runTool ({ "chattr", "+i", probe.getFullPathName() });
            runTool ({ "chattr", "-i", probe.getFullPathName() });
            if (! immutable)
            {
                std::cout << "[ skipped  ] " << c.what << ": this file system keeps no immutable flag" << std::endl;
                // continue and not GTEST_SKIP, so that the full-disk cases in the same loop still
                // run.
                continue;
            }
        }

        const auto roaming = platform::KnownFolders::getRoamingAppData();
        // Created before the manager exists; the update cases later check that a retired file
        // below the first folder is gone.
        roaming.getChildFile ("Avid/Sibelius 2024/Sounds").createDirectory();
        roaming.getChildFile ("Steinberg/Dorico 5").createDirectory();
        DownloadManager manager (DownloadManager::TokenSource {});

        const auto newer = installtest::fixtureArchive (c.layout);
        if (c.update)
        {
            // The older archive carries one extra Retired path, so finishing the update must also
            // remove what the newer one drops.
            const auto older = installstate::makeOlderVersion (newer, root.getRoot().getChildFile ("archives/older.zip"),
                                                               "Notation/Sibelius/Plugins/Retired Tool.plg");
            const auto first = installtest::installArchive (manager, c.productId, "1.0.0", older);
            ASSERT_TRUE (first.installed) << first.error;
        }

        const auto before = installstate::stateOf (c.productId, root.getRoot(), {});
        // Raw text, compared byte for byte after the failure to prove the record was not touched
        // at all.
        const auto recordBefore = InstalledRecord::getFile().loadFileAsString();

        // The disk fills up, or the record becomes read-only (immutable:
        // this process runs as root), just before the record is written.
        juce::File filler;
        // The hook goes on running for later steps, so this flag makes the fault happen only on
        // the first "recording" step.
        bool reachedRecord = false;
        platform::FaultInjection::setStepHook ([&] (const juce::String& step)
        {
            if (step != "recording" || reachedRecord)
                return;
            reachedRecord = true;
            if (disk != nullptr)
                filler = disk->fill();
            else
                EXPECT_TRUE (runTool ({ "chattr", "+i", InstalledRecord::getFile().getFullPathName() }));
        });

        const auto outcome = installtest::installArchive (manager, c.productId, "2.0.0", newer);
        // Cleared right after the install, so the restart and the retry below run without the
        // fault.
        platform::FaultInjection::reset();
        // If the step was never reached, the fault never happened and nothing below would prove
        // anything.
        ASSERT_TRUE (reachedRecord);
        // filler is set only in the full-disk case; deleting it gives the disk room again before
        // the restart.
        filler.deleteFile();
        if (disk == nullptr)
            ASSERT_TRUE (runTool ({ "chattr", "-i", InstalledRecord::getFile().getFullPathName() }));

        // Everything was in place and flushed, and the journal said so: the
        // install only goes forward now. The user is told, with the journal.
        const auto journal = InstallJournal::getFile (c.productId);
        EXPECT_FALSE (outcome.installed);
        EXPECT_TRUE (outcome.error.startsWith (recordFailureText().upToFirstOccurrenceOf (" and try again", false, false)))
            << outcome.error;
        EXPECT_TRUE (outcome.error.contains ("finished at the next start of Quorvelle Hub (its journal is " + journal.getFullPathName()))
            << outcome.error;
        EXPECT_EQ (InstalledRecord::getFile().loadFileAsString(), recordBefore);
        EXPECT_TRUE (journal.existsAsFile());

        // The disk has room again: the next start finishes it.
        {
            // Only the construction matters, as the next start of the program; the block destroys
            // this manager at once, and the first one is used for the retry.
            DownloadManager restarted (DownloadManager::TokenSource {});
        }
        const auto after = installstate::stateOf (c.productId, root.getRoot(), {});
        EXPECT_EQ (after.version, "2.0.0");
        EXPECT_EQ (installstate::leftovers (after.files).joinIntoString (", "), "");
        EXPECT_EQ (installstate::missingRecordedPaths (c.productId).joinIntoString (", "), "");
        EXPECT_FALSE (journal.exists());
        if (c.update)
            EXPECT_FALSE (roaming.getChildFile ("Avid/Sibelius 2024/Plugins/Quorvelle/Retired Tool.plg").exists())
                << "what the older version placed and the newer one no longer carries is gone";
        // The files differ from the snapshot taken before, so the install went forward to the
        // newer version and was not undone.
        EXPECT_NE (after.files, before.files);

        // The same install again goes through.
        const auto retried = installtest::installArchive (manager, c.productId, "2.0.0", newer);
        EXPECT_TRUE (retried.installed) << retried.error;
        EXPECT_EQ (installstate::missingRecordedPaths (c.productId).joinIntoString (", "), "");
    }
}

TEST (InstallFullDiskTest, aJournalThatCannotBeMarkedPlacedUndoesTheInstall)
{
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;
    TmpfsMount disk (InstalledRecord::getFile().getParentDirectory(), "2m");
    if (! disk.isMounted())
        GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
    DownloadManager manager (DownloadManager::TokenSource {});
    const auto newer = installtest::fixtureArchive ("instrument-bundle");
    const auto older = installstate::makeOlderVersion (newer, root.getRoot().getChildFile ("archives/older.zip"),
                                                       "Notation/Sibelius/Plugins/Retired Tool.plg");
    ASSERT_TRUE (installtest::installArchive (manager, "001", "1.0.0", older).installed);
    const auto before = installstate::stateOf ("001", root.getRoot(), {});

    // The disk fills once the last file is in place, before the mark.
    juce::File filler;
    // A dry run with no fault counts how many "placed" steps a full update makes, so the fault can
    // be timed to the last one.
    int placedSteps = 0;
    platform::FaultInjection::setStepHook ([&] (const juce::String& step) { placedSteps += step == "placed" ? 1 : 0; });
    const auto reference = installtest::installArchive (manager, "001", "2.0.0", newer);
    ASSERT_TRUE (reference.installed) << reference.error;
    const auto totalPlaced = placedSteps;
    ASSERT_GT (totalPlaced, 0);
    // The older version is installed again, and its state becomes the reference the failed update
    // must leave unchanged.
    ASSERT_TRUE (installtest::installArchive (manager, "001", "1.0.0", older).installed);
    const auto again = installstate::stateOf ("001", root.getRoot(), {});

    int placed = 0;
    platform::FaultInjection::setStepHook ([&] (const juce::String& step)
    {
        // Fills the disk only at the last "placed" step: every file is in place, but the journal
        // has not yet been marked.
        if (step == "placed" && ++placed == totalPlaced)
            filler = disk.fill();
    });
    const auto outcome = installtest::installArchive (manager, "001", "2.0.0", newer);
    platform::FaultInjection::reset();
    filler.deleteFile();

    EXPECT_FALSE (outcome.installed);
    EXPECT_TRUE (outcome.error.startsWith ("Its journal could not be written (")) << outcome.error;
    const auto after = installstate::stateOf ("001", root.getRoot(), {});
    EXPECT_TRUE (after == again) << "the older version, whole and recorded";
    EXPECT_EQ (after.version, "1.0.0");
    EXPECT_EQ (installstate::leftovers (after.files).joinIntoString (", "), "");
    EXPECT_FALSE (InstallJournal::getFile ("001").exists());
    // The first snapshot is only checked for its version, to confirm the test started from 1.0.0.
    EXPECT_EQ (before.version, "1.0.0");
}


TEST (InstallFullDiskTest, aSoundLibraryUpdateThatDoesNotFitKeepsTheWorkingLibrary)
{
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;

    // A drive with room for the small older library only: the newer one does
    // not fit even where the older one was.
    const auto drive = root.getRoot().getChildFile ("Small drive");
    // A tiny tmpfs with room for the three short files of the older library and not for the full
    // newer library.
    TmpfsMount disk (drive, "64k");
    if (! disk.isMounted())
        GTEST_SKIP() << "cannot mount a tmpfs (needs root)";

    DownloadManager manager (DownloadManager::TokenSource {});
    ASSERT_TRUE (manager.setLibraryFolder (drive));

    // The older library is built here as three short files, so it fits where the fixture library
    // cannot.
    const auto older = installtest::makeZip (root.getRoot().getChildFile ("archives"), "older.zip", {
        { "Tallowmere Sound Library/SamplerInstruments/Strings.spc", "older strings" },
        { "Tallowmere Sound Library/SamplerInstruments/Brass.spc", "older brass" },
        { "Tallowmere Sound Library/SamplerInstruments/Instruments.json", "{\"version\": \"1.0.0\"}" },
    });
    const auto first = installtest::installArchive (manager, "006", "1.0.0", older);
    ASSERT_TRUE (first.installed) << first.error;
    const auto before = installstate::stateOf ("006", root.getRoot(), drive);

    const auto outcome = installtest::installArchive (manager, "006", "2.0.0",
                                                      installtest::fixtureArchive ("soundlibrary-full"));

    EXPECT_FALSE (outcome.installed);
    // The message names the SamplerInstruments folder on the drive and says it is full.
    EXPECT_EQ (outcome.error, "Could not write the sound library to " + drive.getChildFile ("SamplerInstruments").getFullPathName()
                                  + ". The drive is full. Free some space on it and try again.");
    const auto after = installstate::stateOf ("006", root.getRoot(), drive);
    EXPECT_TRUE (after == before) << "the working library is whole and still recorded as 1.0.0";
    EXPECT_EQ (after.version, "1.0.0");
    EXPECT_EQ (drive.getChildFile ("SamplerInstruments/Strings.spc").loadFileAsString(), "older strings");
    EXPECT_EQ (installstate::leftovers (after.files).joinIntoString (", "), "");
    // The manager still sees a library installed, so the failed update did not unregister the
    // working one.
    EXPECT_TRUE (manager.isLibraryInstalled());
    EXPECT_FALSE (InstallJournal::getFile ("006").exists());
}
