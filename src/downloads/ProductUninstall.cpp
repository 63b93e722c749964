/*
 * Removes an installed product's files and its entry in the record of installed products, either
 * at the user's request (run) or when finishing an uninstall a killed Hub left (recover). Before
 * touching anything it judges the product's manifest. A usable manifest drives removal root by
 * root, a product recorded before manifests has only its single files removed, and a lost or
 * damaged manifest removes nothing. A journal is written before removal and deleted after, so an
 * interrupted uninstall is finished by recover. Files other products list or record are left for
 * them, and a missing drive either stops the uninstall or, at the user's word, lets the product be
 * forgotten.
 */
#include "downloads/ProductUninstall.h"

#include "ownership/DeleteGate.h"
#include "ownership/ProtectedFolders.h"
#include "downloads/DropCleaner.h"
#include "downloads/InstallJournal.h"
#include "downloads/InstallPlan.h"
#include "downloads/InstalledManifest.h"
#include "downloads/InstalledRecord.h"
#include "downloads/OtherProductsFiles.h"
#include "downloads/WriteFailureText.h"
#include "platform/PlainPath.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/HomePath.h"
#include "ownership/OwnedTreeRemoval.h"
#include "ownership/RootPresence.h"
#include "ownership/SharedFileReturn.h"
#include "platform/FolderCursor.h"
#include "services/HubLog.h"

#include <set>

using ownership::DeleteGate;

