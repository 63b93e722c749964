/*
 * Moves the files of a self-update swap as its journal records them, so that each step can run
 * again after a kill and go on from where the files are. stateOf tells which build's bytes sit at
 * an entry's install path by comparing hashes. completeForward and putBack use it to skip what is
 * already done, and to refuse to touch a file neither build owns. keepTwins builds the aside twins
 * that putBack later restores from. cleanUp removes the hidden folders, and the journal last, only
 * when every folder went. Every step adds to one Tally that the caller passes in.
 */
#include "update/SelfUpdateSwapMoves.h"

#include "ownership/DeleteGate.h"
#include "platform/FaultInjection.h"
#include "platform/FileIdentity.h"
#include "platform/FileOps.h"
#include "ownership/OwnedTreeRemoval.h"
#include "update/SelfUpdateFiles.h"

#include <map>

using ownership::DeleteGate;

namespace selfupdateswapmoves_detail
{
using platform::FileOps;
using Files = SelfUpdateFiles;
} // namespace selfupdateswapmoves_detail

using namespace selfupdateswapmoves_detail;

// Each non-zero count becomes "n noun verb", with the singular noun only when n is 1. For example
// placed 2 and deleted 1 give "2 files of the new version placed, 1 folder or file of the update
// deleted". keptFolders is not described.
juce::String SelfUpdateSwapMoves::Tally::describe() const
{
    juce::StringArray parts;
    auto add = [&parts] (int n, const char* one, const char* many, const char* done)
    {
        if (n > 0)
            parts.add (juce::String (n) + " " + (n == 1 ? one : many) + " " + done);
    };
    add (placed, "file of the new version", "files of the new version", "placed");
    add (putBack, "file of the previous version", "files of the previous version", "put back");
    add (takenOut, "file the new version added", "files the new version added", "taken out");
    add (deleted, "folder or file of the update", "folders or files of the update", "deleted");
    add (kept, "folder or file", "folders or files", "kept");
    add (left, "file that is neither version's", "files that are neither version's", "left as they are");
    return parts.isEmpty() ? juce::String ("nothing was changed") : parts.joinIntoString (", ");
}

// A file whose hash comes back empty never matches, so it counts as other. The isNotEmpty checks
// also keep an empty previous hash, meaning the previous build had no file there, from matching.
SelfUpdateSwapMoves::State SelfUpdateSwapMoves::stateOf (const Folders& f, const SelfUpdateJournal::Entry& e)
{
    const auto target = Files::childOf (f.install, e.path);
    if (! Files::exists (target))
        return State::absent;
    const auto hash = Files::hashOf (target);
    // Where both builds carry the same bytes either answer is right: the
    // previous one, so nothing is moved for it.
    if (hash.isNotEmpty() && hash == e.previous)
        return State::previous;
    if (hash.isNotEmpty() && hash == e.placed)
        return State::placed;
    return State::other;
}

bool SelfUpdateSwapMoves::completeForward (const Folders& f, const SelfUpdateJournal& j, const Key& key,
                                           Tally& tally, juce::String& problem)
{
    for (const auto& e : j.entries)
    {
        const auto state = stateOf (f, e);
        // Identical bytes in both builds report as previous. Without the second clause such an
        // entry would be moved again, although the right bytes are already there.
        if (state == State::placed || (state == State::previous && e.previous == e.placed))
            continue;

        const auto target = Files::childOf (f.install, e.path);
        const auto source = Files::childOf (f.staged, e.path);
        // This is checked before the target is touched, so a missing staged file stops the run
        // with this entry unchanged.
        if (! Files::holds (source, e.placed))
            return Files::fail (problem, "the new build's " + e.path + " is missing");

        // A replaced file may only be overwritten while it still holds the previous build's bytes
        // and its twin with those bytes is in the aside folder. That twin is what putBack restores
        // from.
        if (e.previous.isNotEmpty())
        {
            if (state != State::previous)
                return Files::fail (problem, e.path + " in the install folder is not the file the update found there");
            if (! Files::holds (Files::childOf (f.aside, e.path), e.previous))
                return Files::fail (problem, "the kept twin of " + e.path + " is missing");
        }
        else if (state != State::absent)
        {
            return Files::fail (problem, "something took the place of " + target.getFullPathName());
        }

        // A file the previous build did not have keeps its name in the
        // staged folder too until the update is done: without the journal
        // that tells it as the new build's.
        if (e.previous.isEmpty() ? ! Files::placeSecondName (source, target, source, true, problem)
                                 : ! Files::moveFile (source, target, problem))
            return false;
        // Counted only after the move has succeeded; a rerun skips this entry as placed and does
        // not count it again.
        ++tally.placed;
        platform::FaultInjection::step ("self-update: placed " + e.path);
    }

    // This runs only once every entry is in place. A failure here returns false with all files
    // already moved forward.
    for (const auto& e : j.entries)
        if (! Files::isSignature (e.path) && platform::CodeSignature::verifyFile (Files::childOf (f.install, e.path), key)
                                                 != platform::CodeSignature::Status::valid)
            return Files::fail (problem, "the new build's " + e.path + " does not verify in the install folder");
    return true;
}

