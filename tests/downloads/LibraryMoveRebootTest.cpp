// A move killed right after its journal said "committed", then a reboot (the
// disk comes back under other device numbers) and changes in the new place:
// the next start settles on the place that holds the library, points the
// settings and the record there, says what was left, and never calls the
// journal unreadable. Also journals made by hand: one that names a folder
// the Hub never kept the library in deletes nothing, even where that folder
// holds files named and sized like the library's.

#include "LibraryMoveSupport.h"

#include "downloads/LibraryMoveJob.h"
#include "platform/HomePath.h"
#include "services/HubLog.h"
#include "support/LoopDisk.h"
#include "support/SpawnedProcess.h"

#include <csignal>
#include <cstdlib>

using namespace librarymovetest;

namespace
{
juce::String childValue (const char* name)
{
    const auto* v = std::getenv (name);
    return v != nullptr ? juce::String::fromUTF8 (v) : juce::String();
}

void writeText (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (text));
}

juce::File keptJournal() { return LibraryMoveJournal::getFile().getSiblingFile ("library_move.json.bad"); }

/** Moves the library in a child that kills itself right after the commit. */
void moveKilledAtTheCommit (const juce::File& root, const juce::File& newRoot, const juce::File& renameFailsFrom = {})
{
    juce::StringPairArray values;
    values.set ("HUBTEST_ROOT", root.getFullPathName());
    values.set ("HUBTEST_TARGET", newRoot.getFullPathName());
    values.set ("HUBTEST_RENAME_FAILS_FROM", renameFailsFrom.getFullPathName());
    hubtest::SpawnedProcess child (hubtest::selfTestArguments ("LibraryMoveRebootChild.DISABLED_MoveUntilCommitted"), values);
    ASSERT_TRUE (child.started());
    ASSERT_EQ (child.waitForExit (hubtest::childTimeoutMs).value_or (-1), 128 + SIGKILL);
    ASSERT_TRUE (LibraryMoveJournal::getFile().existsAsFile());
}
} // namespace

// Child role: moves the library and kills itself once the move is committed.
TEST (LibraryMoveRebootChild, DISABLED_MoveUntilCommitted)
{
    if (childValue ("HUBTEST_TARGET").isEmpty())
        GTEST_SKIP() << "runs only as a child";
    ::setenv (platform::KnownFolders::rootOverrideVariable, childValue ("HUBTEST_ROOT").toRawUTF8(), 1);
    if (childValue ("HUBTEST_RENAME_FAILS_FROM").isNotEmpty())
        platform::FaultInjection::setRenameFailsFrom (juce::File (childValue ("HUBTEST_RENAME_FAILS_FROM")));
    platform::FaultInjection::setStepHook ([] (const juce::String& step)
    {
        if (step == "library move: committed")
            ::kill (::getpid(), SIGKILL);
    });
    DownloadManager manager (DownloadManager::TokenSource {});
    MoveReports reports;
    ASSERT_EQ (manager.startLibraryMove (juce::File (childValue ("HUBTEST_TARGET")), reports.progressCallback(),
                                         reports.completionCallback()), "");
    reports.waitForCompletion();
    FAIL() << "not killed at the commit";
}

