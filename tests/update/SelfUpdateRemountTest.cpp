// The self-update on real disks whose device and inode numbers change under
// it: killed at every step and the disk then unplugged and plugged in again
// under another loop device (ext4, and exFAT through FUSE, which also gives
// every file a new inode number), the inode cache dropped at every step of a
// whole update, and a read-only moment in the middle of the swap. After two
// starts one whole build is in place, nothing of the update is left beside
// it, the user's files are as they were and the next update goes through.

#include <gtest/gtest.h>

#include "support/LoopDisk.h"
#include "UpdateTestSupport.h"
#include "platform/FaultInjection.h"
#include "platform/FileIdentity.h"
#include "platform/FileOps.h"
#include "services/HubLog.h"
#include "support/LogSince.h"
#include "support/SpawnedProcess.h"
#include "update/SelfUpdate.h"
#include "update/SelfUpdateSwap.h"

#include <csignal>
#include <memory>
#include <tuple>

using namespace updatetest;
using hubtest::LoopDisk;

namespace
{
/** The old build installed on the disk in a program folder it shares with
    the user's files, the running Hub's temporary folder elsewhere, and an
    update archive with the new build. */
struct DiskInstall
{
    DiskInstall (const juce::File& disk, const juce::File& root)
    {
        installFolder = disk.getChildFile ("opt/bin");
        folders = SelfUpdateSwap::foldersFor (installFolder);
        temp = root.getChildFile ("Temp");
        temp.createDirectory();
        archive = temp.getChildFile (SelfUpdate::archiveName);

        const auto work = root.getChildFile ("work");
        makeBuild (work.getChildFile ("new/Quorvelle Hub"));
        newBuild = snapshot (work.getChildFile ("new/Quorvelle Hub"));
        const auto old = work.getChildFile ("old");
        writeText (old.getChildFile ("QuorvelleHub"), "old program 0.1.0");
        writeText (old.getChildFile ("lib/helper.so"), "old helper");
        writeText (old.getChildFile ("lib/old-only.so"), "a library only the old build has");
        for (const auto& name : { "QuorvelleHub", "lib/helper.so", "lib/old-only.so" })
            ok = hubtest::signFile (old.getChildFile (name)) && ok;
        oldBuild = snapshot (old);
        ok = ok && hubtest::zipFolder (work.getChildFile ("new"), work.getChildFile ("update.zip"));
        zip = work.getChildFile ("update.zip");

        userFiles = { { "notes.txt", "the user's notes" }, { "lib/user-plugin.so", "the user's plug-in" } };
        ok = ok && reinstall();
    }

    /** The old build and the user's files, afresh. */
    bool reinstall()
    {
        platform::FileOps::deleteTree (folders.parent);
        bool done = platform::FileOps::copyDirectory (zip.getSiblingFile ("old"), installFolder).ok
                    && zip.copyFileTo (archive);
        for (const auto& [relative, content] : userFiles)
            done = writeText (installFolder.getChildFile (relative), content) && done;
        return writeText (folders.parent.getChildFile ("beside.txt"), "beside the program folder") && done;
    }

    juce::File executable() const { return installFolder.getChildFile ("QuorvelleHub"); }

    SelfUpdateContext context()
    {
        SelfUpdateContext c;
        c.executable = executable();
        c.processId = 4321;
        c.tempFolder = temp;
        c.publisherKey = testKey();
        c.startScript = [] (const juce::File&, const juce::StringArray&) { return true; };
        return c;
    }

    /** Which build the Hub's files in the install folder are: "old", "new" or "neither". */
    juce::String buildInPlace() const
    {
        auto files = snapshot (installFolder);
        for (const auto& [relative, content] : userFiles)
            files.erase (relative);
        auto newOverOld = oldBuild;
        for (const auto& [relative, content] : newBuild)
            newOverOld[relative] = content;
        return files == oldBuild ? "old" : files == newOverOld ? "new" : "neither";
    }