// Undoes in reverse journal order. A path left alone does not stop the others: it is recorded, and
// the run fails only at the end.
bool SelfUpdateSwapMoves::putBack (const Folders& f, const SelfUpdateJournal& j, const Key& key,
                                   Tally& tally, juce::String& problem)
{
    juce::StringArray left;
    for (auto it = j.entries.rbegin(); it != j.entries.rend(); ++it)
    {
        const auto& e = *it;
        const auto target = Files::childOf (f.install, e.path);
        const auto state = stateOf (f, e);

        const auto twin = Files::childOf (f.aside, e.path);
        // Other means bytes of neither build. Absent with a previous hash but no matching twin
        // means there is nothing to restore. Both cases are left as they are.
        if (state == State::other || (state == State::absent && e.previous.isNotEmpty() && ! Files::holds (twin, e.previous)))
        {
            // Not the Hub's to replace, or nothing to put there: the rest of
            // the previous build is still put back, and the journal stays
            // for a later start.
            Files::logLeft (target, state == State::absent ? "missing, and the previous version's file is not kept either"
                                                           : "neither the previous nor the new version's file");
            ++tally.left;
            left.add (e.path);
            continue;
        }

        if (e.previous.isNotEmpty())
        {
            // Already the previous build's file, so a rerun moves nothing here.
            if (state == State::previous)
                continue;
            if (! Files::holds (twin, e.previous))
                return Files::fail (problem, "the kept twin of " + e.path + " is missing");
            // The twin keeps its name: until the journal is gone, the aside
            // folder holds the whole previous build.
            if (! Files::placeSecondName (twin, target, twin, true, problem))
                return false;
            Files::log ("put back " + target.getFullPathName() + " (the previous version)");
            ++tally.putBack;
        }
        else
        {
            // With no previous hash, state can only be absent or placed at this point, so the file
            // below holds the new build's bytes.
            if (state == State::absent)
                continue;
            const auto source = Files::childOf (f.staged, e.path);
            // If the staged name is gone, the install path is the only name left, so the file is
            // moved back. Otherwise the staged name keeps the bytes, and only the install name is
            // removed, within the install root.
            if (! Files::exists (source))
            {
                if (! Files::moveFile (target, source, problem))
                    return false;
                Files::log ("took out " + target.getFullPathName() + " (added by the new version)");
                ++tally.takenOut;
            }
            else
            {
                // A second name of the staged file (its bytes checked above).
                DeleteGate::Request request;
                request.path = target;
                request.roots = { f.install };
                if (DeleteGate::remove (request, Files::logCategory, "a file the new version added") != DeleteGate::Result::deleted)
                    return Files::fail (problem, target.getFullPathName() + " could not be removed");
                ++tally.deleted;
            }
        }
        platform::FaultInjection::step ("self-update: put back " + e.path);
    }

    // Only paths that had a previous file are checked, and the ones left alone are skipped.
    for (const auto& e : j.entries)
        if (e.previous.isNotEmpty() && ! Files::isSignature (e.path) && ! left.contains (e.path)
            && platform::CodeSignature::verifyFile (Files::childOf (f.install, e.path), key) != platform::CodeSignature::Status::valid)
            return Files::fail (problem, "the previous version's " + e.path + " does not verify");

    // Failing here also skips removeFoldersLeftEmpty, so the folders the update made stay for a
    // later run.
    if (! left.isEmpty())
        return Files::fail (problem, "neither version's file is at " + left.joinIntoString (", "));
    removeFoldersLeftEmpty (f, j.madeFolders);
    return true;
}

// The list is relative to the install folder, and removal is rooted there. The outcome only
// decides what is logged.
void SelfUpdateSwapMoves::removeFoldersLeftEmpty (const Folders& f, const juce::StringArray& folders)
{
    if (folders.isEmpty())
        return;
    ownership::OwnedTreeRemoval::Request request;
    request.root = f.install;
    request.folders = folders;
    const auto outcome = ownership::OwnedTreeRemoval::remove (request);
    if (outcome.removedFolders > 0)
        Files::log ("removed " + juce::String (outcome.removedFolders) + " empty "
                    + (outcome.removedFolders == 1 ? "folder" : "folders") + " the new version added in " + f.install.getFullPathName());
}