namespace productuninstall_detail
{
constexpr const char* logCategory = "install";

/** Why the manifest names something that is no item of its folder's kind;
    empty when every item is one. */
juce::String checkItems (const ownership::PlacedManifest& manifest)
{
    for (const auto& root : manifest.roots)
    {
        InstallFolders::Kind kind;
        if (! InstallFolders::kindFrom (root.kind, kind))
            return "a folder of an unknown kind, " + root.folder.getFullPathName();
        InstallFolders single;
        single.add (kind, root.folder);
        std::set<juce::String> items;
        for (const auto& f : root.files)
            items.insert (f.path.upToFirstOccurrenceOf ("/", false, false));
        for (const auto& folder : root.folders)
            items.insert (folder.upToFirstOccurrenceOf ("/", false, false));
        for (const auto& item : items)
        {
            const juce::File path (root.folder.getFullPathName() + "/" + item);
            if (const auto why = single.whyNotAnItem (path); why.isNotEmpty())
                return path.getFullPathName() + ", which is not something Quorvelle Hub installs in its install folders (" + why + ")";
            for (const auto& kept : ownership::ProtectedFolders::all())
                if (DeleteGate::liesWithin (kept, path))
                    return path.getFullPathName() + ", which is or holds " + kept.getFullPathName();
        }
    }
    return {};
}

/** Removes what the manifest lists; returns the manifest of what remains
    of the Hub's (files the disk would not let go). */
ownership::PlacedManifest removeByManifest (const ownership::PlacedManifest& manifest, const OtherProductsFiles& others, RemovalNotes& notes,
                                           const RecoveryProgressCallback& progress, bool skipMissingDrives = false)
{
    // remaining keeps the manifest's other fields but starts with no roots. Roots are added back
    // only where something could not be removed, so an empty roots list means everything went.
    auto remaining = manifest;
    remaining.roots.clear();

    RecoveryProgress state;
    state.kind = RecoveryProgress::Kind::uninstall;
    state.productId = manifest.product;
    // The total covers every root. before holds the files of earlier roots, so each root's
    // progress is offset by it. Example: with roots of 10 and 5 files, 3 done in the second root
    // reports 13 of 15.
    state.total = (juce::int64) manifest.countFiles();
    juce::int64 before = 0;

    for (const auto& root : manifest.roots)
    {
        // The user chose to forget what is on a drive that is gone: it stays there.
        if (skipMissingDrives && ownership::RootPresence::of (root.folder, root.mountPoint).isMissing())
        {
            // A skipped root still counts as done, so later progress stays in step with the total.
            before += (juce::int64) root.files.size();
            continue;
        }
        // Manifest paths are relative to the root, while the OtherProductsFiles lookups are keyed
        // by full paths.
        const auto below = [&root] (const juce::String& path) { return root.folder.getFullPathName() + "/" + path; };
        ownership::OwnedTreeRemoval::Request request;
        request.root = root.folder;
        request.rootLink = platform::FolderCursor::RootLink::resolved;   // the user's install folder
        request.files = root.files;
        request.folders = root.folders;
        request.recordedAt = root.recordedAt;
        request.kept = root.kept;
        // The removal skips any path another product lists or records. keptCopyOwner lets it
        // recognise a file that holds another product's kept bytes.
        request.leave = [&] (const juce::String& path) { return others.holds (below (path)); };
        request.keptCopyOwner = [&] (int folderFd, const char* name, const juce::String& originalPath)
        { return others.keptCopyOwner (folderFd, name, below (originalPath)); };
        request.progress = [&] (juce::int64 done, juce::int64)
        {
            state.done = before + done;
            if (progress)
                progress (state);
        };
        const auto outcome = ownership::OwnedTreeRemoval::remove (request);
        before += (juce::int64) root.files.size();
        notes.add (root.folder, outcome);

        // Files another product lists too: theirs again where the Hub kept
        // their bytes, else left for them and said.
        for (const auto& entry : root.files)
        {
            // Only files another product also lists are settled here. SharedFileReturn decides
            // from both entries and their record times whether their bytes go back in place.
            const auto* theirs = others.listingOf (below (entry.path));
            if (theirs == nullptr)
                continue;
            juce::String folder, name, copy;
            platform::FolderCursor::split (entry.path, folder, name);
            const auto file = juce::File (below (entry.path));
            // split gives an empty folder for a file at the root's top level, so the root itself
            // is passed then.
            switch (ownership::SharedFileReturn::settle (folder.isEmpty() ? root.folder : juce::File (below (folder)), name, entry,
                                                         root.recordedAt, theirs->entry, theirs->recordedAt, copy))
            {
                case ownership::SharedFileReturn::Result::returned: notes.gaveBack (file, theirs->product, copy); break;
                case ownership::SharedFileReturn::Result::kept: notes.keptForOwner (file, theirs->product); break;
                case ownership::SharedFileReturn::Result::failed:
                    notes.note ("Could not give " + platform::HomePath::abbreviateHome (file.getFullPathName()) + " back to "
                                + theirs->product + "; it stays as it is.");
                    break;
                case ownership::SharedFileReturn::Result::theirs:
                case ownership::SharedFileReturn::Result::other:
                case ownership::SharedFileReturn::Result::absent: break;
            }
        }

        // Folders it made that still hold another product's files are that
        // product's now: they go with the last of them.
        others.passOnFolders (root, outcome);

        // What the disk refused stays listed, so the user can try again.
        ownership::PlacedManifest::Root left;
        left.kind = root.kind;
        left.folder = root.folder;
        left.recordedAt = root.recordedAt;
        // A problem with the root itself keeps the whole root listed. Otherwise each failure text
        // is matched to its entry by the part before ": ", and only those entries stay.
        if (outcome.rootProblem.isNotEmpty())
            left = root;
        else
            for (const auto& failure : outcome.failures)
                if (const auto* entry = root.find (failure.upToFirstOccurrenceOf (": ", false, false)))
                    left.files.push_back (*entry);
        if (left.files.empty())
            continue;
        // A listed folder stays listed only while some remaining file lies below it, so a later
        // try removes it along with that file.
        for (const auto& folder : root.folders)
            for (const auto& f : left.files)
                if (f.path.startsWith (folder + "/"))
                {
                    left.folders.add (folder);
                    break;
                }
        left.sort();
        remaining.roots.push_back (left);
    }
    return remaining;
}

/** A product recorded before manifests existed: its single files go (each
    judged by DeleteGate), its folders stay and are said. */
void removeRecordedFiles (const juce::StringArray& recordedPaths, const InstallFolders& folders, const OtherProductsFiles& others,
                          RemovalNotes& notes)
{
    for (const auto& text : recordedPaths)
    {
        // Paths that are not plain absolute paths, or that another product records, are passed
        // over without a note.
        if (! platform::isPlainAbsolutePath (text) || others.records (text))
            continue;
        const juce::File path (text);
        if (! platform::FileOps::existsWithoutFollowing (path))
            continue;
        // A real folder is never removed here, because without a manifest its contents cannot be
        // told from the user's. A symlink to a folder goes through DeleteGate like a file.
        if (path.isDirectory() && ! path.isSymbolicLink())
        {
            notes.note ("Left " + platform::HomePath::abbreviateHome (text)
                        + ": installed before Quorvelle Hub kept a list of its files.");
            continue;
        }
        DeleteGate::Request request;
        request.path = path;
        // DeleteGate gets the install roots holding the path, so it can judge the path by where
        // the Hub installs.
        request.roots = folders.rootsFor (path);
        switch (DeleteGate::remove (request, logCategory, "uninstalled"))
        {
            case DeleteGate::Result::deleted:
            case DeleteGate::Result::absent: break;
            case DeleteGate::Result::kept:
                notes.note ("Left " + platform::HomePath::abbreviateHome (text) + ": " + DeleteGate::whyKept (request) + ".");
                break;
            case DeleteGate::Result::failed:
            case DeleteGate::Result::leftOver: notes.couldNotRemove (path, "the disk refused it (in use, or read-only?)"); break;
        }
    }
}

/** The last steps: the record entry and the manifest go, or, with Hub
    files left, the manifest lists what remains and the product stays. */
bool forget (const juce::String& productId, const ownership::PlacedManifest& remaining, bool hadManifest, juce::String& whyNot)
{
    // Only a manifest removal adds roots to remaining. The saved manifest then lists just what is
    // left, and the record entry stays.
    if (! remaining.roots.empty())
    {
        if (hadManifest)
            InstalledManifest::save (remaining);
        return false;
    }
    platform::FaultInjection::step ("recording");
    // A failed save counts only if the entry is still there; an entry already gone counts as
    // removed. The manifest is removed only after the record entry is gone.
    if (! InstalledRecord::removeEntry (productId) && InstalledRecord::hasEntry (productId))
    {
        whyNot = "Its files were removed, but the list of installed products could not be saved ("
                 + InstalledRecord::getFile().getFullPathName() + "); Quorvelle Hub finishes the uninstall at its next start.";
        return false;
    }
    InstalledManifest::remove (productId);
    platform::FaultInjection::step ("recorded");
    return true;
}

juce::String uninstallJournal (const juce::String& productId)
{
    // Produces format-2 journal text with the action, the product and a fresh tag; recover refuses
    // a journal that lacks a product or a tag. run builds it only after productId has passed
    // isSafeId, so the id holds only letters, digits, '.', '_' and '-'.
    return "{\r\n  \"format\": 2,\r\n  \"action\": \"uninstall\",\r\n  \"product\": \"" + productId + "\",\r\n  \"tag\": \""
           + InstallPlan::makeTag() + "\"\r\n}";
}

/** What the record says of the product's paths, and of the others'. */
void readRecorded (const juce::String& productId, juce::StringArray& recorded, juce::Array<juce::File>& othersRecorded)
{
    // The record is an object keyed by product id, each with a "files" array. The product's own
    // paths are taken as they are; other products' paths are taken only when absolute.
    const auto record = InstalledRecord::load();
    if (auto* products = record.getDynamicObject())
        for (const auto& product : products->getProperties())
            if (const auto* files = product.value.getProperty ("files", {}).getArray())
                for (const auto& f : *files)
                {
                    if (product.name.toString() == productId)
                        recorded.add (f.toString());
                    else if (juce::File::isAbsolutePath (f.toString()))
                        othersRecorded.add (juce::File (f.toString()));
                }
}

/** What the Hub knows of what it placed for the product. */
struct Judged
{
    ownership::PlacedManifest manifest;
    InstalledManifest::Loaded loaded;
    bool legacy = false;   // recorded before manifests existed

