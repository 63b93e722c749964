// Removal by a manifest through opened folders, on real files: only what
// is listed and unchanged goes; what the user added, a changed file, a
// bind mount of the same disk and a link stay and are counted. A folder
// swapped for a link while the removal runs (at a chosen step) makes that
// step fail and never leads it elsewhere.

#include "platform/ContentHash.h"
#include "platform/FaultInjection.h"
#include "platform/FileIdentity.h"
#include "platform/FileOps.h"
#include "platform/FolderCursor.h"
#include "platform/MountPoints.h"
#include "ownership/OwnedTreeRemoval.h"
#include "support/BindMount.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using ownership::OwnedTreeRemoval;
using ownership::PlacedManifest;

namespace
{
struct ScopedStepHook
{
    // Installs the hook for this scope, and the destructor clears it so later tests run without
    // it.
    explicit ScopedStepHook (std::function<void (const juce::String&)> hook) { platform::FaultInjection::setStepHook (std::move (hook)); }
    ~ScopedStepHook() { platform::FaultInjection::setStepHook ({}); }
};

/** A placed tree below root: the files are written, then listed with their
    size, time and hash (as an install records them), recorded 3 s after. */
OwnedTreeRemoval::Request placeTree (const juce::File& root, const juce::StringArray& files, const juce::StringArray& folders)
{
    OwnedTreeRemoval::Request request;
    request.root = root;
    request.folders = folders;
    for (const auto& path : files)
    {
        const juce::File file (root.getFullPathName() + "/" + path);
        EXPECT_TRUE (file.getParentDirectory().createDirectory());
        EXPECT_TRUE (file.replaceWithText ("placed " + path));
        struct stat st {};
        ::lstat (file.getFullPathName().toRawUTF8(), &st);
        // An entry is the path, the size, the modification time in seconds and nanoseconds, and
        // the content hash.
        request.files.push_back ({ path, (juce::int64) st.st_size, { (juce::int64) st.st_mtim.tv_sec, (int) st.st_mtim.tv_nsec },
                                   platform::ContentHash::ofFile (file) });
    }
    // Taken after every file is written, so each listed time is no later than the recording time.
    request.recordedAt = platform::FileTime::now();
    return request;
}

const juce::StringArray bundleFiles { "Tallowmere.vst3/Contents/Resources/moduleinfo.json",
                                      "Tallowmere.vst3/Contents/x86_64-win/Tallowmere.vst3",
                                      "Tallowmere.vst3/desktop.ini" };
// Every folder of the bundle is listed, so a fully removed bundle leaves no folder behind.
const juce::StringArray bundleFolders { "Tallowmere.vst3", "Tallowmere.vst3/Contents", "Tallowmere.vst3/Contents/Resources",
                                        "Tallowmere.vst3/Contents/x86_64-win" };
} // namespace

