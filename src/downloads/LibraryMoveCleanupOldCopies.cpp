// LibraryMoveCleanup's side of a committed move: which place holds the
// library, and deleting from the old copies what the new ones hold byte for
// byte.

#include "downloads/LibraryMoveCleanup.h"

#include "ownership/DeleteGate.h"
#include "downloads/LibraryMoveManifests.h"
#include "ownership/CopiedTreeRemoval.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/HomePath.h"
#include "services/HubLog.h"

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <unistd.h>

using ownership::DeleteGate;

namespace moveoldcopies
{
using platform::CheckedTreeCopy;
using FileState = CheckedTreeCopy::FileState;
using platform::FileOps;

const char* const category = "install";

/** The largest difference of two modification times that a coarser file
    system (FAT keeps two-second steps) may show for one time. */
constexpr juce::int64 timeStepNanoseconds = 2000000000;

// Gives the absolute gap between two times held as whole seconds plus nanoseconds. For example,
// (10 s, 500 ns) against (8 s, 0 ns) gives 2000000500, which is just over one time step.
juce::int64 nanosecondsBetween (juce::int64 s1, int ns1, juce::int64 s2, int ns2)
{
    const auto d = (s1 - s2) * 1000000000 + (ns1 - ns2);
    return d < 0 ? -d : d;
}

/** True when the regular file's bytes are still those recorded: its size,
    modification and change time unchanged (nothing wrote to it: the change
    time is the kernel's own), or, where the times cannot tell (a remount
    that renders them otherwise, a time set back by hand), its hash. */
bool holdsRecordedBytes (int folderFd, const char* name, const FileState& now, const FileState& recorded,
                         const juce::String& hash)
{
    // A size that differs settles the question at once, with no times read and no hashing.
    if (now.size != recorded.size)
        return false;
    const bool sameMtime = now.mtimeSeconds == recorded.mtimeSeconds && now.mtimeNanoseconds == recorded.mtimeNanoseconds;
    // Size, modification time and change time all equal: the bytes are taken as untouched without
    // reading them.
    if (sameMtime && now.ctimeSeconds == recorded.ctimeSeconds && now.ctimeNanoseconds == recorded.ctimeNanoseconds)
        return true;
    // A modification time that moved by more than two seconds means a real write, so no hash is
    // needed. A smaller gap (recorded 100.4 s, now 100 s: 0.4e9 ≤ 2e9), or an equal mtime with a
    // different ctime, falls through to the hash.
    if (! sameMtime && nanosecondsBetween (now.mtimeSeconds, now.mtimeNanoseconds, recorded.mtimeSeconds,
                                           recorded.mtimeNanoseconds) > timeStepNanoseconds)
        return false;
    // With no recorded hash the times could not vouch for the bytes, so the answer is false.
    return hash.isNotEmpty() && CheckedTreeCopy::hashOfFileAt (folderFd, name) == hash;
}

// Path form, resolved against the working directory. A file that cannot be stat'ed, for instance
// one that is gone, counts as not holding the recorded bytes.
bool holdsRecordedBytes (const juce::File& file, const FileState& recorded, const juce::String& hash)
{
    FileState now;
    const auto path = file.getFullPathName();
    return CheckedTreeCopy::fileStateAt (AT_FDCWD, path.toRawUTF8(), now)
           && holdsRecordedBytes (AT_FDCWD, path.toRawUTF8(), now, recorded, hash);
}

// A link to a folder does not count, so a symlinked library folder is treated like a missing one.
bool isRealFolder (const juce::File& folder)
{
    return folder.isDirectory() && ! folder.isSymbolicLink();
}

// Joined as text with '/', so relativePath may span several folder levels.
juce::File below (const juce::File& folder, const juce::String& relativePath)
{
    return juce::File (folder.getFullPathName() + "/" + relativePath);
}

// A file counts as the Hub's only when the manifest lists a hash and it equals the hash the copy
// recorded. An unlisted file gives an empty hash and so false.
bool isListed (const LibraryMoveManifests& manifests, const juce::String& name, const CheckedTreeCopy::CopiedFile& file)
{
    const auto listed = manifests.listedHash (name, file.relativePath);
    return listed.isNotEmpty() && listed == file.hash;
}

/** The library files of a copied folder that differ at one place. */
int differingAt (const LibraryMoveJournal::CopyRecord& record, const juce::String& name, const juce::File& folder,
                 bool atNewPlace, const LibraryMoveManifests& manifests)
{
    // Only manifest-listed files are counted, so files the user added or changed never make a
    // place differ. Each is checked against its copy's recorded state at the new place and its
    // source's state at the old place.
    int differing = 0;
    for (const auto& file : record.files)
        if (isListed (manifests, name, file)
            && ! holdsRecordedBytes (below (folder, file.relativePath), atNewPlace ? file.copy : file.source, file.hash))
            ++differing;
    return differing;
}

juce::String readLinkText (int folderFd, const char* name)
{
    // readlinkat does not terminate the text. A target that fills the whole buffer may be cut off,
    // so it is returned empty, as is a failed read.
    char buffer[4096];
    const auto n = ::readlinkat (folderFd, name, buffer, sizeof (buffer));
    return n >= 0 && (size_t) n < sizeof (buffer) ? juce::String::fromUTF8 (buffer, (int) n) : juce::String();
}

// Why a file of the old copy stays (grouped per folder for the user).
const char* const added = "added since the move copied the folder";
// noticesFor compares a reason against these three texts to choose its sentence. Any other reason
// comes from CopiedTreeRemoval and gets the generic "items" sentence.
const char* const changed = "changed after the move copied it";
const char* const copyChanged = "its copy in the new place is missing or changed";

// For example, plural (1, "file", "files") gives "1 file" and plural (3, ...) gives "3 files".
juce::String plural (int n, const char* one, const char* many)
{
    return juce::String (n) + " " + (n == 1 ? one : many);
}

/** One sentence per folder and reason. */
juce::StringArray noticesFor (const std::vector<ownership::CopiedTreeRemoval::Kept>& kept, const juce::File& root,
                              const juce::File& newPlace)
{
    // Keyed by the folder part of the path and the reason: "a/b/c.wav" kept as added counts under
    // ("a/b", added). A top-level file has an empty folder and is reported against the root
    // itself. The map also orders the notices by folder, then by reason.
    std::map<std::pair<juce::String, juce::String>, int> counts;   // (relative folder, why) -> files
    for (const auto& k : kept)
    {
        const auto slash = k.relativePath.lastIndexOfChar ('/');
        counts[{ slash < 0 ? juce::String() : k.relativePath.substring (0, slash), k.why }]++;
    }

    auto in = [] (const juce::File& place, const juce::String& relative)
    {
        return platform::HomePath::abbreviateHome ((relative.isEmpty() ? place : below (place, relative)).getFullPathName());
    };

    juce::StringArray notices;
    for (const auto& [key, n] : counts)
    {
        const auto where = in (root, key.first);
        if (key.second == added)
            notices.add ("Kept " + plural (n, "file", "files") + " you added in " + where + ".");
        else if (key.second == changed)
            notices.add ("Kept " + plural (n, "file", "files") + " in " + where
                         + " that changed after the move copied "
                         + (n == 1 ? "it." : "them."));
        else if (key.second == copyChanged)
            notices.add ("Kept " + plural (n, "file", "files") + " in " + where + " whose "
                         + (n == 1 ? "copy" : "copies") + " in " + in (newPlace, key.first)
                         + (n == 1 ? " is missing or changed." : " are missing or changed."));
        else
            notices.add ("Kept " + plural (n, "item", "items") + " in " + where + " (" + key.second + ").");
    }
    return notices;
}
} // namespace moveoldcopies