    void expectUserFilesIntact() const
    {
        for (const auto& [relative, content] : userFiles)
            EXPECT_EQ (installFolder.getChildFile (relative).loadFileAsString(), content) << relative;
        EXPECT_EQ (folders.parent.getChildFile ("beside.txt").loadFileAsString(), "beside the program folder");
    }

    juce::String parentEntries() const
    {
        juce::StringArray names;
        for (const auto& f : platform::FileOps::listChildren (folders.parent))
            names.add (f.getFileName());
        return names.joinIntoString ("|");
    }

    /** Two starts, then the state every start must leave, then the next
        update, which must go through. */
    void expectSettledAfterTwoStarts (const juce::String& expectedBuild)
    {
        const auto first = SelfUpdateSwap::recover (executable(), testKey());
        const auto second = SelfUpdateSwap::recover (executable(), testKey());
        EXPECT_EQ (second.result, SelfUpdateSwap::Recovery::nothing) << first.description << "\n" << second.description;

        EXPECT_EQ (buildInPlace(), expectedBuild) << first.description;
        expectUserFilesIntact();
        EXPECT_EQ (parentEntries(), "beside.txt|bin") << first.description;

        std::atomic<bool> cancel { false };
        const auto next = SelfUpdate::install (context(), archive, cancel);
        EXPECT_EQ (next.result, SelfUpdate::InstallOutcome::Result::scriptStarted) << next.reason;
        EXPECT_EQ (buildInPlace(), "new");
        EXPECT_EQ (parentEntries(), "beside.txt|bin");
    }

    juce::File installFolder, temp, archive, zip;
    SelfUpdateSwap::Folders folders;
    std::map<juce::String, juce::String> oldBuild, newBuild, userFiles;
    bool ok = true;
};

class SelfUpdateRemount : public ::testing::TestWithParam<LoopDisk::Kind>
{
protected:
    void SetUp() override { platform::FaultInjection::reset(); }
    void TearDown() override { platform::FaultInjection::reset(); }
};

std::string kindName (const ::testing::TestParamInfo<LoopDisk::Kind>& info)
{
    return info.param == LoopDisk::Kind::ext4 ? "ext4" : "exFAT";
}

/** The hand-over child run on the install, killed once it passed step
    killAt (0: it runs to its end): the steps it passed go to a file, and a
    marker says where it stopped. */
struct HandOverRun
{
    HandOverRun (const DiskInstall& install, const juce::File& root, int killAt)
        : marker (root.getChildFile ("stopped")), stepsFile (root.getChildFile ("steps.txt")),
          child ([&]
          {
              marker.deleteFile();
              stepsFile.deleteFile();
              juce::StringPairArray values;
              values.set ("HUBTEST_INSTALL", install.executable().getFullPathName());
              values.set ("HUBTEST_TEMP", install.temp.getFullPathName());
              values.set ("HUBTEST_MARKER", marker.getFullPathName());
              values.set ("HUBTEST_STARTED", root.getChildFile ("script.txt").getFullPathName());
              values.set ("HUBTEST_STEPS", stepsFile.getFullPathName());
              values.set ("HUBTEST_KILL_AT_STEP", juce::String (killAt));
              return hubtest::SpawnedProcess (hubtest::selfTestArguments ("SelfUpdateHandOverChild.DISABLED_InstallUntilKilled"),
                                              values);
          }())
    {
    }

    /** The steps of a whole run, without the hand-over itself. */
    juce::StringArray steps() const
    {
        auto steps = juce::StringArray::fromLines (stepsFile.loadFileAsString().trimEnd());
        steps.removeString ("self-update: handed over");
        return steps;
    }

    const juce::File marker, stepsFile;
    hubtest::SpawnedProcess child;
};
} // namespace

