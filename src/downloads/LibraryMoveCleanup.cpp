#include "downloads/LibraryMoveCleanup.h"

#include "ownership/DeleteGate.h"
#include "downloads/InstalledRecord.h"
#include "downloads/LibraryMoveManifests.h"
#include "platform/FileOps.h"
#include "platform/HomePath.h"
#include "ownership/OwnedTreeRemoval.h"
#include "services/HubLog.h"

#include <map>

using ownership::DeleteGate;

using platform::FileIdentity;
using platform::FileOps;

namespace movecleanup
{
const char* const category = "install";

void log (const juce::String& text)
{
    HubLog::getInstance().write (category, "library move: " + text);
}

void logKept (const juce::File& path, const juce::String& what, const juce::String& reason)
{
    HubLog::getInstance().write (category, "kept " + path.getFullPathName() + " (" + what
                                               + ") (not made by the Hub: " + reason + ")");
}

/** The child as the file system names it (a name beginning with '~' or made
    only of dots is an ordinary name here). */
juce::File below (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + "/" + name);
}

/** The first entry of the folder with no like at its place in the other
    one (a folder for a folder, a link for a link, a file no larger: the last
    file of a partial copy may be short); empty when there is none. What
    someone put into a copy of the library since is never deleted with it. */
juce::String firstEntryNotIn (const juce::File& folder, const juce::File& other)
{
    std::vector<FileOps::TreeEntry> entries, others;
    if (! FileOps::listTree (folder, entries))
        return "it cannot be read completely";
    if (! FileOps::listTree (other, others))
        return other.getFullPathName() + " cannot be read completely";

    std::map<juce::String, FileOps::TreeEntry::Kind> kinds;
    for (const auto& e : others)
        kinds[e.relativePath] = e.kind;
    for (const auto& e : entries)
    {
        const auto found = kinds.find (e.relativePath);
        if (found == kinds.end() || found->second != e.kind
            || (e.kind == FileOps::TreeEntry::Kind::file
                && below (folder, e.relativePath).getSize() > below (other, e.relativePath).getSize()))
            return "it holds " + e.relativePath + ", which the library does not";
    }
    return {};
}

/** True when an entry of the installed record names the path: the Hub
    installed the library there. Proof for a journal that kept no
    identities that a folder missing there belongs there. */
bool isRecordedPath (const juce::File& path)
{
    const auto record = InstalledRecord::load();
    auto* object = record.getDynamicObject();
    if (object == nullptr)
        return false;
    for (const auto& entry : object->getProperties())
        if (const auto* files = entry.value.getProperty ("files", {}).getArray())
            for (const auto& file : *files)
                if (file.isString() && juce::File::isAbsolutePath (file.toString()) && juce::File (file.toString()) == path)
                    return true;
    return false;
}
/** True when the folder at the path is the recorded one by its device and
    inode; after a remount the manifests tell it instead. */
bool isRecorded (const juce::File& path, const FileIdentity& identity)
{
    return identity.isKnown() && FileIdentity::of (path) == identity;
}
} // namespace movecleanup


juce::String LibraryMoveCleanup::Outcome::report() const
{
    juce::StringArray parts;
    if (failed || ! whereabouts.isEmpty())
        parts.add ("The move could not be undone completely: " + whereabouts.joinIntoString ("; ") + ".");
    parts.addArray (notices);
    return parts.joinIntoString (" ");
}

juce::File LibraryMoveCleanup::makingFolder (const juce::File& newRoot, const juce::String& name, const juce::String& tag)
{
    return movecleanup::below (newRoot, makingPrefix + (tag.isEmpty() ? name : tag + "-" + name));
}