//==============================================================================
bool LibraryMoveCleanup::holdsNoLibraryFolder (const juce::File& root)
{
    // Checks without following links, so even a dangling link with a library folder's name makes
    // this false.
    for (const auto& name : LibraryMoveJournal::libraryFolderNames())
        if (platform::FileOps::existsWithoutFollowing (moveoldcopies::below (root, name)))
            return false;
    return true;
}

juce::String LibraryMoveCleanup::whyNotFinishable (const LibraryMoveJournal& journal)
{
    // A folder that was not copied was renamed away, so its old place must be empty. Only the
    // first such folder found is reported.
    for (const auto& name : LibraryMoveJournal::libraryFolderNames())
    {
        const auto oldPlace = moveoldcopies::below (journal.oldRoot, name);
        if (! journal.copied.contains (name) && platform::FileOps::existsWithoutFollowing (oldPlace))
            return oldPlace.getFullPathName() + " is still there";
    }
    return {};
}

LibraryMoveCleanup::Finding LibraryMoveCleanup::findLibrary (const LibraryMoveJournal& journal,
                                                             const LibraryMoveManifests& manifests)
{
    using namespace moveoldcopies;
    // The new place is tried first. Every journal folder must be a real folder there, and copied
    // ones must have their listed files match the copy's recorded state. Renamed folders have no
    // copy record and only need to exist. Only the first missing folder is remembered.
    Finding atNew { Place::newPlace };
    for (const auto& name : journal.folders)
    {
        const auto folder = below (journal.newRoot, name);
        if (! isRealFolder (folder))
        {
            if (atNew.missing.isEmpty())
                atNew.missing = folder.getFullPathName();
            continue;
        }
        if (const auto* record = journal.copyOf (name))
            atNew.differing += differingAt (*record, name, folder, true, manifests);
    }
    // The new place fits fully, so the old place is never read.
    if (atNew.missing.isEmpty() && atNew.differing == 0)
        return atNew;

    // The old place can only hold what was copied, never what was renamed away.
    bool oldHoldsAll = journal.copied.size() == journal.folders.size();
    int differingAtOld = 0;
    for (const auto& name : journal.folders)
    {
        if (! oldHoldsAll)
            break;
        const auto folder = below (journal.oldRoot, name);
        const auto* record = journal.copyOf (name);
        if (! isRealFolder (folder) || record == nullptr)
            oldHoldsAll = false;
        else
            differingAtOld += differingAt (*record, name, folder, false, manifests);
    }
    // The old place wins only when every folder was copied, is still a real folder there, and its
    // listed files are unchanged. The Finding still carries the new place's counts so they can be
    // reported.
    if (oldHoldsAll && differingAtOld == 0)
        return { Place::oldPlace, atNew.differing, atNew.missing };   // what the new place lacks, to be said
    // Every folder is at the new place but some listed files differ, and the old place does not
    // qualify: the new place is still the answer, with its differing count.
    if (atNew.missing.isEmpty())
        return atNew;
    return { Place::neither, atNew.differing, atNew.missing };
}

