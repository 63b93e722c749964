/*
 * Builds, from every product manifest that loads, the view a library move needs. The constructor
 * collects the hash listed for each file under a library folder of the old or new root, every
 * library folder any manifest names, and the manifests that are this library's or carry a
 * movedFrom. relocate, relocateBack and clearMovedFrom each hand a change to rewrite, which reads
 * each kept manifest again from disk under the record's hold and saves only those the change
 * reports as altered. The constructor's snapshot decides which manifests are rewritten; what is
 * written comes from disk at rewrite time.
 */
#include "downloads/LibraryMoveManifests.h"

#include "downloads/InstalledManifest.h"
#include "downloads/InstalledRecord.h"
#include "platform/PathResolver.h"
#include "ownership/PlacedFileCheck.h"
#include "ownership/RootPresence.h"

namespace librarymovemanifests_detail
{
constexpr const char* libraryKind = InstalledManifest::libraryKind;

// Two empty Files never match, so an unset movedFrom or root never counts as the old or new place;
// otherwise the paths match as given or after links are resolved, such as a symlinked root and its
// target.
bool sameFolder (const juce::File& a, const juce::File& b)
{
    using platform::PathResolver;
    return a != juce::File() && b != juce::File() && (a == b || PathResolver::resolveLinks (a) == PathResolver::resolveLinks (b));
}

/** "SamplerInstruments/x.spc" -> ("SamplerInstruments", "x.spc"). */
bool splitLibraryPath (const juce::String& path, juce::String& folderName, juce::String& rest)
{
    // Only the first slash splits: "Sibelius/Plugins/a.plg" gives ("Sibelius", "Plugins/a.plg").
    // No slash (-1) or a leading one (0) gives false, as do "SamplerInstruments/" (empty rest) and
    // "Other/x.spc" (not a library folder name).
    const auto slash = path.indexOfChar ('/');
    if (slash <= 0)
        return false;
    folderName = path.substring (0, slash);
    rest = path.substring (slash + 1);
    return LibraryMoveJournal::libraryFolderNames().contains (folderName) && rest.isNotEmpty();
}

/** The mount point a library root lies on now; empty when it is not there
    (its drive missing: a mount point found then would be the wrong one). */
juce::File mountPointOf (const juce::File& root)
{
    // Asks for presence first so that a missing drive yields an empty File, not the mount point of
    // whatever holds the path now.
    const auto presence = ownership::RootPresence::of (root);
    return presence.isPresent() ? ownership::RootPresence::mountPointToRemember (presence.resolved) : juce::File();
}

/** The copied files of the journal by their path in the library root. */
std::map<juce::String, const platform::CheckedTreeCopy::CopiedFile*> copiedFiles (const LibraryMoveJournal& journal)
{
    // Keys take the same "folder/relative" form as manifest entry paths, so relocate and
    // relocateBack look entries up directly; the pointers point into journal.copies and are valid
    // only while that journal lives.
    std::map<juce::String, const platform::CheckedTreeCopy::CopiedFile*> files;
    for (const auto& [name, record] : journal.copies)
        for (const auto& f : record.files)
            files[name + "/" + f.relativePath] = &f;
    return files;
}
} // namespace librarymovemanifests_detail

using namespace librarymovemanifests_detail;

LibraryMoveManifests::LibraryMoveManifests (const juce::File& oldRoot, const juce::File& newRoot)
{
    for (const auto& id : InstalledManifest::listProducts())
    {
        Loaded loaded { id, {} };
        // A manifest that cannot be read is left out entirely: it adds nothing to listed or known
        // and is never rewritten.
        if (InstalledManifest::load (id, loaded.manifest) != InstalledManifest::Read::ok)
            continue;

        bool ofThisLibrary = false;
        for (const auto& root : loaded.manifest.roots)
        {
            if (root.kind != libraryKind)
                continue;
            // Every library root is remembered, including those of other places, before the filter
            // for this library's roots.
            known.addIfNotAlreadyThere (root.folder);
            if (! sameFolder (root.folder, oldRoot) && ! sameFolder (root.folder, newRoot))
                continue;
            ofThisLibrary = true;
            for (const auto& entry : root.files)
            {
                juce::String folderName, rest;
                // Where two manifests list the same path, the later one read sets the hash.
                if (splitLibraryPath (entry.path, folderName, rest))
                    listed[folderName][rest] = entry.hash;
            }
        }
        if (loaded.manifest.movedFrom != juce::File())
            known.addIfNotAlreadyThere (loaded.manifest.movedFrom);
        // A manifest with a movedFrom is kept even when none of its roots are this library's, so
        // that relocateBack and clearMovedFrom can reach it.
        if (ofThisLibrary || loaded.manifest.movedFrom != juce::File())
            manifests.push_back (std::move (loaded));
    }
}