//==============================================================================
LibraryMoveCleanup::Outcome LibraryMoveCleanup::undo (const LibraryMoveJournal& journal, const LibraryMoveManifests& manifests)
{
    const auto& oldRoot = journal.oldRoot;
    const auto& newRoot = journal.newRoot;
    Outcome outcome;
    juce::StringArray places;   // every folder's place, said when anything is off
    bool off = false;

    for (const auto& name : journal.folders)
    {
        const auto oldPlace = movecleanup::below (oldRoot, name);
        const auto newPlace = movecleanup::below (newRoot, name);
        const auto atOld = FileOps::existsWithoutFollowing (oldPlace);
        const auto atNew = FileOps::existsWithoutFollowing (newPlace);

        // Killed while a folder for a copy was being made: it has the name
        // only the Hub gives, and is the recorded one when it got that far.
        const auto making = makingFolder (newRoot, name, journal.tag);
        if (FileOps::existsWithoutFollowing (making))
        {
            if (journal.tag.isNotEmpty())
            {
                // Named with this move's tag: its own, whatever numbers a
                // reboot gave it. Nothing is copied into it under that name,
                // so it goes only when empty.
                const auto left = removeMakingFolder (newRoot, making);
                if (left.isNotEmpty())
                {
                    outcome.refused = off = true;
                    outcome.notices.add (left);
                }
            }
            else if (DeleteGate::remove ({ making, { newRoot }, journal.createdOf (name), makingPrefix }, movecleanup::category,
                                         "folder made for a copy")
                     >= DeleteGate::Result::failed)
                outcome.failed = true;
        }

        if (atOld && atNew)
        {
            // The library is whole at the old place; the new one may hold a
            // partial copy, or a folder of the user's that only shares its name.
            const auto made = journal.createdOf (name);
            if (! journal.copied.contains (name) || ! made.isKnown())
            {
                movecleanup::logKept (newPlace, "not a copy this move made", "no folder of the move recorded there");
                outcome.refused = true;
                places.add (name + " is in " + oldPlace.getFullPathName());
                continue;
            }

            // After a remount its numbers prove nothing either way: then, as
            // on the same mount, it goes only when everything in it is also
            // in the library it copies, so nothing of anyone's is lost.
            const bool sameNumbers = FileIdentity::of (newPlace) == made;
            const bool remounted = ! sameNumbers && DeleteGate::numbersMayHaveChanged (newPlace, made);
            if (sameNumbers || remounted)
            {
                if (const auto foreign = movecleanup::firstEntryNotIn (newPlace, oldPlace); foreign.isNotEmpty())
                {
                    movecleanup::logKept (newPlace, "partial copy of the library", foreign);
                    outcome.refused = true;
                    places.add (name + " is in " + oldPlace.getFullPathName());
                    continue;
                }
            }

            const auto result = DeleteGate::remove ({ newPlace, { newRoot }, remounted ? FileIdentity() : made, {} },
                                                    movecleanup::category, "partial copy of the library");
            if (result == DeleteGate::Result::kept)
                outcome.refused = true;
            if (result >= DeleteGate::Result::failed)
            {
                outcome.failed = off = true;
                places.add (name + " is in " + oldPlace.getFullPathName() + ", and an incomplete copy of it is left in "
                            + newPlace.getFullPathName());
                continue;
            }
            places.add (name + " is in " + oldPlace.getFullPathName());
        }
        else if (atNew)
        {
            // Renamed into the new place: it goes back only when it is the
            // folder that left the old place.
            // After a remount its numbers prove nothing: then the files the
            // manifests list there tell it; a library placed before they were
            // kept stays where it is and is said.
            const auto source = journal.sourceOf (name);
            const auto ours = source.isKnown()
                                  ? (movecleanup::isRecorded (newPlace, source) || manifests.holdsListedFiles (name, newPlace))
                                  : (journal.withoutIdentities && movecleanup::isRecordedPath (oldPlace));
            if (! ours)
            {
                movecleanup::logKept (newPlace, "not the library folder that was moved",
                         source.isKnown() ? "another folder than the one moved" : "no record of the library there");
                outcome.refused = off = true;
                places.add (name + " is in neither " + oldPlace.getFullPathName() + " nor " + newPlace.getFullPathName());
                continue;
            }

            if (const auto back = FileOps::renameFile (newPlace, oldPlace); back)
            {
                HubLog::getInstance().write (movecleanup::category, "put back " + newPlace.getFullPathName() + " to " + oldPlace.getFullPathName());
                places.add (name + " is in " + oldPlace.getFullPathName());
            }
            else
            {
                movecleanup::log (back.error);
                outcome.failed = off = true;
                places.add (name + " is in " + newPlace.getFullPathName());
            }
        }
        else if (atOld)
        {
            places.add (name + " is in " + oldPlace.getFullPathName());
        }
        else
        {
            // Nothing to try again: the journal does not fit what is on disk.
            outcome.refused = off = true;
            places.add (name + " is in neither " + oldPlace.getFullPathName() + " nor " + newPlace.getFullPathName());
        }
    }

    removeMadeFolders (newRoot, journal.madeFrom);
    if (off)
        outcome.whereabouts = places;
    return outcome;
}