    bool listed() const { return loaded.read == InstalledManifest::Read::ok; }
    bool lost() const { return ! listed() && ! legacy; }
};

// legacy is set only when no manifest exists and the product predates manifests. A lost product
// whose manifest is missing but which has a ".bad" sibling is reported as damaged, with that file
// as the kept copy, so the message can say where it is.
Judged judge (const juce::String& productId, const InstallFolders& folders)
{
    Judged judged;
    judged.loaded = InstalledManifest::loadChecked (productId, folders, judged.manifest);
    judged.legacy = judged.loaded.read == InstalledManifest::Read::missing && InstalledManifest::predatesManifests (productId);
    if (const auto bad = InstalledManifest::getFile (productId).getSiblingFile (InstalledManifest::getFile (productId).getFileName() + ".bad");
        judged.lost() && judged.loaded.read == InstalledManifest::Read::missing && platform::FileOps::existsWithoutFollowing (bad))
    {
        // Set aside by an earlier reading.
        judged.loaded.read = InstalledManifest::Read::damaged;
        judged.loaded.keptAs = bad;
        judged.loaded.why = "it was found damaged earlier";
    }
    return judged;
}

// A result stating present, used to mean that no drive is missing.
ownership::RootPresence::Result present()
{
    ownership::RootPresence::Result result;
    result.state = ownership::RootPresence::State::present;
    return result;
}

/** The first folder holding the product's files whose drive is missing:
    the manifest's roots; without a usable list, the folders holding its
    recorded items that are not there. */
ownership::RootPresence::Result findMissing (const Judged& judged, const juce::StringArray& recordedPaths, const InstallFolders& folders)
{
    // With a manifest, only roots that list something are checked, in manifest order. Without one,
    // a recorded path that still exists cannot be on a missing drive, so only the install roots of
    // the paths that are absent are checked.
    if (judged.listed())
    {
        for (const auto& root : judged.manifest.roots)
            if (! root.files.empty() || ! root.folders.isEmpty())
                if (auto presence = ownership::RootPresence::of (root.folder, root.mountPoint); presence.isMissing())
                    return presence;
        return present();
    }
    for (const auto& text : recordedPaths)
    {
        if (! platform::isPlainAbsolutePath (text) || platform::FileOps::existsWithoutFollowing (juce::File (text)))
            continue;
        for (const auto& root : folders.rootsFor (juce::File (text)))
            if (auto presence = ownership::RootPresence::of (root); presence.isMissing())
                return presence;
    }
    return present();
}

juce::String forgottenText (const ownership::RootPresence::Result& missing)
{
    return "It is no longer in the list of installed products. Its files stay where they are, " + missing.locate() + ".";
}

juce::String missingDriveRefusal (const ownership::RootPresence::Result& missing)
{
    return "Its files are " + missing.locate() + ". Connect the drive, then uninstall it again. Nothing was removed.";
}

/** A product whose list is lost or unusable: nothing inside it is the
    Hub's. Says so and where its files are; true when none of them is left
    (it may be forgotten then). */
bool sayListLost (const Judged& judged, const juce::StringArray& recordedPaths, const juce::Array<juce::File>& othersRecorded,
                  juce::String& said)
{
    // An item another product records too (an add-on inside a bundle) is
    // that product's to remove, never the user's to delete.
    juce::StringArray existing;
    // Existing paths another product records are counted but not shown to the user. Example: if
    // "/x/A" (also recorded by another product) and "/x/B" both exist, ofOthers is 1, existing
    // holds only B, and the product stays.
    int ofOthers = 0;
    for (const auto& text : recordedPaths)
        if (platform::isPlainAbsolutePath (text) && platform::FileOps::existsWithoutFollowing (juce::File (text)))
        {
            if (othersRecorded.contains (juce::File (text)))
                ++ofOthers;
            else
                existing.add (platform::HomePath::abbreviateHome (text));
        }

    const auto list = judged.loaded.read == InstalledManifest::Read::damaged
                          ? "The list of files Quorvelle Hub kept for it could not be used (" + judged.loaded.why + ")"
                                + (judged.loaded.keptAs != juce::File() ? "; it is kept as " + judged.loaded.keptAs.getFullPathName()
                                                                         : juce::String())
                          : juce::String ("The list of files Quorvelle Hub kept for it was lost");
    // Returns true only when no existing path belongs to this product alone; only then may the
    // caller forget it.
    if (existing.isEmpty())
    {
        said = list + (ofOthers > 0 ? juce::String (". What is left of it lies in what other products installed, which keep it; it is no "
                                                    "longer listed as installed.")
                                    : juce::String (". None of its files are left, so it is no longer listed as installed."));
        return true;
    }
    said = list + ". Without it, its files cannot be told from yours, so nothing was removed. Its files are in "
           + existing.joinIntoString (", ")
           + ". It stays in the list of installed products: install it again to give Quorvelle Hub a new list, "
             "or delete the files yourself.";
    return false;
}

/** Removes the product and says what was left. True when it is forgotten. */
bool settle (const juce::String& productId, const Judged& judged, const juce::StringArray& recordedPaths,
             const juce::Array<juce::File>& othersRecorded, const InstallFolders& folders, RemovalNotes& notes,
             const RecoveryProgressCallback& progress, juce::String& whyNot, bool skipMissingDrives = false)
{
    // The other products' holdings are read once here and shared by every root's removal.
    const OtherProductsFiles others (productId, othersRecorded);
    ownership::PlacedManifest remaining;
    if (judged.listed())
        remaining = removeByManifest (judged.manifest, others, notes, progress, skipMissingDrives);
    else
        removeRecordedFiles (recordedPaths, folders, others, notes);

    const bool forgotten = forget (productId, remaining, judged.listed(), whyNot);
    notes.log (logCategory, "uninstall of " + productId);
    return forgotten;
}
} // namespace productuninstall_detail