//==============================================================================
TEST_P (SelfUpdateRemount, KilledAtEveryStepThenPluggedInUnderAnotherDeviceOneWholeBuildStandsAfterTwoStarts)
{
    if (const auto why = LoopDisk::whyUnavailable (GetParam()); why.isNotEmpty())
        GTEST_SKIP() << why;

    hubtest::ScopedFolderRoot root;
    LoopDisk disk (root.getRoot(), GetParam());
    ASSERT_TRUE (disk.isMounted()) << LoopDisk::nameOf (GetParam());
    DiskInstall install (disk.getMountPoint(), root.getRoot());
    ASSERT_TRUE (install.ok);

    juce::StringArray steps;
    std::map<juce::String, int> outcomes;
    for (int run = 0; run == 0 || run <= steps.size(); ++run)
    {
        SCOPED_TRACE ("run " + juce::String (run) + (run > 0 ? ", killed after " + steps[run - 1] : juce::String()));
        ASSERT_TRUE (install.reinstall());

        HandOverRun handOver (install, root.getRoot(), run);
        auto& child = handOver.child;
        const auto& marker = handOver.marker;
        ASSERT_TRUE (child.started());

        if (run == 0)
        {
            // The whole update once, for its steps.
            ASSERT_EQ (child.waitForExit (hubtest::childTimeoutMs), std::optional<int> (0));
            steps = handOver.steps();
            ASSERT_GE (steps.size(), 10);
            ASSERT_TRUE (steps.contains ("self-update: placed QuorvelleHub"));
            continue;
        }

        ASSERT_TRUE (hubtest::waitUntil ([&] { return marker.exists(); }, hubtest::childTimeoutMs));
        child.killAndReap (SIGKILL);

        // A power cut and a reboot: the same disk under another device.
        const auto deviceBefore = LoopDisk::deviceOf (install.installFolder);
        ASSERT_TRUE (disk.plugInElsewhere());
        EXPECT_NE (LoopDisk::deviceOf (install.installFolder), deviceBefore);

        // The program is placed last: from then on the new build stays.
        const auto expected = steps.indexOf ("self-update: placed QuorvelleHub") < run ? "new" : "old";
        install.expectSettledAfterTwoStarts (expected);
        ++outcomes[expected];
    }
    EXPECT_GE (outcomes["old"], 5);
    EXPECT_GE (outcomes["new"], 1);
}

TEST_P (SelfUpdateRemount, InodeNumbersGivenOutAnewAtEveryStepDoNotStopAWholeUpdate)
{
    if (const auto why = LoopDisk::whyUnavailable (GetParam()); why.isNotEmpty())
        GTEST_SKIP() << why;

    hubtest::ScopedFolderRoot root;
    hubtest::InodeCacheLock alone (true);
    LoopDisk disk (root.getRoot(), GetParam(), 64, LoopDisk::CacheLock::heldAloneByTheTest);
    ASSERT_TRUE (disk.isMounted());
    DiskInstall install (disk.getMountPoint(), root.getRoot());
    ASSERT_TRUE (install.ok);

    // On exFAT through FUSE a drop renumbers the files; a busy machine may
    // keep an entry cached through one drop, so drop until it took.
    const auto inodeBefore = platform::FileIdentity::of (install.executable());
    ASSERT_TRUE (LoopDisk::dropInodeCache());
    if (GetParam() == LoopDisk::Kind::exfat)
        ASSERT_TRUE (hubtest::waitUntil ([&]
        {
            if (platform::FileIdentity::of (install.executable()) != inodeBefore)
                return true;
            LoopDisk::dropInodeCache();
            return false;
        }, 30000, 100)) << "the inode numbers were never given out anew";
    int drops = 0;
    platform::FaultInjection::setStepHook ([&] (const juce::String& step)
    {
        if (step.startsWith ("self-update: "))
            drops += LoopDisk::dropInodeCache() ? 1 : 0;
    });
    std::atomic<bool> cancel { false };
    const auto outcome = SelfUpdate::install (install.context(), install.archive, cancel);
    platform::FaultInjection::setStepHook ({});

    EXPECT_GE (drops, 10);
    EXPECT_EQ (outcome.result, SelfUpdate::InstallOutcome::Result::scriptStarted) << outcome.reason;
    EXPECT_EQ (install.buildInPlace(), "new");
    install.expectUserFilesIntact();
    EXPECT_EQ (install.parentEntries(), "beside.txt|bin");
}