// A folder that does not exist counts as removed without touching the tally. Any kept folder
// returns false through keep.
bool SelfUpdateSwapMoves::removeUpdateFolder (const Folders& f, const juce::File& folder, const juce::String& what,
                                              const std::function<bool (const juce::String&, const juce::File&)>& isUpdates,
                                              Tally& tally)
{
    if (! Files::exists (folder))
        return true;

    auto keep = [&] (const juce::String& why)
    {
        Files::logKept (folder, what, why);
        ++tally.kept;
        tally.keptFolders.push_back ({ folder, why });
        return false;
    };

    if (! Files::isRealFolder (folder))
        return keep ("it is not a folder");

    std::vector<FileOps::TreeEntry> entries;
    if (! FileOps::listTree (folder, entries))
        return keep ("it cannot be read");
    for (const auto& e : entries)
    {
        // Subfolders are skipped; only non-folder entries decide. Any entry that is not a plain
        // file, such as a link, keeps the whole folder.
        if (e.kind == FileOps::TreeEntry::Kind::folder)
            continue;
        const auto file = Files::childOf (folder, e.relativePath);
        if (e.kind != FileOps::TreeEntry::Kind::file
            || ! (Files::isPartName (file.getFileName()) || isUpdates (e.relativePath, file)))
            return keep ("it holds " + e.relativePath + ", which the update did not place");
    }

    DeleteGate::Request request;
    request.path = folder;
    // The removal is limited to the parent folder and to names with the hidden prefix.
    request.roots = { f.parent };
    request.namePrefix = f.hiddenPrefix;
    const auto result = DeleteGate::remove (request, Files::logCategory, what);
    if (result == DeleteGate::Result::deleted)
        ++tally.deleted;
    else if (result != DeleteGate::Result::absent)
    {
        ++tally.kept;
        tally.keptFolders.push_back ({ folder, "it could not be removed (the Hub's log says why)" });
    }
    // An absent result means the folder vanished meanwhile, and that still counts as success.
    return result == DeleteGate::Result::deleted || result == DeleteGate::Result::absent;
}

bool SelfUpdateSwapMoves::cleanUp (const Folders& f, const SelfUpdateJournal& j, const juce::File& running, Tally& tally)
{
    // The journal's entries by path: each folder's files are looked up once.
    std::map<juce::String, const SelfUpdateJournal::Entry*> byPath;
    for (const auto& e : j.entries)
        byPath.emplace (e.path, &e);
    auto find = [&byPath] (const juce::String& relative) -> const SelfUpdateJournal::Entry*
    {
        const auto found = byPath.find (relative);
        return found != byPath.end() ? found->second : nullptr;
    };

    auto isNewFile = [&find] (const juce::String& relative, const juce::File& file)
    {
        const auto* e = find (relative);
        return e != nullptr && Files::holds (file, e->placed);
    };
    // While staging, the twins have no hash recorded yet: each is a second
    // name or copy of the install folder's file, which nothing has replaced.
    auto isTwin = [&] (const juce::String& relative, const juce::File& file)
    {
        const auto* e = find (relative);
        if (e == nullptr)
            return false;
        // During staging the journal has no previous hashes yet, so the twin is compared byte for
        // byte with the install folder's file instead.
        if (j.phase == SelfUpdateJournal::Phase::staging)
            return Files::sameContent (file, Files::childOf (f.install, relative));
        return Files::holds (file, e->previous);
    };

    bool ok = true;
    // Both the incoming and the staged folder hold only new-build files, so both use the same
    // check.
    for (const auto& [folder, what, check] : { std::tuple { f.incoming, "the new version's copy", isNewFile },
                                               std::tuple { f.staged, "the unused new version", isNewFile } })
    {
        if (folder == running && Files::exists (folder))
        {
            Files::logLeft (folder, "the running Hub's folder");
            ok = false;
            continue;
        }
        // The call comes before "&& ok", so each folder is still tried after an earlier one was
        // kept.
        ok = removeUpdateFolder (f, folder, what, check, tally) && ok;
    }
    if (f.aside == running && Files::exists (f.aside))
    {
        Files::logLeft (f.aside, "the running Hub's folder");
        ok = false;
    }
    else
    {
        ok = removeUpdateFolder (f, f.aside, "the previous version's replaced files", isTwin, tally) && ok;
    }
    // The journal is removed only after every folder went, so a later start still finds it while
    // any folder is kept.
    if (! ok)
        return false;

    DeleteGate::Request request;
    request.path = f.journal;
    request.roots = { f.parent };
    request.namePrefix = f.hiddenPrefix;
    const auto result = DeleteGate::remove (request, Files::logCategory, "the update's journal");
    // The parent folder is synced whatever the result, making the removal durable.
    FileOps::syncFolder (f.parent);
    if (result == DeleteGate::Result::deleted)
        ++tally.deleted;
    else if (result != DeleteGate::Result::absent)
        ++tally.kept;
    return result == DeleteGate::Result::deleted || result == DeleteGate::Result::absent;
}

// A path with no file in the install folder is skipped: the previous build had none there, so
// there is no twin to keep.
bool SelfUpdateSwapMoves::keepTwins (const Folders& f, const juce::StringArray& paths, bool& copied, juce::String& problem)
{
    for (const auto& p : paths)
    {
        const auto target = Files::childOf (f.install, p);
        if (! Files::exists (target))
            continue;
        const auto twin = Files::childOf (f.aside, p);
        // The failure message wraps the problem text that placeSecondName wrote.
        if (! Files::placeSecondName (target, twin, twin, true, problem))
            return Files::fail (problem, "the file to be replaced could not be kept: " + problem);
        // Right after it was made, on one mount: a copy is another inode.
        copied = copied || platform::FileIdentity::of (twin) != platform::FileIdentity::of (target);
        platform::FaultInjection::step ("self-update: kept " + p);
    }
    return true;
}