TEST (OwnedTreeRemoval, RemovesWhatItListsAndKeepsAndCountsEverythingElse)
{
    hubtest::ScopedFolderRoot root;
    const auto library = root.getRoot().getChildFile ("Music/Quorvelle");
    const auto request = placeTree (library,
                                    { "SamplerInstruments/Brass.spc", "SamplerInstruments/Percussion/Timpani.spc",
                                      "SamplerInstruments/Strings.spc", "SamplerInstruments/Gone.spc" },
                                    { "SamplerInstruments", "SamplerInstruments/Percussion" });
    const auto instruments = library.getChildFile ("SamplerInstruments");
    // Deleted before the removal runs, so it is counted as absent rather than removed.
    ASSERT_TRUE (instruments.getChildFile ("Gone.spc").deleteFile());
    // The user's own: presets, a kit folder, a changed library file.
    ASSERT_TRUE (instruments.getChildFile ("My Lead.qpreset").replaceWithText ("the user's preset"));
    ASSERT_TRUE (instruments.getChildFile ("My Kits/MyKit.spc").create());
    ASSERT_TRUE (instruments.getChildFile ("Strings.spc").replaceWithText ("the user's own strings, edited"));

    const auto outcome = OwnedTreeRemoval::remove (request);
    // Only Brass and Timpani are removed: Gone is absent and Strings has changed.
    EXPECT_EQ (outcome.removedFiles, 2);
    EXPECT_EQ (outcome.absent, 1);
    EXPECT_EQ (outcome.changed, juce::StringArray { "SamplerInstruments/Strings.spc" });
    // SamplerInstruments stays, because the user's items remain in it.
    EXPECT_EQ (outcome.removedFolders, 1) << "Percussion, left empty";
    ASSERT_EQ (outcome.added.count ("SamplerInstruments"), 1u);
    // The pair counts one unlisted file and one unlisted folder; the kit file inside My Kits is
    // not part of it.
    EXPECT_EQ (outcome.added.at ("SamplerInstruments"), std::make_pair (1, 1)) << "a preset and a folder";
    EXPECT_TRUE (outcome.failures.isEmpty()) << outcome.failures.joinIntoString ("; ");
    // False because one listed file was absent and another had changed.
    EXPECT_FALSE (outcome.removedAllListed());

    EXPECT_FALSE (instruments.getChildFile ("Brass.spc").exists());
    EXPECT_FALSE (instruments.getChildFile ("Percussion").exists());
    EXPECT_EQ (instruments.getChildFile ("My Lead.qpreset").loadFileAsString(), "the user's preset");
    EXPECT_TRUE (instruments.getChildFile ("My Kits/MyKit.spc").existsAsFile());
    EXPECT_EQ (instruments.getChildFile ("Strings.spc").loadFileAsString(), "the user's own strings, edited");
}

TEST (OwnedTreeRemoval, LeavesABindMountOfTheSameDiskWholeAndSaysSo)
{
    hubtest::ScopedFolderRoot root;
    const auto library = root.getRoot().getChildFile ("Music/Quorvelle");
    const auto request = placeTree (library, { "SamplerInstruments/Brass.spc", "SamplerInstruments/Presets/Warm.preset" },
                                    { "SamplerInstruments", "SamplerInstruments/Presets" });
    const auto samples = root.getRoot().getChildFile ("Home/Samples");
    ASSERT_TRUE (samples.getChildFile ("kick.wav").create() && samples.getChildFile ("kick.wav").replaceWithText ("kick"));

    // One mount the user made inside the library, one over a folder the Hub listed.
    hubtest::BindMount inside (samples, library.getChildFile ("SamplerInstruments/My Samples"));
    ASSERT_TRUE (inside.isMounted()) << inside.getErrors();
    // The mount point itself is a mount root; its parent, on the test's own disk, is not.
    EXPECT_TRUE (platform::MountPoints::isMountRoot (library.getChildFile ("SamplerInstruments/My Samples")));
    EXPECT_FALSE (platform::MountPoints::isMountRoot (library.getChildFile ("SamplerInstruments")));
    const auto presets = library.getChildFile ("SamplerInstruments/Presets");
    // Mounted over a listed folder, it hides the placed Warm.preset below the mount.
    hubtest::BindMount over (samples, presets);
    ASSERT_TRUE (over.isMounted()) << over.getErrors();

    const auto outcome = OwnedTreeRemoval::remove (request);
    // Both mounts show the same Samples folder, and its kick.wav stays untouched through both.
    EXPECT_EQ (outcome.removedFiles, 1) << "Brass.spc; Warm.preset is hidden under the mount";
    EXPECT_TRUE (outcome.mounts.contains ("SamplerInstruments/My Samples")) << outcome.mounts.joinIntoString (", ");
    EXPECT_TRUE (outcome.mounts.contains ("SamplerInstruments/Presets")) << outcome.mounts.joinIntoString (", ");
    EXPECT_EQ (samples.getChildFile ("kick.wav").loadFileAsString(), "kick");
    // The listed folder stays, because it still holds the two mount points.
    EXPECT_TRUE (library.getChildFile ("SamplerInstruments").isDirectory());

    ASSERT_TRUE (over.unmount());
    // After unmounting, the hidden file is back, because the removal never went below the mount.
    EXPECT_TRUE (presets.getChildFile ("Warm.preset").existsAsFile()) << "what the mount hid was never reached";
}