INSTANTIATE_TEST_SUITE_P (Disks, SelfUpdateRemount, ::testing::Values (LoopDisk::Kind::ext4, LoopDisk::Kind::exfat), kindName);

//==============================================================================
// The swap journal lost (deleted) or damaged after a kill at every step, on
// this machine's own disk and on exFAT plugged in again under another
// device: the signatures alone tell every file beside the install as the
// new build's or the previous build's, so the first start leaves one whole
// build and none of the update's folders, logs nothing of the Hub's own
// signed files as someone else's, tells only of a damaged journal, and the
// next update goes through.
namespace
{
enum class JournalFate { deleted, damaged };

using LostJournalParam = std::tuple<bool, JournalFate>;   // on exFAT, what became of the journal

std::string lostJournalName (const ::testing::TestParamInfo<LostJournalParam>& info)
{
    return std::string (std::get<0> (info.param) ? "exFAT" : "hostDisk")
           + (std::get<1> (info.param) == JournalFate::deleted ? "_journalDeleted" : "_journalDamaged");
}

class SelfUpdateLostJournal : public ::testing::TestWithParam<LostJournalParam>
{
protected:
    void SetUp() override { platform::FaultInjection::reset(); }
    void TearDown() override { platform::FaultInjection::reset(); }
};
} // namespace