juce::String LibraryMoveCleanup::removeMakingFolder (const juce::File& newRoot, const juce::File& making)
{
    ownership::OwnedTreeRemoval::Request request;
    request.root = newRoot;
    request.folders.add (making.getFileName());
    const auto removal = ownership::OwnedTreeRemoval::remove (request);
    if (removal.removedFolders > 0)
    {
        movecleanup::log ("deleted " + making.getFullPathName() + " (the folder it made for a copy)");
        return {};
    }
    if (! FileOps::existsWithoutFollowing (making))
        return {};
    const auto why = ! removal.added.empty() ? juce::String ("it holds files the move did not put there")
                     : removal.rootProblem.isNotEmpty() ? removal.rootProblem
                     : ! removal.failures.isEmpty()   ? removal.failures[0].fromFirstOccurrenceOf (": ", false, false)
                     : ! removal.mounts.isEmpty()     ? juce::String ("another file system is mounted there")
                                                      : juce::String ("it is not a folder");
    movecleanup::log ("left " + making.getFullPathName() + " (the folder it made for a copy): " + why);
    return "Left " + platform::HomePath::abbreviateHome (making.getFullPathName()) + ", a folder an interrupted library move made: "
           + why + ".";
}

void LibraryMoveCleanup::removeMadeFolders (const juce::File& newRoot, const juce::File& madeFrom)
{
    if (madeFrom == juce::File() || ! (newRoot == madeFrom || newRoot.isAChildOf (madeFrom)))
        return;

    ownership::OwnedTreeRemoval::Request request;
    request.root = madeFrom.getParentDirectory();
    for (auto folder = newRoot;; folder = folder.getParentDirectory())
    {
        request.folders.add (folder.getRelativePathFrom (request.root));
        if (folder == madeFrom)
            break;
    }
    const auto outcome = ownership::OwnedTreeRemoval::remove (request);
    if (outcome.removedFolders > 0)
        movecleanup::log ("deleted " + juce::String (outcome.removedFolders) + " empty "
                          + (outcome.removedFolders == 1 ? "folder" : "folders") + " it made, up to " + madeFrom.getFullPathName());
}

//==============================================================================
bool LibraryMoveCleanup::isDesktopFileName (const juce::String& name)
{
    for (const auto* known : { ".directory", ".DS_Store", "Thumbs.db", "desktop.ini" })
        if (name.equalsIgnoreCase (known))
            return true;
    return false;
}

void LibraryMoveCleanup::removeEmptyDefaultLibraryFolder (const juce::File& oldRoot, const juce::File& newRoot)
{
    if (oldRoot.getFileName() != "Quorvelle" || ! oldRoot.isDirectory() || oldRoot.isSymbolicLink()
        || DeleteGate::liesWithin (newRoot, oldRoot))
        return;

    // Anything but the desktop's own files (hidden ones included: a sync
    // tool's marker, a backup) is the user's, and keeps the folder.
    const auto children = FileOps::listChildren (oldRoot);
    for (const auto& child : children)
        if (! isDesktopFileName (child.getFileName()) || child.isSymbolicLink() || ! child.existsAsFile())
            return;

    for (const auto& child : children)
        if (DeleteGate::remove ({ child, { oldRoot }, {}, {} }, movecleanup::category, "left by the desktop")
            != DeleteGate::Result::deleted)
            return;

    // Removes an empty folder only: whatever arrived meanwhile keeps it.
    if (oldRoot.deleteFile())
        HubLog::getInstance().write (movecleanup::category, "deleted " + oldRoot.getFullPathName() + " (the emptied library folder)");
}

juce::String LibraryMoveCleanup::leftMountNotice (const juce::File& folder)
{
    return "Left " + platform::HomePath::abbreviateHome (folder.getFullPathName()) + " (another file system is mounted there).";
}

void LibraryMoveCleanup::settleJournal (const Outcome& outcome, bool keepAnyway)
{
    if (outcome.failed || keepAnyway)
        return;   // the next start tries again
    if (outcome.refused)
        LibraryMoveJournal::keepAsBad ("it names folders the move did not make; they were left as they are");
    else
        LibraryMoveJournal::remove();
}