TEST (OwnedTreeRemoval, AFolderSwappedForALinkMidWayMakesThatStepFailAndNeverActsElsewhere)
{
    hubtest::ScopedFolderRoot root;
    const auto vst3 = root.getRoot().getChildFile ("VST3");
    const auto documents = root.getRoot().getChildFile ("Home/Documents");
    auto request = placeTree (vst3, bundleFiles, bundleFolders);

    // The user's own bundle of the same name and the same bytes, elsewhere.
    for (const auto& path : bundleFiles)
    {
        // Same paths and same bytes as the placed bundle, but under Documents, outside the
        // removal's root.
        const juce::File mine (documents.getFullPathName() + "/" + path);
        ASSERT_TRUE (mine.getParentDirectory().createDirectory());
        ASSERT_TRUE (mine.replaceWithText ("placed " + path));
    }
    // Each listed file of the user's copy carries the very entry recorded.
    for (const auto& entry : request.files)
    {
        // UTIME_OMIT leaves the access time alone and sets the modification time to the recorded
        // one, so size, time and hash all match an entry.
        const struct timespec times[2] = { { 0, UTIME_OMIT }, { (time_t) entry.modified.seconds, (long) entry.modified.nanos } };
        ::utimensat (AT_FDCWD, (documents.getFullPathName() + "/" + entry.path).toRawUTF8(), times, 0);
    }

    struct Swap { const char* what; int atStep; juce::String folder; int removed; };
    const Swap swaps[] = {
        // The walk refuses the link: the Hub's file in the folder moved away stays too.
        { "a folder below, before the walk enters it", 1, "Tallowmere.vst3/Contents/x86_64-win", 2 },
        // The walk holds the folders it opened: it goes on in the bundle moved away.
        { "the bundle itself, after the walk entered it", 1, "Tallowmere.vst3", 3 },
    };
    for (const auto& swap : swaps)
    {
        SCOPED_TRACE (swap.what);
        // Each pass starts from a freshly placed tree and an empty moved-away path, so the rename
        // in the hook can succeed.
        platform::FileOps::deleteTree (vst3);
        request = placeTree (vst3, bundleFiles, bundleFolders);
        const juce::File swapped (vst3.getFullPathName() + "/" + swap.folder);
        const juce::File target (documents.getFullPathName() + "/" + swap.folder);
        const auto movedAway = root.getRoot().getChildFile ("moved-away");
        platform::FileOps::deleteTree (movedAway);

        // Counts the listed-file removals in this pass only; the hook compares it with the case's
        // chosen step.
        int steps = 0;
        ScopedStepHook hook ([&] (const juce::String& step)
        {
            if (step == "removed listed file" && ++steps == swap.atStep)
            {
                EXPECT_TRUE (platform::FileOps::renameFile (swapped, movedAway).ok);
                // The folder is renamed away and a link to the user's copy takes its place under
                // the same name.
                EXPECT_TRUE (target.createSymbolicLink (swapped, true));
            }
        });
        const auto outcome = OwnedTreeRemoval::remove (request);

        EXPECT_EQ (outcome.removedFiles, swap.removed);
        // The swapped folder is reported as a link in both cases.
        EXPECT_EQ (outcome.links, juce::StringArray { swap.folder });
        for (const auto& path : bundleFiles)
            EXPECT_TRUE (juce::File (documents.getFullPathName() + "/" + path).existsAsFile())
                << "the user's " << path << " stays";
        // The link is neither followed nor removed; only the user's files are checked beyond it.
        EXPECT_TRUE (swapped.isSymbolicLink()) << "the link itself is not followed, and not removed either";
        EXPECT_FALSE (outcome.removedAllListed());
    }
}