TEST_P (SelfUpdateLostJournal, KilledAtEveryStepThenItsJournalLostTheSignaturesSettleEveryFolderAtTheNextStart)
{
    const auto [onExfat, fate] = GetParam();
    if (onExfat)
        if (const auto why = LoopDisk::whyUnavailable (LoopDisk::Kind::exfat); why.isNotEmpty())
            GTEST_SKIP() << why;

    hubtest::ScopedFolderRoot root;
    std::unique_ptr<LoopDisk> disk;
    if (onExfat)
    {
        disk = std::make_unique<LoopDisk> (root.getRoot(), LoopDisk::Kind::exfat);
        ASSERT_TRUE (disk->isMounted());
    }
    DiskInstall install (onExfat ? disk->getMountPoint() : root.getRoot().getChildFile ("disk"), root.getRoot());
    ASSERT_TRUE (install.ok);
    const auto bad = install.folders.journal.getFileName() + ".bad";

    juce::StringArray steps;
    std::map<juce::String, int> outcomes;
    for (int run = 0; run == 0 || run <= steps.size(); ++run)
    {
        SCOPED_TRACE ("run " + juce::String (run) + (run > 0 ? ", killed after " + steps[run - 1] : juce::String()));
        ASSERT_TRUE (install.reinstall());

        HandOverRun handOver (install, root.getRoot(), run);
        auto& child = handOver.child;
        const auto& marker = handOver.marker;
        ASSERT_TRUE (child.started());

        if (run == 0)
        {
            ASSERT_EQ (child.waitForExit (hubtest::childTimeoutMs), std::optional<int> (0));
            steps = handOver.steps();
            // The previous build's signed library is kept before its signature is.
            ASSERT_TRUE (steps.contains ("self-update: kept lib/helper.so"));
            ASSERT_TRUE (steps.contains ("self-update: placed QuorvelleHub"));
            continue;
        }

        ASSERT_TRUE (hubtest::pumpUntil ([&] { return marker.exists(); }));
        child.killAndReap (SIGKILL);
        if (onExfat)
            ASSERT_TRUE (disk->plugInElsewhere());

        if (fate == JournalFate::deleted)
            install.folders.journal.deleteFile();
        else
            ASSERT_TRUE (writeText (install.folders.journal, "{\"format\": 2, \"phase\": \"swapping\", \"files\": [{\"pa"));

        const hubtest::LogSince logBefore;
        const auto first = SelfUpdateSwap::recover (install.executable(), testKey());
        const auto log = logBefore.text();
        const auto second = SelfUpdateSwap::recover (install.executable(), testKey());
        EXPECT_EQ (second.result, SelfUpdateSwap::Recovery::nothing) << first.description << "\n" << second.description;

        // The program is placed last and decides, as with the journal.
        const auto expected = steps.indexOf ("self-update: placed QuorvelleHub") < run ? "new" : "old";
        EXPECT_EQ (install.buildInPlace(), expected) << first.description;
        ++outcomes[install.buildInPlace()];
        install.expectUserFilesIntact();
        EXPECT_EQ (install.parentEntries(), fate == JournalFate::damaged ? bad + "|beside.txt|bin" : juce::String ("beside.txt|bin"))
            << first.description;
        EXPECT_FALSE (log.contains ("[update] kept ")) << log;
        EXPECT_FALSE (log.contains ("not part of the Hub's build")) << log;
        if (fate == JournalFate::damaged)
            EXPECT_TRUE (first.notice.contains (bad)) << first.notice;
        else
            EXPECT_EQ (first.notice, "") << first.description;

        std::atomic<bool> cancel { false };
        const auto next = SelfUpdate::install (install.context(), install.archive, cancel);
        EXPECT_EQ (next.result, SelfUpdate::InstallOutcome::Result::scriptStarted) << next.reason;
        EXPECT_EQ (install.buildInPlace(), "new");
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_GE (outcomes["old"], 5);
    EXPECT_GE (outcomes["new"], 1);
}

INSTANTIATE_TEST_SUITE_P (Disks, SelfUpdateLostJournal,
                          ::testing::Combine (::testing::Bool(), ::testing::Values (JournalFate::deleted, JournalFate::damaged)),
                          lostJournalName);

//==============================================================================
// The disk turns read-only in the middle of the swap: neither the swap nor
// its undo can go on. The journal stays as it is (never set aside as
// damaged), every start while the disk is read-only says so, and the first
// start once it is writable again puts the previous build back whole.
TEST (SelfUpdateReadOnlyMoment, ASwapThatCannotBeUndoneNowKeepsItsJournalAndIsSettledOnceTheDiskIsWritable)
{
    if (const auto why = LoopDisk::whyUnavailable (LoopDisk::Kind::ext4); why.isNotEmpty())
        GTEST_SKIP() << why;

    hubtest::ScopedFolderRoot root;
    LoopDisk disk (root.getRoot(), LoopDisk::Kind::ext4);
    ASSERT_TRUE (disk.isMounted());
    DiskInstall install (disk.getMountPoint(), root.getRoot());
    ASSERT_TRUE (install.ok);

    bool madeReadOnly = false;
    platform::FaultInjection::setStepHook ([&] (const juce::String& step)
    {
        if (step == "self-update: placed lib/helper.so")
            madeReadOnly = disk.setReadOnly (true);
    });
    std::atomic<bool> cancel { false };
    const auto outcome = SelfUpdate::install (install.context(), install.archive, cancel);
    platform::FaultInjection::setStepHook ({});
    ASSERT_TRUE (madeReadOnly);

    EXPECT_EQ (outcome.result, SelfUpdate::InstallOutcome::Result::manualInstall);
    EXPECT_TRUE (outcome.reason.contains ("the journal stays for the next start")) << outcome.reason;
    const auto bad = install.folders.parent.getChildFile (install.folders.journal.getFileName() + ".bad");
    EXPECT_TRUE (install.folders.journal.existsAsFile());
    EXPECT_FALSE (bad.exists());

    // A start while it is still read-only: nothing can change; the user is told.
    const auto stillReadOnly = SelfUpdateSwap::recover (install.executable(), testKey());
    EXPECT_EQ (stillReadOnly.result, SelfUpdateSwap::Recovery::failed) << stillReadOnly.description;
    EXPECT_TRUE (stillReadOnly.notice.isNotEmpty());
    EXPECT_TRUE (install.folders.journal.existsAsFile());
    EXPECT_FALSE (bad.exists());
    EXPECT_EQ (install.buildInPlace(), "neither");

    ASSERT_TRUE (disk.setReadOnly (false));
    install.expectSettledAfterTwoStarts ("old");
}