//==============================================================================
TEST (LibraryMoveRebootTest, aCommittedMoveAfterARebootAndChangesInTheNewPlaceSettlesThere)
{
    OtherFileSystemFolder other;
    struct Case { const char* what; bool renamed, manifest; };
    const Case cases[] = {
        { "renamed on the disk, with a manifest", true, true },
        { "renamed on the disk, placed before manifests", true, false },
        { "copied to another file system, with a manifest", false, true },
        { "copied to another file system, placed before manifests", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (! c.renamed && ! other.isUsable())
            continue;
        hubtest::ScopedFolderRoot base;
        hubtest::LoopDisk disk (base.getRoot());
        if (! disk.isMounted())
            GTEST_SKIP() << "no loop device to mount a disk image on (needs root): " << disk.getErrors();
        const auto root = base.getRoot().getChildFile ("disk/root");
        hubtest::ScopedEnvironmentVariable onTheDisk (platform::KnownFolders::rootOverrideVariable, root.getFullPathName());

        const auto oldRoot = defaultLibrary();
        makeLibrary (oldRoot, 256 * 1024);
        writeText (oldRoot.getChildFile ("SamplerInstruments/My Kits/MyKit.spc"), "the user's kit");
        recordLibrary (oldRoot);
        if (c.manifest)
            writeLibraryManifest (oldRoot);
        const auto library = snapshotOf (oldRoot);
        const auto newRoot = c.renamed ? platform::KnownFolders::getProfile().getChildFile ("New Library")
                                       : other.folder.getChildFile (juce::Uuid().toString());

        moveKilledAtTheCommit (root, newRoot);
        const auto device = platform::FileIdentity::of (oldRoot).device;
        ASSERT_TRUE (disk.plugInElsewhere()) << disk.getErrors();
        ASSERT_NE (platform::FileIdentity::of (oldRoot).device, device);

        // Since then, in the new place: the sample player saved a preset and
        // the user changed their kit.
        writeText (newRoot.getChildFile ("SamplerInstruments/Presets/Warm.preset"), "a new preset");
        writeText (newRoot.getChildFile ("SamplerInstruments/My Kits/MyKit.spc"), "the user's kit, changed");

        DownloadManager restarted (DownloadManager::TokenSource {});
        restarted.waitForStartupRecovery();
        const auto notices = restarted.takeStartupNotices().joinIntoString ("\n");
        EXPECT_EQ (restarted.getLibraryFolder(), newRoot);
        EXPECT_EQ (storedLibraryFolder(), newRoot.getFullPathName());
        EXPECT_EQ (recordedFiles ("006")[0], newRoot.getChildFile ("SamplerInstruments").getFullPathName());
        EXPECT_TRUE (restarted.isLibraryInstalled());
        EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
        EXPECT_FALSE (keptJournal().exists()) << keptJournal().loadFileAsString();
        EXPECT_FALSE (notices.contains ("could not be read")) << notices;
        EXPECT_TRUE (notices.contains ("the library is in " + platform::HomePath::abbreviateHome (newRoot.getFullPathName())))
            << notices;

        // The library and the changes are in the new place.
        auto expected = library;
        expected["SamplerInstruments/Presets"] = "folder";
        expected["SamplerInstruments/Presets/Warm.preset"] = snapshotOf (newRoot)["SamplerInstruments/Presets/Warm.preset"];
        expected["SamplerInstruments/My Kits/MyKit.spc"] = snapshotOf (newRoot)["SamplerInstruments/My Kits/MyKit.spc"];
        EXPECT_EQ (snapshotOf (newRoot), expected);
        EXPECT_EQ (newRoot.getChildFile ("SamplerInstruments/My Kits/MyKit.spc").loadFileAsString(), "the user's kit, changed");

        // Of the old place only the user's kit is left where its copy
        // changed since (it is theirs either way); the rest is gone.
        if (c.renamed)
        {
            EXPECT_TRUE (holdsNoLibrary (oldRoot));
        }
        else
        {
            EXPECT_FALSE (oldRoot.getChildFile ("Sibelius").exists());
            EXPECT_EQ (oldRoot.getChildFile ("SamplerInstruments/My Kits/MyKit.spc").loadFileAsString(), "the user's kit");
            EXPECT_EQ (FileOps::listChildren (oldRoot.getChildFile ("SamplerInstruments")),
                       juce::Array<juce::File> { oldRoot.getChildFile ("SamplerInstruments/My Kits") });
            EXPECT_TRUE (notices.contains ("Kept 1 file in " + platform::HomePath::abbreviateHome (
                                               oldRoot.getChildFile ("SamplerInstruments/My Kits").getFullPathName())))
                << notices;
        }
        if (c.manifest)
        {
            EXPECT_NE (libraryManifest().findRoot ("library", newRoot), nullptr);
            EXPECT_EQ (libraryManifest().movedFrom, juce::File());
        }
    }
}

TEST (LibraryMoveRebootTest, aCommittedMoveWhoseNewPlaceLostALibraryFileStaysInTheOldPlace)
{
    // The new place no longer holds the library as placed (a container
    // deleted there), the old one still does: the library stays there, and
    // nothing of either place is deleted.
    OtherFileSystemFolder other;
    if (! other.isUsable())
        GTEST_SKIP() << "no second file system at /dev/shm";
    hubtest::ScopedFolderRoot root;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot, 256 * 1024);
    recordLibrary (oldRoot);
    writeLibraryManifest (oldRoot);
    const auto library = snapshotOf (oldRoot);
    const auto newRoot = other.folder.getChildFile ("New");
    moveKilledAtTheCommit (root.getRoot(), newRoot);
    ASSERT_TRUE (newRoot.getChildFile ("SamplerInstruments/Big.spc").deleteFile());
    const auto leftInNew = snapshotOf (newRoot);

    DownloadManager restarted (DownloadManager::TokenSource {});
    restarted.waitForStartupRecovery();
    const auto notices = restarted.takeStartupNotices().joinIntoString ("\n");
    EXPECT_EQ (restarted.getLibraryFolder(), oldRoot);
    EXPECT_EQ (snapshotOf (oldRoot), library);
    EXPECT_EQ (snapshotOf (newRoot), leftInNew);
    EXPECT_EQ (recordedFiles ("006")[0], oldRoot.getChildFile ("SamplerInstruments").getFullPathName());
    EXPECT_NE (libraryManifest().findRoot ("library", oldRoot), nullptr);
    EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
    EXPECT_FALSE (keptJournal().exists());
    EXPECT_TRUE (notices.contains ("The library stays in " + platform::HomePath::abbreviateHome (oldRoot.getFullPathName())))
        << notices;
}