TEST (OwnedTreeRemoval, ARootThatIsALinkOrNotTheFolderJudgedIsNotTouched)
{
    hubtest::ScopedFolderRoot root;
    const auto real = root.getRoot().getChildFile ("Real VST3");
    auto request = placeTree (real, bundleFiles, bundleFolders);
    // Identity of the real folder, used below as the identity the removal must find at its root.
    const auto judged = platform::FileIdentity::of (real);

    const auto link = root.getRoot().getChildFile ("VST3");
    ASSERT_TRUE (real.createSymbolicLink (link, true));
    request.root = link;
    // Here the root itself is a link, so nothing is removed.
    const auto viaLink = OwnedTreeRemoval::remove (request);
    EXPECT_TRUE (viaLink.rootProblem.isNotEmpty());
    EXPECT_EQ (viaLink.removedFiles, 0);

    const auto other = root.getRoot().getChildFile ("Other");
    ASSERT_TRUE (other.createDirectory());
    request.root = other;
    request.rootDevice = judged.device;
    request.rootInode = judged.inode;
    // A real folder, but its device and inode differ from the recorded ones, so it is refused.
    EXPECT_TRUE (OwnedTreeRemoval::remove (request).rootProblem.isNotEmpty());

    request.root = real;
    // The path and the recorded identity now agree, so every listed file and folder goes.
    const auto removed = OwnedTreeRemoval::remove (request);
    EXPECT_TRUE (removed.removedAllListed());
    EXPECT_EQ (removed.removedFiles, bundleFiles.size());
    EXPECT_EQ (removed.removedFolders, bundleFolders.size());
    // The root is not in the folder list, so it stays, empty.
    EXPECT_EQ (platform::FileOps::listChildren (real).size(), 0);
}

TEST (FolderCursor, OpensEachFolderOnceInWalkingOrderAndRefusesLinksAndMounts)
{
    hubtest::ScopedFolderRoot root;
    const auto base = root.getRoot().getChildFile ("base");
    ASSERT_TRUE (base.getChildFile ("a/b").createDirectory());
    ASSERT_TRUE (root.getRoot().getChildFile ("elsewhere").createDirectory());
    ASSERT_TRUE (root.getRoot().getChildFile ("elsewhere").createSymbolicLink (base.getChildFile ("a/link"), true));
    hubtest::BindMount bind (root.getRoot().getChildFile ("elsewhere"), base.getChildFile ("a/mounted"));
    ASSERT_TRUE (bind.isMounted()) << bind.getErrors();

    platform::FolderCursor cursor;
    // open takes paths relative to this root and returns a descriptor, or -1 with the reason kept
    // in getProblem.
    ASSERT_TRUE (cursor.openRoot (base));
    EXPECT_GE (cursor.open ("a/b"), 0);
    EXPECT_EQ (cursor.open ("a/link"), -1);
    EXPECT_EQ (cursor.getProblem(), platform::FolderCursor::Problem::link);
    EXPECT_EQ (cursor.open ("a/mounted/x"), -1);
    EXPECT_EQ (cursor.getProblem(), platform::FolderCursor::Problem::mount);
    // The problem path names the mount point met on the way, not the deeper path asked for.
    EXPECT_EQ (cursor.getProblemPath(), "a/mounted");
    EXPECT_EQ (cursor.open ("a/none"), -1);
    EXPECT_EQ (cursor.getProblem(), platform::FolderCursor::Problem::absent);

    juce::StringArray made;
    // With create set, each missing folder is made and recorded, outer first.
    EXPECT_GE (cursor.open ("a/new/deeper", true, &made), 0);
    EXPECT_EQ (made, (juce::StringArray { "a/new", "a/new/deeper" }));
    EXPECT_TRUE (base.getChildFile ("a/new/deeper").isDirectory());
    // Creation is refused at the link, and nothing appears in the folder it points to.
    EXPECT_EQ (cursor.open ("a/link/x", true), -1) << "never created through a link";
    EXPECT_FALSE (root.getRoot().getChildFile ("elsewhere/x").exists());
}