bool ProductUninstall::isSafeId (const juce::String& id)
{
    // Allows only ASCII letters, digits, '.', '_' and '-', and refuses "." and "..". An id that
    // passes cannot hold a path separator or name the current or parent folder.
    return id.isNotEmpty() && id != "." && id != ".."
           && id.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-");
}

bool ProductUninstall::run (const juce::String& productId, const juce::StringArray& recordedPaths,
                            const juce::Array<juce::File>& othersRecorded, const InstallFolders& folders, juce::String& whyNot,
                            bool forgetOnMissingDrive)
{
    using namespace productuninstall_detail;
    auto& log = HubLog::getInstance();
    // Every outcome is logged once, here.
    const auto refuse = [&log, &productId, &whyNot] (const juce::String& text)
    {
        whyNot = text;
        log.write (logCategory, "could not uninstall " + productId + ": " + text);
        return false;
    };
    if (! isSafeId (productId))
        return refuse ("It is not in the list of installed products. Nothing was removed.");

    // An install's old files may still be going, its journal with them.
    DropCleaner::waitForAll();

    // An install or uninstall of it a killed Hub left is settled first; one
    // that cannot be settled holds this one off, and is named. One that
    // waits for a drive the user chose to forget goes: what it left on that
    // drive stays there as it is.
    const auto journal = InstallJournal::getFile (productId);
    ownership::RootPresence::Result missing = present();
    // recover may settle and delete the journal, so the journal's presence afterwards shows
    // whether it was settled. A journal left only because of a missing drive is deleted when the
    // user chose to forget the product; any other leftover refuses the uninstall.
    if (platform::FileOps::existsWithoutFollowing (journal))
    {
        const auto notices = InstallJournal::recover (productId, folders);
        if (platform::FileOps::existsWithoutFollowing (journal))
        {
            if (forgetOnMissingDrive)
                missing = InstallJournal::missingDriveOfJournal (productId, folders);
            if (! missing.isMissing())
            {
                return refuse ("An interrupted install or uninstall of it could not be finished yet (its journal is "
                               + journal.getFullPathName() + ")" + (notices.isEmpty() ? juce::String (".") : ": " + notices.joinIntoString (" "))
                               + " Nothing was removed.");
            }
            if (! journal.deleteFile())
                return refuse ("Its journal (" + journal.getFullPathName() + ") could not be removed. Nothing was removed.");
            log.write (logCategory, "removed the journal of " + productId + ", which waited for " + missing.folder.getFullPathName()
                                        + " (" + missing.describe() + "): the user removed " + productId + " from the list");
        }
    }

    // Judged before anything is touched.
    const auto judged = judge (productId, folders);
    // Without forgetOnMissingDrive, a missing drive stops everything before any change. A drive
    // already found through the journal takes precedence over one found here.
    if (const auto onMissing = findMissing (judged, recordedPaths, folders); onMissing.isMissing())
    {
        if (! forgetOnMissingDrive)
        {
            log.write (logCategory, "did not uninstall " + productId + ": its files are in " + onMissing.folder.getFullPathName()
                                        + ", and " + onMissing.describe());
            whyNot = missingDriveRefusal (onMissing);
            return false;
        }
        if (! missing.isMissing())
            missing = onMissing;
    }
    if (missing.isMissing() && ! judged.listed())
    {
        // Without a list nothing inside it is the Hub's anyway: it is only forgotten.
        if (! InstalledRecord::removeEntry (productId) && InstalledRecord::hasEntry (productId))
        {
            whyNot = "The list of installed products could not be saved (" + InstalledRecord::getFile().getFullPathName()
                     + "). Nothing was removed.";
            return false;
        }
        InstalledManifest::remove (productId);
        whyNot = forgottenText (missing);
        log.write (logCategory, "forgot " + productId + " at the user's word; its files stay in " + missing.folder.getFullPathName());
        return true;
    }
    if (judged.lost())
    {
        // Nothing inside it is the Hub's: nothing is removed, and the user
        // decides. With none of its files left, it is forgotten.
        juce::String said;
        const bool nothingLeft = sayListLost (judged, recordedPaths, othersRecorded, said);
        // The record is saved only when nothing is left. With files left the product stays
        // recorded, and the message names those files.
        if (nothingLeft && ! InstalledRecord::removeEntry (productId) && InstalledRecord::hasEntry (productId))
            return refuse (said + " The list of installed products could not be saved (" + InstalledRecord::getFile().getFullPathName() + ").");
        if (nothingLeft)
            InstalledManifest::remove (productId);
        log.write (logCategory, (nothingLeft ? "forgot " : "did not uninstall ") + productId + ": " + said);
        whyNot = said;
        return nothingLeft;
    }
    if (judged.listed())
    {
        // A manifest that names anything outside the Hub's items stops the uninstall before a
        // journal is written.
        if (const auto why = checkItems (judged.manifest); why.isNotEmpty())
        {
            log.write (logCategory, "the uninstall of " + productId + " removed nothing: its list of files names " + why);
            whyNot = "Its list of installed files names " + why + ". Nothing was removed.";
            return false;
        }
    }
    else
    {
        // For a product without a manifest, each existing path no other product records must be a
        // Hub item and pass DeleteGate's judgement, else nothing is removed. A path that is not a
        // plain absolute path is refused whether or not it exists.
        for (const auto& text : recordedPaths)
        {
            if (text.isEmpty())
                continue;
            auto why = platform::isPlainAbsolutePath (text) ? juce::String() : juce::String ("not a plain absolute path");
            if (why.isEmpty() && (! platform::FileOps::existsWithoutFollowing (juce::File (text)) || othersRecorded.contains (juce::File (text))))
                continue;
            if (why.isEmpty())
                why = folders.whyNotAnItem (juce::File (text));
            if (why.isEmpty())
            {
                DeleteGate::Request request;
                request.path = juce::File (text);
                request.roots = folders.rootsFor (request.path);
                why = DeleteGate::whyKept (request);
            }
            if (why.isNotEmpty())
            {
                log.write (logCategory, "kept " + text + " (not made by the Hub: " + why + "); the uninstall of " + productId
                                            + " removed nothing");
                whyNot = "Its list of installed files names " + text
                         + ", which is not something Quorvelle Hub installs in its install folders (" + why + "). Nothing was removed.";
                return false;
            }
        }
    }

    // The journal is written before any removal, so a killed Hub finds it and recover can finish
    // the job. If it cannot be written, nothing starts.
    if (! InstallJournal::save (productId, uninstallJournal (productId)))
        return refuse ("The uninstall could not be started: its journal could not be written ("
                       + InstallJournal::getFile (productId).getFullPathName() + "). Nothing was removed.");

    RemovalNotes notes;
    // A forgotten missing drive becomes skipMissingDrives, so roots on that drive are skipped and
    // counted as done.
    const bool forgotten = settle (productId, judged, recordedPaths, othersRecorded, folders, notes, {}, whyNot, missing.isMissing());
    // forget sets whyNot only when the record could not be saved. The journal then stays so that
    // recover finishes the uninstall at the next start.
    const bool recordStays = ! forgotten && whyNot.isNotEmpty();   // files gone, the record could not be written
    if (forgotten && missing.isMissing())
        notes.notices.insert (0, forgottenText (missing));
    if (! recordStays)
    {
        InstallJournal::getFile (productId).deleteFile();
        platform::FaultInjection::step ("journal removed");
    }

    auto lines = notes.lines();
    // Not forgotten with no whyNot means the disk refused some files. The first error code, when
    // there is one, supplies the cause.
    if (! forgotten && ! recordStays)
    {
        // Told by the true cause, as an install tells it.
        const auto cause = notes.errorCode != 0 ? WriteFailureText::reason (notes.errorCode, notes.errorRoot, {}) : juce::String();
        lines.insert (0, "Some of its files could not be removed, so it stays in the list of installed products. "
                             + (cause.isNotEmpty() ? cause : juce::String ("Try again once they are free.")));
    }
    if (whyNot.isNotEmpty())
        lines.insert (0, whyNot);
    whyNot = lines.joinIntoString ("\n");
    log.write (logCategory, (forgotten ? "uninstalled " : "could not uninstall all of ") + productId
                                + (lines.isEmpty() ? juce::String() : ": " + lines.joinIntoString (" ")));
    return forgotten;
}