//==============================================================================
TEST (LibraryMoveRebootTest, aHandMadeJournalNamingAFolderOutsideTheHubsDeletesNothing)
{
    hubtest::ScopedFolderRoot root;
    const auto library = defaultLibrary();
    makeLibrary (library, 4096);
    recordLibrary (library);
    writeLibraryManifest (library);

    // The user's own folder of the same names and sizes, with other bytes,
    // and a journal claiming it was the library's old place, its copy record
    // taken from the real library.
    const auto documents = platform::KnownFolders::getProfile().getChildFile ("Documents");
    makeLibrary (documents, 4096);
    writeBytes (documents.getChildFile ("SamplerInstruments/Strings.spc"), 70000, 99);
    const auto users = snapshotOf (documents);
    const auto before = snapshotOf (library);

    LibraryMoveJournal journal { LibraryMoveJournal::State::committed, documents, library,
                                 { "SamplerInstruments", "Sibelius" }, { "SamplerInstruments", "Sibelius" } };
    journal.recordSources();
    for (const auto& name : journal.folders)
    {
        const auto scratch = root.getRoot().getChildFile ("scratch-" + name);
        ASSERT_TRUE (scratch.createDirectory());
        auto copy = platform::CheckedTreeCopy::copy (library.getChildFile (name), scratch, nullptr, {});
        ASSERT_TRUE (copy.outcome) << copy.outcome.error;
        journal.copies[name] = { copy.files, copy.links, copy.mounts };
        journal.created[name] = platform::FileIdentity::of (library.getChildFile (name));
    }
    ASSERT_TRUE (journal.write());

    DownloadManager restarted (DownloadManager::TokenSource {});
    restarted.waitForStartupRecovery();
    const auto notices = restarted.takeStartupNotices().joinIntoString ("\n");
    EXPECT_EQ (snapshotOf (documents), users);
    EXPECT_EQ (snapshotOf (library), before);
    EXPECT_EQ (restarted.getLibraryFolder(), library);
    EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
    EXPECT_TRUE (keptJournal().existsAsFile()) << "kept for a person to look at";
    EXPECT_FALSE (notices.contains ("could not be read")) << notices;
    EXPECT_TRUE (notices.contains (platform::HomePath::abbreviateHome (documents.getFullPathName()))) << notices;
    EXPECT_TRUE (HubLog::getInstance().getRecentText().contains ("is not a place the Hub knows the library in"));
}

TEST (LibraryMoveRebootTest, aJournalThatCannotBeReadIsKeptAndSaidSo)
{
    hubtest::ScopedFolderRoot root;
    const auto library = defaultLibrary();
    makeLibrary (library, 4096);
    const auto before = snapshotOf (library);
    writeText (LibraryMoveJournal::getFile(), R"({"format":1e300,"state":"committed"})");

    DownloadManager restarted (DownloadManager::TokenSource {});
    restarted.waitForStartupRecovery();
    const auto notices = restarted.takeStartupNotices().joinIntoString ("\n");
    EXPECT_EQ (snapshotOf (library), before);
    EXPECT_TRUE (keptJournal().existsAsFile());
    EXPECT_TRUE (notices.contains ("could not be read. It was kept as")) << notices;
}
