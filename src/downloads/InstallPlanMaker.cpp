/*
 * Turns the items chosen for install, the extraction's listing and the old version's manifest into
 * an InstallPlan. Alongside the plan it builds the Sources, which say where each planned file and
 * whole item comes from in the extraction. make first indexes the extraction, then looks at each
 * item's destination through a per-root FolderCursor that does not follow links. An absent item,
 * or one where another kind of thing stands, is planned whole; anything else is planned file by
 * file, each occupied path classed by Old. Afterwards it lists what the old version leaves behind,
 * names the products a library patch benefits, and sorts each root's files into walking order,
 * keeping sources.files[r][n] paired with plan.roots[r].files[n].
 */
#include "downloads/InstallPlanMaker.h"

#include "downloads/InstalledManifest.h"
#include "downloads/InstalledRecord.h"
#include "platform/FolderCursor.h"

#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unordered_map>

namespace planmaker_detail
{
using Entry = InstallPlan::Entry;
using platform::FolderCursor;
using ownership::PlacedManifest;

// Lets juce::String key the unordered maps below, using String's own hash.
struct PathHash
{
    size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hash(); }
};

/** What stands at a path below a root, looked at through opened folders. */
enum class Seen { absent, file, folder, other, refused };

// Opens the parent through the cursor and stats the last name without following a link, so a link
// at the name counts as Seen::other. A parent that does not exist means the path is absent. Any
// other problem opening the parent is refused, with the cursor's description in whyRefused. Any
// fstatat failure is taken as absent.
Seen look (FolderCursor& cursor, const juce::String& path, juce::String& whyRefused)
{
    juce::String folder, name;
    FolderCursor::split (path, folder, name);
    const int fd = cursor.open (folder);
    if (fd < 0)
    {
        if (cursor.getProblem() == FolderCursor::Problem::absent)
            return Seen::absent;
        whyRefused = cursor.describeProblem();
        return Seen::refused;
    }
    struct stat st {};
    if (::fstatat (fd, name.toRawUTF8(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Seen::absent;
    return S_ISREG (st.st_mode) ? Seen::file : S_ISDIR (st.st_mode) ? Seen::folder : Seen::other;
}

// Finds the root with this kind and folder, or appends one. Appending also adds an empty slot to
// sources.files and sources.wholes, so source index r keeps matching root r. The reference points
// into plan.roots and holds only until the next append.
InstallPlan::Root& rootOf (InstallPlan& plan, InstallPlanMaker::Sources& sources, InstallFolders::Kind kind, const juce::File& folder)
{
    for (auto& root : plan.roots)
        if (root.kind == kind && root.folder == folder)
            return root;
    plan.roots.push_back ({});
    plan.roots.back().kind = kind;
    plan.roots.back().folder = folder;
    sources.files.emplace_back();
    sources.wholes.emplace_back();
    return plan.roots.back();
}

// "Foo.vst3/Contents/x" gives "Foo.vst3"; a path with no slash comes back whole.
juce::String firstElement (const juce::String& path)
{
    return path.upToFirstOccurrenceOf ("/", false, false);
}

// The absolute form of a root-relative path: the form the record and other products' manifests are
// matched in.
juce::String joined (const juce::File& root, const juce::String& relative)
{
    return root.getFullPathName() + "/" + relative;
}
} // namespace planmaker_detail

bool InstallPlanMaker::make (InstallPlan& plan, Sources& sources, const std::vector<InstallItem>& itemsGiven,
                             const ArchiveExtractor::Listing& listing, juce::String& whyNot)
{
    using namespace planmaker_detail;

    // The extraction's files by path (an archive naming a file twice wrote
    // the later one), and every folder it holds.
    std::unordered_map<juce::String, const Entry*, PathHash> extracted;
    for (const auto& e : listing.files)
        extracted[e.path] = &e;
    std::set<juce::String> extractedFolders (listing.folders.begin(), listing.folders.end());
    // Adds every file's parents: "a/b/c.wav" adds "a/b", then "a". The walk up stops at the first
    // parent already in the set.
    for (const auto& [path, entry] : extracted)
        for (auto folder = path; folder.containsChar ('/');)   // parents only: a file is no folder
        {
            folder = folder.upToLastOccurrenceOf ("/", false, false);
            if (! extractedFolders.insert (folder).second)
                break;
        }

    // A later item for the same place replaces an earlier one.
    std::vector<InstallItem> items;
    // An item whose root and name were already seen erases the earlier one, and the new one is
    // appended, so items A, B, A' become B, A'.
    for (const auto& item : itemsGiven)
    {
        for (auto it = items.begin(); it != items.end(); ++it)
            if (it->root == item.root && it->name == item.name)
            {
                items.erase (it);
                break;
            }
        items.push_back (item);
    }

    // Each item's files, and how often each extracted file is used: only a
    // file no other item needs may be renamed away.
    std::vector<std::vector<std::pair<juce::String, const Entry*>>> itemFiles (items.size());   // (path below the item, entry)
    std::vector<juce::StringArray> itemFolders (items.size());
    std::unordered_map<juce::String, int, PathHash> uses;
    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        // A single-file item has exactly one file, whose path below the item is empty; its source
        // must have been extracted, or planning fails.
        if (! item.isFolder)
        {
            const auto found = extracted.find (item.source);
            if (found == extracted.end())
                return (whyNot = "the archive's " + item.source + " was not extracted", false);
            itemFiles[i].push_back ({ {}, found->second });
            ++uses[item.source];
            continue;
        }
        // Matching on source plus "/" keeps a folder item named "Synth" from also taking
        // "SynthExtras/...".
        const auto prefix = item.source + "/";
        for (const auto& [path, entry] : extracted)
            if (path.startsWith (prefix))
            {
                itemFiles[i].push_back ({ path.substring (prefix.length()), entry });
                ++uses[path];
            }
        for (const auto& folder : extractedFolders)
            if (folder.startsWith (prefix))
                itemFolders[i].add (folder.substring (prefix.length()));
    }

    // What the old version placed. Without a usable list nothing in the way
    // is the Hub's: every file there is kept, unless it holds the very bytes
    // placed over it (InstallSettler::drop).
    PlacedManifest old;
    // Only the read state is kept from loading. Legacy matching applies only when no usable
    // manifest was read.
    const auto read = InstalledManifest::loadChecked (plan.product, plan.folders, old).read;
    juce::StringArray legacyItems;   // the recorded items: their folders stay listed
    if (read != InstalledManifest::Read::ok)
    {
        // With no usable manifest, the older record's absolute paths for this product mark which
        // items count as installed by the Hub.
        const auto entry = InstalledRecord::load().getProperty (plan.product, {});
        if (const auto* files = entry.getProperty ("files", {}).getArray())
            for (const auto& f : *files)
                if (juce::File::isAbsolutePath (f.toString()))
                    legacyItems.add (f.toString());
    }
    const auto isLegacy = [&] (const juce::String& full)
    {
        for (const auto& item : legacyItems)
            if (full == item || full.startsWith (item + "/"))
                return true;
        return false;
    };

    // A single merging item makes the whole install a patch, which keeps old entries instead of
    // dropping them.
    bool patch = false;
    for (const auto& item : items)
        patch = patch || item.merge;

    // Files other products list, read once when the first file is met in the way.
    std::optional<std::map<juce::String, InstalledManifest::Listing>> others;
    const auto listedByOthers = [&] (const juce::String& full) -> const InstalledManifest::Listing*
    {
        if (! others)
            others = InstalledManifest::entriesListedByOthers (plan.product);
        const auto found = others->find (full);
        return found != others->end() ? &found->second : nullptr;
    };

    std::map<std::pair<int, juce::String>, FolderCursor> cursors;
    // One cursor per kind and folder. A fresh cursor, whose root is not yet this folder, is opened
    // at the user's chosen folder.
    const auto cursorFor = [&] (const InstallPlan::Root& root) -> FolderCursor&
    {
        auto& c = cursors[{ (int) root.kind, root.folder.getFullPathName() }];
        if (c.getRoot() != root.folder)
            c.openChosenRoot (root.folder);
        return c;
    };

    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        auto& root = rootOf (plan, sources, item.kind, item.root);
        // The root's index is taken at once, because both sources lists are indexed by it.
        const auto rootIndex = (size_t) (&root - plan.roots.data());
        root.recordedAt = listing.recordedAt;
        auto& cursor = cursorFor (root);
        if (cursor.rootFd() < 0)
            return (whyNot = cursor.describeProblem(), false);

        const auto* oldRoot = old.findRoot (InstallFolders::kindName (item.kind), item.root);
        if (oldRoot != nullptr)
            root.oldRecordedAt = oldRoot->recordedAt;

        juce::String refused;
        const auto here = look (cursor, item.name, refused);
        if (here == Seen::refused)
            return (whyNot = refused, false);

        // The item may be renamed out of the extraction only if no other item uses any of its
        // files; otherwise it has to be copied.
        bool movable = true;
        for (const auto& [below, entry] : itemFiles[i])
            movable = movable && uses[entry->path] == 1;
        root.files.reserve (root.files.size() + itemFiles[i].size());
        sources.files[rootIndex].reserve (sources.files[rootIndex].size() + itemFiles[i].size());

        // An absent destination, or one holding a folder where a file goes (or the reverse), sends
        // the item down the whole-rename branch.
        const bool sameKind = (item.isFolder && here == Seen::folder) || (! item.isFolder && here == Seen::file);
        if (here == Seen::absent || ! sameKind)
        {
            // Placed whole by one rename; what stood there (another kind of
            // item) is set aside and kept.
            root.wholes.push_back ({ item.name, item.isFolder, here != Seen::absent });
            sources.wholes[rootIndex].push_back ({ item.source, movable });
            for (const auto& [below, entry] : itemFiles[i])
            {
                auto e = *entry;
                e.path = below.isEmpty() ? item.name : item.name + "/" + below;
                root.files.push_back ({ e, InstallPlan::Old::none, {} });
                // Sources are marked not movable here: the whole item's rename carries these
                // files, and they are not moved one by one.
                sources.files[rootIndex].push_back ({ entry->path, false });
            }
            if (item.isFolder)
            {
                root.folders.add (item.name);
                for (const auto& folder : itemFolders[i])
                    root.folders.add (item.name + "/" + folder);
            }
            continue;
        }

        // Into what stands there, file by file.
        const juce::StringArray oldFolders = oldRoot != nullptr ? oldRoot->folders : juce::StringArray();
        if (item.isFolder)
        {
            juce::StringArray folders { item.name };
            for (const auto& folder : itemFolders[i])
                folders.add (item.name + "/" + folder);
            // Sorting puts each parent before its children ("a" before "a/b"), so missing folders
            // are listed top down.
            folders.sort (false);
            for (const auto& folder : folders)
            {
                const auto seen = look (cursor, folder, refused);
                if (seen == Seen::refused)
                    return (whyNot = refused, false);
                if (seen == Seen::absent)
                {
                    root.create.add (folder);
                    root.folders.add (folder);
                }
                else if (seen != Seen::folder)
                    return (whyNot = joined (item.root, folder) + " is not a folder", false);
                else if (oldFolders.contains (folder) || isLegacy (joined (item.root, folder)))
                    root.folders.add (folder);
            }
        }
        for (const auto& [below, entry] : itemFiles[i])
        {
            auto e = *entry;
            e.path = below.isEmpty() ? item.name : item.name + "/" + below;
            InstallPlan::File file { e, InstallPlan::Old::none, {} };
            const auto seen = look (cursor, e.path, refused);
            if (seen == Seen::refused)
                return (whyNot = refused, false);
            // The first matching class wins, in this order: the old manifest's file, a legacy file
            // (only when no manifest was read), another product's file, and otherwise notHubs.
            // notHubs also takes any folder, link or other non-file standing at a file's path.
            if (seen != Seen::absent)
            {
                const auto* listed = oldRoot != nullptr ? oldRoot->find (e.path) : nullptr;
                if (listed != nullptr && seen == Seen::file)
                {
                    file.old = InstallPlan::Old::hubs;
                    file.oldEntry = *listed;
                }
                else if (read != InstalledManifest::Read::ok && seen == Seen::file && isLegacy (joined (item.root, e.path)))
                {
                    // Inside an item the record says the Hub installed, its list lost or never kept.
                    file.old = InstallPlan::Old::legacy;
                }
                else if (const auto* theirs = listedByOthers (joined (item.root, e.path)); theirs != nullptr && seen == Seen::file)
                {
                    // Another product's file: set aside as theirs, named for them.
                    file.old = InstallPlan::Old::others;
                    file.oldEntry = theirs->entry;
                    file.oldOwner = theirs->product;
                }
                else
                {
                    file.old = InstallPlan::Old::notHubs;
                }
            }
            root.files.push_back (file);
            // A file placed on its own is movable only when no other item uses the same extracted
            // file.
            sources.files[rootIndex].push_back ({ entry->path, uses[entry->path] == 1 });
        }
    }

    // What the old version placed that the new one no longer carries goes
    // (after the new one is recorded); a patch only adds and replaces.
    for (const auto& oldRoot : old.roots)
    {
        InstallFolders::Kind kind;
        // Old roots whose kind name this version does not know are skipped.
        if (! InstallFolders::kindFrom (oldRoot.kind, kind))
            continue;
        // rootOf may add a root that places nothing, only to carry the old version's leftovers.
        auto& root = rootOf (plan, sources, kind, oldRoot.folder);
        root.oldRecordedAt = oldRoot.recordedAt;
        std::set<juce::String> carried, carriedFolders (root.folders.begin(), root.folders.end()), carriedItems;
        for (const auto& f : root.files)
        {
            carried.insert (f.entry.path);
            carriedItems.insert (firstElement (f.entry.path));
        }
        for (const auto& folder : root.folders)
            carriedItems.insert (firstElement (folder));

        // Old entries are compared by path only, so a path the new version carries is replaced and
        // never dropped or kept twice.
        for (const auto& e : oldRoot.files)
            if (carried.count (e.path) == 0)
                (patch ? root.keep : root.drops).push_back (e);
        for (const auto& folder : oldRoot.folders)
            if (carriedFolders.count (folder) == 0)
            {
                if (patch)
                    root.folders.add (folder);
                else
                    root.dropFolders.add (folder);
            }

        // Top-level items that lost everything go into the record's removals. With old files
        // "Foo.vst3/x" and "Bar.vst3/y", and new files only under Foo.vst3, the old folder joined
        // with "Bar.vst3" joins recordRemoved.
        if (! patch)
        {
            std::set<juce::String> goneItems;
            for (const auto& e : root.drops)
                goneItems.insert (firstElement (e.path));
            for (const auto& folder : root.dropFolders)
                goneItems.insert (firstElement (folder));
            for (const auto& item : goneItems)
                if (carriedItems.count (item) == 0)
                    plan.recordRemoved.addIfNotAlreadyThere (joined (oldRoot.folder, item));
        }
    }

    // A patch into the library keeps the library's own list true: the
    // products whose manifests list that library gain what it replaced.
    if (patch)
        for (const auto& id : InstalledManifest::listProducts())
        {
            PlacedManifest other;
            if (id == plan.product || InstalledManifest::load (id, other) != InstalledManifest::Read::ok)
                continue;
            // Only library roots that place files count, and only when the other product's
            // manifest has a library root at the same folder.
            for (const auto& root : plan.roots)
                if (root.kind == InstallFolders::Kind::library && ! root.files.empty()
                    && other.findRoot (InstalledManifest::libraryKind, root.folder) != nullptr)
                    plan.gainers.addIfNotAlreadyThere (id);
        }

    // Walking order; the hidden names' numbers follow it.
    for (size_t r = 0; r < plan.roots.size(); ++r)
    {
        auto& root = plan.roots[r];
        // Sorts a list of indices, then moves files and their sources through it together. This
        // keeps each pair intact and makes each file's index, the number in its hidden names,
        // follow walking order.
        std::vector<size_t> order (root.files.size());
        for (size_t n = 0; n < order.size(); ++n)
            order[n] = n;
        std::sort (order.begin(), order.end(), [&] (size_t a, size_t b)
                   { return PlacedManifest::walksBefore (root.files[a].entry.path, root.files[b].entry.path); });
        std::vector<InstallPlan::File> files;
        std::vector<Sources::Of> from;
        files.reserve (order.size());
        from.reserve (order.size());
        for (const auto n : order)
        {
            files.push_back (std::move (root.files[n]));
            from.push_back (sources.files[r][n]);
        }
        root.files = std::move (files);
        sources.files[r] = std::move (from);
        // A folder can be added twice, from several items or from the old manifest; sortUnique
        // leaves each folder once, in order.
        for (auto* list : { &root.create, &root.folders, &root.dropFolders })
            PlacedManifest::sortUnique (*list);
    }
    return true;
}