//==============================================================================
LibraryMoveCleanup::Outcome LibraryMoveCleanup::deleteOldCopies (const LibraryMoveJournal& journal,
                                                                 const LibraryMoveManifests& manifests,
                                                                 const LibraryMoveCleanupProgress& progress)
{
    using namespace moveoldcopies;
    using Removal = ownership::CopiedTreeRemoval;
    auto& log = HubLog::getInstance();
    Outcome outcome;

    // The total counts the files and links of every record in journal.copies.
    juce::int64 total = 0, done = 0;
    for (const auto& [name, record] : journal.copies)
        total += (juce::int64) (record.files.size() + record.links.size());
    // The callback hears of progress only on every 256th item and on the last. With 600 items it
    // is called with 0, 256, 512 and 600.
    auto settledOne = [&]
    {
        // Every file counts once; the window hears of every 256th.
        if (progress && (++done % 256 == 0 || done == total))
            progress (done, total);
    };
    if (progress)
        progress (0, total);

    for (const auto& name : journal.copied)
    {
        const auto oldPlace = below (journal.oldRoot, name);
        const auto newPlace = below (journal.newRoot, name);
        const auto* record = journal.copyOf (name);

        // DeleteGate is asked with the old root as the only allowed root. A reason from it, or no
        // copy record, keeps the whole old copy. refused is set and a notice added only when
        // something is actually there.
        if (const auto why = DeleteGate::whyKept ({ oldPlace, { journal.oldRoot }, {}, {} }); why.isNotEmpty() || record == nullptr)
        {
            // Nothing shows what the copy read: the old copy stays whole.
            if (FileOps::existsWithoutFollowing (oldPlace))
            {
                log.write (category, "kept " + oldPlace.getFullPathName() + " (old copy of the library) (not made by the Hub: "
                                         + (why.isNotEmpty() ? why : juce::String ("no record of what the move copied")) + ")");
                outcome.refused = true;
                outcome.notices.add ("Kept the old copy of the library in "
                                     + platform::HomePath::abbreviateHome (oldPlace.getFullPathName()) + ".");
            }
            continue;
        }

        // Indexes the record by relative path so each visited item is looked up once.
        std::map<juce::String, const platform::CheckedTreeCopy::CopiedFile*> files;
        for (const auto& f : record->files)
            files[f.relativePath] = &f;
        std::map<juce::String, juce::String> links;
        for (const auto& l : record->links)
            links[l.relativePath] = l.target;

        // Removal::run walks the old copy beside the new one. The callback returns true to let an
        // item go, and otherwise leaves its reason in why. Every item visited advances the
        // progress count.
        const auto removal = Removal::run (oldPlace, newPlace, [&] (const Removal::Item& item, juce::String& why)
        {
            settledOne();
            // A link goes only when it is recorded, its target is unchanged, and its twin in the
            // new place reads the same target. The order of the checks decides which reason is
            // given.
            if (item.isLink)
            {
                const auto found = links.find (item.relativePath);
                if (found == links.end())
                    why = added;
                else if (item.linkTarget != found->second)
                    why = changed;
                else if (item.twinFolderFd < 0 || readLinkText (item.twinFolderFd, item.name) != found->second)
                    why = copyChanged;
                return why.isEmpty();
            }

            const auto found = files.find (item.relativePath);
            if (found == files.end())
            {
                why = added;
                return false;
            }
            const auto& copied = *found->second;
            // The old file is compared with the source state recorded when the copy read it; a
            // mismatch means it changed since.
            if (! holdsRecordedBytes (item.folderFd, item.name, item.state, copied.source, copied.hash))
            {
                why = changed;
                return false;
            }

            FileState copyNow;
            // A twin that is missing, or that cannot be stat'ed, keeps the old file.
            if (item.twinFolderFd < 0 || ! CheckedTreeCopy::fileStateAt (item.twinFolderFd, item.name, copyNow))
            {
                why = copyChanged;
                return false;
            }
            // The Hub's own bytes (the copy read what the manifest lists) go
            // whatever became of their copy since; the user's only where
            // their copy still holds them.
            if (isListed (manifests, name, copied)
                || holdsRecordedBytes (item.twinFolderFd, item.name, copyNow, copied.copy, copied.hash))
                return true;
            why = copyChanged;
            return false;
        });

        // Each kept file gets its own log line, while the user's notices are grouped per folder by
        // noticesFor.
        for (const auto& kept : removal.kept)
            log.write (category, "kept " + below (oldPlace, kept.relativePath).getFullPathName() + " (" + kept.why + ")");
        for (const auto& mount : removal.mounts)
        {
            // An empty mount path means the old place itself is a mount point.
            const auto folder = mount.isEmpty() ? oldPlace : below (oldPlace, mount);
            log.write (category, "left " + folder.getFullPathName() + " (another file system is mounted there)");
            outcome.notices.add (leftMountNotice (folder));
        }
        for (const auto& failure : removal.failures)
        {
            log.write (category, "could not remove " + failure);
            outcome.notices.add ("Could not remove " + platform::HomePath::abbreviateHome (failure) + ".");
        }
        outcome.notices.addArray (noticesFor (removal.kept, oldPlace, newPlace));
        // Any failure sets failed, which makes finishAtOldPlace keep the journal.
        if (! removal.failures.isEmpty())
            outcome.failed = true;
        // gone means the whole old folder went; absent means nothing was there, so nothing is
        // logged; otherwise only a count of removed files is logged.
        if (removal.gone)
            log.write (category, "deleted " + oldPlace.getFullPathName() + " (old copy of the library)");
        else if (! removal.absent)
            log.write (category, "deleted " + juce::String (removal.removed) + " files of " + oldPlace.getFullPathName()
                                     + " (old copy of the library); the rest stays");
    }
    return outcome;
}

