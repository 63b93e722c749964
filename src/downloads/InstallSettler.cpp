#include "downloads/InstallSettler.h"

#include "downloads/InstalledManifest.h"
#include "downloads/InstalledRecord.h"
#include "platform/ContentHash.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/FolderCursor.h"
#include "platform/ParallelUnlink.h"
#include "ownership/KeptName.h"
#include "ownership/OwnedTreeRemoval.h"
#include "ownership/PlacedFileCheck.h"
#include "ownership/RootPresence.h"

#include <cerrno>
#include <map>
#include <optional>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace installsettler_detail
{
using platform::FolderCursor;
using ownership::PlacedFileCheck;
using Verdict = ownership::PlacedFileCheck::Verdict;

juce::File settledPath (const juce::File& root, const juce::String& relative)
{
    return relative.isEmpty() ? root : juce::File (root.getFullPathName() + "/" + relative);
}

bool exists (int fd, const juce::String& name, struct stat& st)
{
    return ::fstatat (fd, name.toRawUTF8(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool exists (int fd, const juce::String& name)
{
    struct stat st {};
    return exists (fd, name, st);
}

/** Renames what is at name (in the open folder) to the first free visible
    name made from original; the visible name, or empty when it failed. */
juce::String keepVisible (int fd, const juce::String& name, const juce::String& original)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto kept = ownership::KeptName::findFreeAt (fd, original);
        if (kept.isEmpty())
            return {};
        const auto renamed = platform::FileOps::renameNoReplace (fd, name, fd, kept);
        if (renamed)
            return kept;
        if (renamed.errorCode != EEXIST)
            return {};
    }
    return {};
}

juce::String reason (int err)
{
    return juce::String (std::strerror (err));
}

/** Opens the folder the plan placed in; false when it cannot be reached.
    With anything to settle there, that is a failure (the journal stays):
    a folder that is not there is a drive that is missing, never "done". */
bool openPlaced (const InstallPlan::Root& root, FolderCursor& cursor, RemovalNotes& notes, bool anythingToSettle)
{
    if (root.open (cursor))
        return true;
    if (anythingToSettle)
    {
        const auto presence = ownership::RootPresence::of (root.actingFolder(), root.mountPoint);
        notes.couldNotRemove (root.folder, presence.isMissing() ? presence.describe() : cursor.describeProblem());
    }
    return false;
}

/** The copies the Hub kept under a visible name, per root (relative paths):
    the product's manifest names them, so they are said as the Hub's, never
    as files the user added, and never taken for them. */
struct KeptCopies
{
    std::map<size_t, juce::StringArray> byRoot;

    void add (size_t root, const juce::String& folder, const juce::String& kept)
    {
        byRoot[root].add (folder.isEmpty() ? kept : folder + "/" + kept);
    }

    void note (const InstallPlan& plan) const
    {
        for (const auto& [r, paths] : byRoot)
            InstalledManifest::noteKept (plan.product, InstallFolders::kindName (plan.roots[r].kind), plan.roots[r].folder,
                                         plan.roots[r].actingFolder(), paths);
    }
};

/** Counts settled entries for the progress callback: each one as it is
    settled (the receiver passes on only the latest). */
struct Counter
{
    const InstallSettler::Progress& progress;
    juce::int64 total = 0, done = 0;

    void tick (juce::int64 n = 1)
    {
        done += n;
        if (progress && n > 0)
            progress (done, total);
    }
};

/** Counts one entry once its settling is over, however the loop's body is left. */
struct SettledOnExit
{
    Counter& counter;
    ~SettledOnExit() { counter.tick(); }
};

/** Removes the whole item k of a root by its entries (it may hold what the
    user added since: that stays, and is said). True when nothing of it is
    left. */
bool removeWhole (const InstallPlan::Root& root, const InstallPlan::Root::Members& members, size_t k, const juce::File& base,
                  const juce::String& under, RemovalNotes& notes, bool sayWhatStays)
{
    const auto& whole = root.wholes[k];
    ownership::OwnedTreeRemoval::Request request;
    request.root = base;
    request.rootLink = root.resolved != juce::File() ? platform::FolderCursor::RootLink::refused
                                                     : platform::FolderCursor::RootLink::resolved;
    request.recordedAt = root.recordedAt;
    const auto prefix = whole.path + "/";
    for (const auto n : members.files[k])
        if (const auto& f = root.files[n]; f.entry.path == whole.path || f.entry.path.startsWith (prefix))
        {
            auto e = f.entry;
            e.path = under + e.path.substring (whole.path.length());
            request.files.push_back (e);
        }
    if (whole.isFolder)
    {
        request.folders.add (under);
        for (const auto i : members.folders[k])
            if (const auto& folder = root.folders[(int) i]; folder.startsWith (prefix))
                request.folders.add (under + folder.substring (whole.path.length()));
    }
    const auto outcome = ownership::OwnedTreeRemoval::remove (request);
    if (sayWhatStays)
        notes.add (base, outcome);
    return outcome.removedAllListed();
}
} // namespace installsettler_detail

bool InstallSettler::undo (const InstallPlan& plan, RemovalNotes& notes, const Progress& progress, juce::int64* reached)
{
    using namespace installsettler_detail;
    Counter counter { progress, (juce::int64) plan.countFiles() };
    const auto failuresBefore = notes.failures.size();
    juce::int64 placedFound = 0;
    KeptCopies keptCopies;

    for (size_t r = 0; r < plan.roots.size(); ++r)
    {
        const auto& root = plan.roots[r];
        FolderCursor cursor;
        if (! openPlaced (root, cursor, notes, ! root.files.empty() || ! root.wholes.empty()))
        {
            counter.tick ((juce::int64) root.files.size());
            continue;
        }

        // Files placed one by one, in walking order.
        const auto members = root.membersOfWholes();
        const auto wholeOfFile = root.wholeOfFiles();
        for (size_t n = 0; n < root.files.size(); ++n)
        {
            const auto& file = root.files[n];
            if (wholeOfFile[n] >= 0)
                continue;   // counted with its whole item
            const SettledOnExit settled { counter };
            juce::String folder, name;
            FolderCursor::split (file.entry.path, folder, name);
            const int fd = cursor.open (folder);
            if (fd < 0)
                continue;   // never made: nothing was placed there
            const auto target = settledPath (root.folder, file.entry.path);

            const auto staging = InstallPlan::stagingName (plan.tag, n);
            struct stat st {};
            if (exists (fd, staging, st) && S_ISREG (st.st_mode) && ::unlinkat (fd, staging.toRawUTF8(), 0) != 0)
                notes.couldNotRemove (target.getSiblingFile (staging), reason (errno));

            const auto aside = InstallPlan::asideName (plan.tag, n);
            if (exists (fd, aside))
            {
                ++placedFound;
                // The target, if any, is the new one: it goes (or, changed
                // since, is kept visibly), and the old one comes back.
                if (exists (fd, name))
                {
                    if (PlacedFileCheck::check (fd, name.toRawUTF8(), file.entry, root.recordedAt) == Verdict::matches)
                    {
                        if (::unlinkat (fd, name.toRawUTF8(), 0) != 0)
                        {
                            notes.couldNotRemove (target, reason (errno));
                            continue;
                        }
                    }
                    else if (const auto kept = keepVisible (fd, name, name); kept.isNotEmpty())
                    {
                        notes.keptAs (target, kept, true);
                        keptCopies.add (r, folder, kept);
                    }
                    else
                    {
                        notes.couldNotRemove (target, "it could not be renamed out of the way");
                        continue;
                    }
                }
                if (const auto back = platform::FileOps::renameNoReplace (fd, aside, fd, name); ! back)
                    notes.couldNotRemove (target, "the earlier version's file could not be put back (" + reason (back.errorCode) + ")");
                platform::FaultInjection::step ("put back");
            }
            else if (file.old == InstallPlan::Old::none && exists (fd, name)
                     && PlacedFileCheck::check (fd, name.toRawUTF8(), file.entry, root.recordedAt) == Verdict::matches)
            {
                ++placedFound;
                // Placed where nothing stood: it goes.
                if (::unlinkat (fd, name.toRawUTF8(), 0) != 0)
                    notes.couldNotRemove (target, reason (errno));
                platform::FaultInjection::step ("put back");
            }
        }

        // Whole items: a staged copy goes; the placed item goes by its
        // entries; what it replaced comes back.
        for (size_t k = 0; k < root.wholes.size(); ++k)
        {
            const auto& whole = root.wholes[k];
            const auto target = settledPath (root.folder, whole.path);
            const auto staging = InstallPlan::wholeStagingName (plan.tag, k);
            if (exists (cursor.rootFd(), staging))
            {
                // Its hidden, tagged name is the Hub's own: a copy cut short.
                const auto deletion = platform::FileOps::deleteTreeOf (settledPath (root.actingFolder(), staging), 0, 0);
                for (const auto& mount : deletion.leftMounts)
                    notes.left (juce::File (mount), "another file system is mounted there");
                if (! deletion.gone && deletion.leftMounts.isEmpty())
                    notes.couldNotRemove (settledPath (root.folder, staging), "a copy cut short could not be deleted");
            }

            const auto aside = InstallPlan::wholeAsideName (plan.tag, k);
            const bool hasAside = whole.hadOther && exists (cursor.rootFd(), aside);
            const auto memberFiles = (juce::int64) members.files[k].size();
            if (hasAside || (! whole.hadOther && exists (cursor.rootFd(), whole.path)))
                placedFound += memberFiles;
            if (exists (cursor.rootFd(), whole.path) && (! whole.hadOther || hasAside))
            {
                cursor.reset();
                const bool gone = removeWhole (root, members, k, root.actingFolder(), whole.path, notes, ! hasAside);
                if (! gone && hasAside)
                {
                    // What the user put in it since stays, under a visible name.
                    if (const auto kept = keepVisible (cursor.rootFd(), whole.path, whole.path); kept.isNotEmpty())
                        notes.keptAs (target, kept, true);
                    else
                        notes.couldNotRemove (target, "it could not be renamed out of the way");
                }
            }
            if (hasAside && ! exists (cursor.rootFd(), whole.path))
                if (const auto back = platform::FileOps::renameNoReplace (cursor.rootFd(), aside, cursor.rootFd(), whole.path); ! back)
                    notes.couldNotRemove (target, "what stood there before could not be put back (" + reason (back.errorCode) + ")");
            platform::FaultInjection::step ("put back");
            counter.tick (memberFiles);
        }

        // Folders this install made for its files, when left empty.
        cursor.reset();
        for (int i = root.create.size(); --i >= 0;)
        {
            juce::String parent, name;
            FolderCursor::split (root.create[i], parent, name);
            const int fd = cursor.open (parent);
            if (fd >= 0)
                ::unlinkat (fd, name.toRawUTF8(), AT_REMOVEDIR);
        }
    }
    if (reached != nullptr)
        *reached = placedFound;
    keptCopies.note (plan);
    return notes.failures.size() == failuresBefore;
}

bool InstallSettler::record (const InstallPlan& plan, juce::String& whyNot)
{
    InstalledRecord::Hold hold;
    auto manifest = plan.manifest();
    // Copies kept under a visible name by earlier versions stay the Hub's.
    if (ownership::PlacedManifest previous; InstalledManifest::load (plan.product, previous) == InstalledManifest::Read::ok)
        for (auto& root : manifest.roots)
            if (const auto* before = previous.findRoot (root.kind, root.folder))
                root.kept = before->kept;
    if (! InstalledManifest::save (manifest))
    {
        whyNot = "Could not write the list of files of " + plan.product + " (" + InstalledManifest::getFile (plan.product).getFullPathName()
                 + "). Check you have enough free disk space.";
        return false;
    }

    // A patch's files are the library's now too.
    for (const auto& id : plan.gainers)
    {
        ownership::PlacedManifest other;
        if (InstalledManifest::load (id, other) != InstalledManifest::Read::ok)
            continue;
        bool changed = false;
        for (const auto& root : plan.roots)
        {
            auto* theirs = other.findRoot (InstalledManifest::libraryKind, root.folder);
            if (root.kind != InstallFolders::Kind::library || theirs == nullptr || root.files.empty())
                continue;
            // What the patch replaced is theirs still, with the new bytes;
            // what it added is the patch's own. Their list is sorted: one
            // search per file of the patch.
            for (const auto& f : root.files)
                if (auto* e = theirs->find (f.entry.path))
                {
                    *e = f.entry;
                    changed = true;
                }
            if (root.recordedAt.nanosUntil (theirs->recordedAt) > 0)
                theirs->recordedAt = root.recordedAt;
        }
        if (changed && ! InstalledManifest::save (other))
        {
            whyNot = "Could not write the list of files of " + id + " (" + InstalledManifest::getFile (id).getFullPathName()
                     + "). Check you have enough free disk space.";
            return false;
        }
    }

    platform::FaultInjection::step ("recording");
    // A write reported as failed that still reached the file counts as written.
    if (! InstalledRecord::recordInstall (plan.product, plan.version, plan.recordPaths, plan.installedAt, plan.recordRemoved)
        && InstalledRecord::getInstalledAt (plan.product) != plan.installedAt)
    {
        whyNot = "Could not write the list of installed products (" + InstalledRecord::getFile().getFullPathName()
                 + "). Check you have enough free disk space.";
        return false;
    }
    platform::FaultInjection::step ("recorded");
    return true;
}

bool InstallSettler::deleteNow (const Deletions& deletions, RemovalNotes& notes)
{
    using namespace installsettler_detail;
    bool all = true;
    for (const auto& [root, paths] : deletions.byRoot)
        for (const auto& failure : platform::ParallelUnlink::removeFiles (root, paths, platform::FolderCursor::RootLink::resolved))
        {
            notes.couldNotRemove (settledPath (root, failure.path), failure.reason);
            all = false;
        }
    return all;
}

bool InstallSettler::drop (const InstallPlan& plan, RemovalNotes& notes, const Progress& progress, Deletions* later)
{
    using namespace installsettler_detail;
    Counter counter { progress, 0 };
    for (const auto& root : plan.roots)
        counter.total += (juce::int64) (root.files.size() + root.drops.size());
    const auto failuresBefore = notes.failures.size();

    std::set<juce::String> listedByOthers;
    bool othersRead = false;
    std::optional<std::map<juce::String, InstalledManifest::Listing>> othersListed;
    Deletions deletions;
    KeptCopies keptCopies;

    for (size_t r = 0; r < plan.roots.size(); ++r)
    {
        const auto& root = plan.roots[r];
        std::vector<juce::String> asideGoing;
        FolderCursor cursor;
        if (! root.open (cursor))
        {
            counter.tick ((juce::int64) (root.files.size() + root.drops.size()));
            // A folder the new version places nothing in (it went elsewhere)
            // on a drive that is gone: what the old one left there stays, said.
            const auto presence = ownership::RootPresence::of (root.actingFolder(), root.mountPoint);
            if (root.files.empty() && root.wholes.empty() && presence.isMissing())
                notes.note ("Left what the earlier version placed " + presence.locate() + ".");
            else
                notes.couldNotRemove (root.folder, presence.isMissing() ? presence.describe() : cursor.describeProblem());
            continue;
        }

        // What was set aside.
        const auto wholeOfFile = root.wholeOfFiles();
        for (size_t n = 0; n < root.files.size(); ++n)
        {
            const auto& file = root.files[n];
            const SettledOnExit settled { counter };
            if (file.old == InstallPlan::Old::none || wholeOfFile[n] >= 0)
                continue;
            juce::String folder, name;
            FolderCursor::split (file.entry.path, folder, name);
            const int fd = cursor.open (folder);
            const auto aside = InstallPlan::asideName (plan.tag, n);
            struct stat st {};
            if (fd < 0 || ! exists (fd, aside, st))
                continue;
            const auto target = settledPath (root.folder, file.entry.path);

            // Another product's file, as it placed it: theirs. Where their
            // list now names the bytes placed over it (a patch into the
            // library they gained), nobody lists these any more and they go;
            // otherwise they are kept, named for their owner.
            const bool theirs = file.old == InstallPlan::Old::others && S_ISREG (st.st_mode)
                                && (juce::int64) st.st_size == file.oldEntry.size
                                && platform::ContentHash::ofFileAt (fd, aside.toRawUTF8()) == file.oldEntry.hash;
            const bool gained = theirs && plan.gainers.contains (file.oldOwner);

            // The old version's own file unchanged goes; so does one that
            // holds the very bytes placed over it (nothing of anyone's is
            // lost). Anything else is kept under a visible name.
            const bool goes = gained
                              || (file.old == InstallPlan::Old::hubs
                                  && PlacedFileCheck::check (fd, aside.toRawUTF8(), file.oldEntry, root.oldRecordedAt) == Verdict::matches)
                              || (S_ISREG (st.st_mode) && (juce::int64) st.st_size == file.entry.size
                                  && platform::ContentHash::ofFileAt (fd, aside.toRawUTF8()) == file.entry.hash);
            if (goes)
                asideGoing.push_back (folder.isEmpty() ? aside : folder + "/" + aside);   // in walking order
            else if (file.old == InstallPlan::Old::others)
            {
                const auto kept = keepVisible (fd, aside, name);
                if (kept.isEmpty())
                    notes.couldNotRemove (target.getSiblingFile (aside), "it could not be given a visible name");
                else if (theirs)
                    notes.keptFor (target, kept, file.oldOwner);
                else
                    notes.keptAs (target, kept, true);   // their file, changed since the Hub placed it
                if (kept.isNotEmpty())
                    keptCopies.add (r, folder, kept);
            }
            else if (const auto kept = keepVisible (fd, aside, name); kept.isNotEmpty())
            {
                // Another product's file with the bytes it placed is that
                // product's, never something the Hub did not place.
                if (! othersListed)
                    othersListed = InstalledManifest::entriesListedByOthers (plan.product);
                const auto owner = othersListed->find (target.getFullPathName());
                if (file.old != InstallPlan::Old::hubs && owner != othersListed->end()
                    && PlacedFileCheck::check (fd, kept.toRawUTF8(), owner->second.entry, owner->second.recordedAt) == Verdict::matches)
                    notes.keptFor (target, kept, owner->second.product);
                else if (file.old == InstallPlan::Old::legacy)
                    notes.keptUnproven (target, kept);
                else
                    notes.keptAs (target, kept, file.old == InstallPlan::Old::hubs);
                keptCopies.add (r, folder, kept);
            }
            else
                notes.couldNotRemove (target.getSiblingFile (aside), "it could not be given a visible name");
            platform::FaultInjection::step ("dropped");
        }

        if (! asideGoing.empty())
            deletions.byRoot.emplace_back (root.actingFolder(), std::move (asideGoing));

        for (size_t k = 0; k < root.wholes.size(); ++k)
        {
            const auto aside = InstallPlan::wholeAsideName (plan.tag, k);
            if (! root.wholes[k].hadOther || ! exists (cursor.rootFd(), aside))
                continue;
            const auto target = settledPath (root.folder, root.wholes[k].path);
            if (const auto kept = keepVisible (cursor.rootFd(), aside, root.wholes[k].path); kept.isNotEmpty())
                notes.keptAs (target, kept, false);
            else
                notes.couldNotRemove (target.getSiblingFile (aside), "it could not be given a visible name");
        }

        // What the new version no longer carries.
        if (root.drops.empty() && root.dropFolders.isEmpty())
            continue;
        if (! othersRead)
        {
            listedByOthers = InstalledManifest::filesListedByOthers (plan.product);
            othersRead = true;
        }
        ownership::OwnedTreeRemoval::Request request;
        request.root = root.actingFolder();
        request.rootLink = root.resolved != juce::File() ? platform::FolderCursor::RootLink::refused
                                                         : platform::FolderCursor::RootLink::resolved;
        request.files = root.drops;
        request.folders = root.dropFolders;
        request.recordedAt = root.oldRecordedAt;
        request.leave = [&] (const juce::String& path) { return listedByOthers.count (settledPath (root.folder, path).getFullPathName()) != 0; };
        const auto outcome = ownership::OwnedTreeRemoval::remove (request);
        counter.tick ((juce::int64) root.drops.size());
        notes.add (root.folder, outcome);
        platform::FaultInjection::step ("dropped");
    }

    keptCopies.note (plan);
    if (later != nullptr)
        *later = std::move (deletions);
    else
        deleteNow (deletions, notes);
    return notes.failures.size() == failuresBefore;
}