juce::String LibraryMoveManifests::listedHash (const juce::String& folderName, const juce::String& relativePath) const
{
    // Empty when either the folder name or the relative path is unlisted.
    const auto folder = listed.find (folderName);
    if (folder == listed.end())
        return {};
    const auto file = folder->second.find (relativePath);
    return file != folder->second.end() ? file->second : juce::String();
}

bool LibraryMoveManifests::holdsListedFiles (const juce::String& folderName, const juce::File& folder) const
{
    // Checks the entries of every library root of each kept manifest; the first entry that does
    // not match gives false, and a folder name no entry uses also gives false.
    bool any = false;
    for (const auto& loaded : manifests)
        for (const auto& root : loaded.manifest.roots)
        {
            if (root.kind != libraryKind)
                continue;
            for (const auto& entry : root.files)
            {
                juce::String name, rest;
                if (! splitLibraryPath (entry.path, name, rest) || name != folderName)
                    continue;
                any = true;
                if (ownership::PlacedFileCheck::check (juce::File (folder.getFullPathName() + "/" + rest), entry, root.recordedAt)
                    != ownership::PlacedFileCheck::Verdict::matches)
                    return false;
            }
        }
    return any;
}

bool LibraryMoveManifests::rewrite (const std::function<bool (ownership::PlacedManifest&)>& change)
{
    // The manifests of this library, each read afresh under the record's
    // lock just before it is written: what an install wrote since this move
    // began is kept.
    InstalledRecord::Hold hold;
    bool allSaved = true;
    for (const auto& loaded : manifests)
    {
        ownership::PlacedManifest manifest;
        // A manifest that no longer reads is skipped without counting as a failure; save runs
        // before the && so one failed save does not stop the later ones.
        if (InstalledManifest::load (loaded.productId, manifest) == InstalledManifest::Read::ok && change (manifest))
            allSaved = InstalledManifest::save (manifest) && allSaved;
    }
    return allSaved;
}

bool LibraryMoveManifests::relocate (const LibraryMoveJournal& journal)
{
    // The copied files are listed with their copy's time as the new file
    // system reports it (a coarser one keeps fewer digits), where the copy
    // read the bytes the manifest lists.
    const auto copied = copiedFiles (journal);
    // Read once, before the rewrite; empty when the new root is not present.
    const auto newMount = mountPointOf (journal.newRoot);
    return rewrite ([&] (ownership::PlacedManifest& manifest)
    {
        bool changed = false;
        for (auto& root : manifest.roots)
        {
            if (root.kind != libraryKind || ! sameFolder (root.folder, journal.oldRoot))
                continue;
            root.folder = journal.newRoot;
            root.mountPoint = newMount;
            // An entry takes the copy's time only when the copy passed the same bytes the manifest
            // lists (equal hash); other entries keep their old time.
            for (auto& entry : root.files)
                if (const auto found = copied.find (entry.path); found != copied.end() && found->second->hash == entry.hash)
                    entry.modified = { found->second->copy.mtimeSeconds, found->second->copy.mtimeNanoseconds };
            changed = true;
        }
        if (changed)
            manifest.movedFrom = journal.oldRoot;
        return changed;
    });
}

bool LibraryMoveManifests::relocateBack (const LibraryMoveJournal& journal)
{
    const auto copied = copiedFiles (journal);
    const auto oldMount = mountPointOf (journal.oldRoot);
    return rewrite ([&] (ownership::PlacedManifest& manifest)
    {
        // A manifest whose movedFrom names the old root is saved even with no root at the new
        // place, so its movedFrom is dropped; restored entries take the source file's recorded
        // time.
        bool changed = sameFolder (manifest.movedFrom, journal.oldRoot);
        for (auto& root : manifest.roots)
        {
            if (root.kind != libraryKind || ! sameFolder (root.folder, journal.newRoot))
                continue;
            root.folder = journal.oldRoot;
            root.mountPoint = oldMount;
            for (auto& entry : root.files)
                if (const auto found = copied.find (entry.path); found != copied.end() && found->second->hash == entry.hash)
                    entry.modified = { found->second->source.mtimeSeconds, found->second->source.mtimeNanoseconds };
            changed = true;
        }
        if (changed)
            manifest.movedFrom = juce::File();
        return changed;
    });
}

bool LibraryMoveManifests::clearMovedFrom (const juce::File& oldRoot)
{
    return rewrite ([&] (ownership::PlacedManifest& manifest)
    {
        // Manifests naming another place, or none, are left unsaved.
        if (! sameFolder (manifest.movedFrom, oldRoot))
            return false;
        manifest.movedFrom = juce::File();
        return true;
    });
}