// Returns false, with why, only for a journal it will not act on: a bad id, a missing tag, or a
// manifest naming a non-item. Every other case returns true, including waiting for a drive.
bool ProductUninstall::recover (const juce::var& journal, const InstallFolders& now, juce::StringArray& notices,
                                const RecoveryProgressCallback& progress, juce::String& why)
{
    using namespace productuninstall_detail;
    const auto productId = journal.getProperty ("product", {}).toString();
    if (! isSafeId (productId) || journal.getProperty ("tag", {}).toString().isEmpty())
    {
        why = "not an uninstall journal";
        return false;
    }
    const auto judged = judge (productId, now);
    if (judged.listed())
        if (const auto bad = checkItems (judged.manifest); bad.isNotEmpty())
        {
            why = "the product's list of files names " + bad;
            return false;
        }

    // What the record still says of it, and of the others.
    juce::StringArray recorded;
    juce::Array<juce::File> othersRecorded;
    readRecorded (productId, recorded, othersRecorded);

    // Its files on a drive that is missing are still there to remove: the
    // journal waits for the drive.
    if (const auto missing = findMissing (judged, recorded, now); missing.isMissing())
    {
        HubLog::getInstance().write (logCategory, "the uninstall of " + productId + " waits for " + missing.folder.getFullPathName()
                                                      + " (" + missing.describe() + ")");
        notices.add (InstallJournal::waitingForDrive ("an interrupted uninstall of " + productId, productId, missing)
                     + " Its journal is " + InstallJournal::getFile (productId).getFullPathName() + ".");
        return true;
    }

    RecoveryProgress state;
    state.kind = RecoveryProgress::Kind::uninstall;
    state.productId = productId;
    state.total = (juce::int64) judged.manifest.countFiles();
    if (progress)
        progress (state);
    platform::FaultInjection::step ("settling a journal");

    // No usable list and no record entry means the product was already forgotten before the
    // journal went.
    if (judged.lost() && ! InstalledRecord::hasEntry (productId))
    {
        // Forgotten already: only the journal was left.
        InstallJournal::getFile (productId).deleteFile();
        return true;
    }
    if (judged.lost())
    {
        // Nothing inside it is the Hub's: the uninstall ends here, said.
        juce::String said;
        const bool nothingLeft = sayListLost (judged, recorded, othersRecorded, said);
        // The manifest is removed once the record entry is gone, whether it was removed now or was
        // already absent.
        if (nothingLeft && (InstalledRecord::removeEntry (productId) || ! InstalledRecord::hasEntry (productId)))
            InstalledManifest::remove (productId);
        HubLog::getInstance().write (logCategory, "the uninstall of " + productId + " was cut short; " + said);
        notices.add ("An interrupted uninstall of " + productId + " removed nothing more: " + said);
        InstallJournal::getFile (productId).deleteFile();
        return true;
    }

    RemovalNotes notes;
    juce::String whyNot;
    // No skipMissingDrives here: the drive check above has already returned whenever a root was
    // missing.
    const bool forgotten = settle (productId, judged, recorded, othersRecorded, now, notes, progress, whyNot);
    const bool recordStays = ! forgotten && whyNot.isNotEmpty();
    HubLog::getInstance().write (logCategory, "the uninstall of " + productId + " was cut short; "
                                                  + (forgotten ? "finished" : recordStays ? "not finished" : "finished except files the disk kept"));
    notices.addArray (notes.lines());
    state.ended = true;
    state.settled = ! recordStays;
    // Read after settling, so it is empty once the product's record entry is gone.
    state.versionNow = InstalledRecord::load().getProperty (productId, {}).getProperty ("version", {}).toString();
    if (progress)
        progress (state);
    // With the record unsaved, the journal stays so the next start tries again.
    if (recordStays)
    {
        notices.add ("Quorvelle Hub could not finish an interrupted uninstall of " + productId + ": " + whyNot
                     + " Its journal is " + InstallJournal::getFile (productId).getFullPathName() + ".");
        return true;
    }
    InstallJournal::getFile (productId).deleteFile();
    return true;
}

// Changes nothing: it reports the first missing drive holding the product's files, and reports
// present for an id that fails isSafeId.
ownership::RootPresence::Result ProductUninstall::findMissingDrive (const juce::String& productId, const InstallFolders& folders)
{
    using namespace productuninstall_detail;
    if (! isSafeId (productId))
        return present();
    juce::StringArray recorded;
    juce::Array<juce::File> othersRecorded;
    readRecorded (productId, recorded, othersRecorded);
    return findMissing (judge (productId, folders), recorded, folders);
}