LibraryMoveCleanup::Outcome LibraryMoveCleanup::finishAtOldPlace (const LibraryMoveJournal& journal,
                                                                  LibraryMoveManifests& manifests, bool keepJournal,
                                                                  const LibraryMoveCleanupProgress& progress)
{
    // The journal stays until the old copy is settled: a kill meanwhile
    // leaves it committed, and the next start finishes the work.
    auto outcome = deleteOldCopies (journal, manifests, progress);
    platform::FaultInjection::step ("library move: old copies removed");
    // Runs even after a failure; as its declaration says, it only deletes the folder when it holds
    // nothing but desktop files.
    removeEmptyDefaultLibraryFolder (journal.oldRoot, journal.newRoot);
    // The journal stays committed, so the next start repeats deleteOldCopies.
    if (outcome.failed)
    {
        HubLog::getInstance().write (moveoldcopies::category, "library move: the old copy in " + journal.oldRoot.getFullPathName()
                                                                  + " could not be deleted completely; the next start tries again");
        outcome.notices.add ("The next start tries again; what is left to do is noted in "
                             + platform::HomePath::abbreviateHome (LibraryMoveJournal::getFile().getFullPathName()) + ".");
    }
    // With keepJournal the caller is left to drop the journal itself.
    if (! outcome.failed && ! keepJournal)
        dropJournal (journal, manifests);
    return outcome;
}

void LibraryMoveCleanup::dropJournal (const LibraryMoveJournal& journal, LibraryMoveManifests& manifests)
{
    // Settled first, so that a kill before the manifests stop naming the old
    // place still leaves a journal that says only that is left to do.
    if (journal.state != LibraryMoveJournal::State::settled)
    {
        LibraryMoveJournal settled { LibraryMoveJournal::State::settled, journal.oldRoot, journal.newRoot, journal.folders, journal.copied };
        // A failed write returns before the manifests are touched, leaving the journal as it was
        // for the next start.
        if (! settled.write())
            return;
        platform::FaultInjection::step ("library move: settled");
    }
    // The journal is removed only after the manifests stop naming the old place. If clearing
    // fails, the settled journal stays for the next start to retry.
    if (manifests.clearMovedFrom (journal.oldRoot) && LibraryMoveJournal::remove())
        platform::FaultInjection::step ("library move: journal removed");
}
