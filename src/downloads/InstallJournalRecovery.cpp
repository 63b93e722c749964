// InstallJournal: putting right at start what a killed Hub left half done.

#include "downloads/InstallJournal.h"

#include "downloads/InstallSettler.h"
#include "downloads/InstalledManifest.h"
#include "downloads/InstalledRecord.h"
#include "downloads/JournalLock.h"
#include "downloads/LibraryMoveJournal.h"
#include "downloads/ProductUninstall.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/JsonReader.h"
#include "services/DamagedFile.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"

#include <set>

namespace journalrecovery_detail
{
constexpr const char* logCategory = "install";

// Renames the journal to DamagedFile's next free name beside it, then logs and reports why, with
// that kept path; nothing the plan names is touched.
void keepAsBad (const juce::File& journalFile, const juce::String& why, juce::StringArray& notices)
{
    const auto keep = DamagedFile::nextBadName (journalFile);
    platform::FileOps::renameFile (journalFile, keep);
    HubLog::getInstance().write (logCategory, "install journal " + journalFile.getFullPathName() + " " + why + "; kept as "
                                                  + keep.getFileName() + ", nothing was changed");
    notices.add ("An interrupted install left a journal Quorvelle Hub cannot act on (" + why + "). Nothing was changed; it is kept as "
                 + keep.getFullPathName() + ".");
}

// Leaves the journal where it is, so a later start finds it again once the drive is back, and
// reports the wait in waitingForDrive's sentence followed by the journal's path.
void keepForMissingDrive (const juce::File& journalFile, const juce::String& what, const juce::String& product,
                          const ownership::RootPresence::Result& missing, juce::StringArray& notices)
{
    HubLog::getInstance().write (logCategory, "install journal " + journalFile.getFileName() + " kept: the " + what + " waits for "
                                                  + missing.folder.getFullPathName() + " (" + missing.describe() + ")");
    notices.add (InstallJournal::waitingForDrive ("an interrupted " + what, product, missing) + " Its journal is "
                 + journalFile.getFullPathName() + ".");
}

/** Why a path of the plan is no item of its root; empty when it is one. */
juce::String whyNotInRoot (const InstallPlan::Root& root, const InstallFolders& allowed, const juce::String& path,
                           std::set<juce::String>& checked)
{
    // Only the first path element is judged: "Presets/a/b.wav" is asked about as the item
    // "Presets", and checked makes each item of a root be asked about once.
    const auto item = path.upToFirstOccurrenceOf ("/", false, false);
    if (! checked.insert (item).second)
        return {};
    // A set holding only this root, so the item is judged against the plan's own folder and not
    // any other folder of that kind.
    InstallFolders single;
    single.add (root.kind, root.folder);
    return single.whyNotAnItem (juce::File (root.folder.getFullPathName() + "/" + item));
}

/** Where a plan not marked placed was cut short, from how many of its
    files the placing had reached. */
juce::String whereCutShort (juce::int64 reached, juce::int64 files)
{
    // For a plan of 40 files, reached 0 gives the first sentence, 12 gives "(12 of 40 were in
    // place)", and 40 or more gives the last.
    if (reached <= 0)
        return "before any of its files was placed";
    if (reached < files)
        return "while its files were being placed (" + juce::String (reached) + " of " + juce::String (files) + " were in place)";
    return "once its files were in place, before it was marked complete";
}

/** The product's version in the installed-products record; empty when none. */
juce::String recordedVersionOf (const juce::String& productId)
{
    // A product missing from the record, or an entry without a version, yields an empty var and so
    // an empty string.
    return InstalledRecord::load().getProperty (productId, {}).getProperty ("version", {}).toString();
}

// Returns the first reason the plan reaches outside allowed: a root not among the allowed folders
// of its kind, or a file, drop, create, folders, dropFolders or wholes path whose first element is
// no item of its root; empty when none does.
juce::String checkPlan (const InstallPlan& plan, const InstallFolders& allowed)
{
    for (const auto& root : plan.roots)
    {
        if (! allowed.contains (root.kind, root.folder))
            return "names " + root.folder.getFullPathName() + ", which is not one of the Hub's folders for "
                   + InstallFolders::kindName (root.kind);
        // Fresh for each root, since one item name under two roots is two different places.
        std::set<juce::String> checked;
        const auto check = [&] (const juce::String& path) -> juce::String
        {
            if (const auto why = whyNotInRoot (root, allowed, path, checked); why.isNotEmpty())
                return "names " + root.folder.getFullPathName() + "/" + path + ", which is no item of the Hub's install folders ("
                       + why + ")";
            return {};
        };
        for (const auto& f : root.files)
            if (auto why = check (f.entry.path); why.isNotEmpty())
                return why;
        for (const auto& e : root.drops)
            if (auto why = check (e.path); why.isNotEmpty())
                return why;
        for (const auto* list : { &root.create, &root.folders, &root.dropFolders })
            for (const auto& folder : *list)
                if (auto why = check (folder); why.isNotEmpty())
                    return why;
        for (const auto& w : root.wholes)
            if (auto why = check (w.path); why.isNotEmpty())
                return why;
    }
    return {};
}

void recoverInstall (const juce::File& journalFile, InstallPlan& plan, const InstallFolders& now, juce::StringArray& notices,
                     const RecoveryProgressCallback& progress)
{
    auto& log = HubLog::getInstance();
    bool isUpdate = false;
    juce::int64 total = 0;
    for (const auto& root : plan.roots)
    {
        // Counted as recoverOne's first report counts: each file the plan places, plus the old
        // version's drops only when going forward.
        total += (juce::int64) (root.files.size() + (plan.placed ? root.drops.size() : 0));
        // Any drop, any keep entry, or any file that stood over an old one makes this an update;
        // that changes only the wording and the progress kind.
        isUpdate = isUpdate || ! root.drops.empty() || ! root.keep.empty();
        for (const auto& f : root.files)
            isUpdate = isUpdate || f.old != InstallPlan::Old::none;
    }

    // A folder whose drive is missing holds what is to be put right: nothing
    // is settled (nor judged) until the drive is back.
    if (const auto missing = plan.firstMissingRoot(); missing.isMissing())
    {
        // The check against allowed folders comes after this, so a journal on a missing drive is
        // never kept as bad for folders it cannot see.
        keepForMissingDrive (journalFile, (isUpdate ? "update of " : "install of ") + plan.product, plan.product, missing,
                             notices);
        return;
    }

    // Judged against the folders the product may use as the settings and record stand now, not
    // against what the journal itself claims.
    if (const auto why = checkPlan (plan, InstalledManifest::allowedFolders (plan.product, now)); why.isNotEmpty())
    {
        keepAsBad (journalFile, why, notices);
        return;
    }
    RecoveryProgress state;
    state.kind = isUpdate ? RecoveryProgress::Kind::update : RecoveryProgress::Kind::install;
    state.undoing = ! plan.placed;
    state.productId = plan.product;
    state.total = total;
    // Its beginning was reported as the journal was read (recoverOne).
    platform::FaultInjection::step ("settling a journal");
    // The total passed in is ignored; state.total stays the count made above.
    const auto report = [&] (juce::int64 done, juce::int64)
    {
        state.done = done;
        if (progress)
            progress (state);
    };

    RemovalNotes notes;
    juce::String whyNot;
    bool settled = false;
    const auto what = (isUpdate ? "the update of " : "the install of ") + plan.product + " " + plan.version;
    if (! plan.placed)
    {
        juce::int64 reached = 0;
        // reached tells how far the placing had got; it feeds only the log line.
        settled = InstallSettler::undo (plan, notes, report, &reached);
        log.write (logCategory, "the install of " + plan.product + " " + plan.version + " was cut short "
                                    + whereCutShort (reached, (juce::int64) plan.countFiles()) + "; "
                                    + (settled ? "undone" : "not all undone"));
    }
    else
    {
        // When the record's install time already equals the plan's, the record was written before
        // the Hub died and is not written again; the old version's leftovers are dropped only once
        // the record holds.
        const bool recorded = InstalledRecord::getInstalledAt (plan.product) == plan.installedAt
                              || InstallSettler::record (plan, whyNot);
        settled = recorded && InstallSettler::drop (plan, notes, report);
        log.write (logCategory, "the install of " + plan.product + " " + plan.version + " was cut short after it was placed; "
                                    + (settled ? "finished" : "not all finished"));
    }
    notes.log (logCategory, what);
    notices.addArray (notes.notices);

    state.ended = true;
    state.settled = settled;
    // The version the record lists once settling is over, reported with the final state.
    state.versionNow = recordedVersionOf (plan.product);
    if (progress)
        progress (state);

    if (settled)
    {
        // The journal goes only when everything is settled; otherwise it stays for the next start.
        journalFile.deleteFile();
        return;
    }
    // The record's own error when writing it failed, otherwise every failure the removal notes
    // gathered.
    auto reason = whyNot.isNotEmpty() ? whyNot : notes.failures.joinIntoString (" ");
    log.write (logCategory, "install journal " + journalFile.getFileName() + " kept to try again at the next start: " + reason);
    notices.add ("Quorvelle Hub could not finish putting right an interrupted " + juce::String (isUpdate ? "update" : "install")
                 + " of " + plan.product + ": " + reason + " It tries again at the next start; its journal is "
                 + journalFile.getFullPathName() + ".");
}

void recoverOne (const juce::File& journalFile, const InstallFolders& now, juce::StringArray& notices,
                 const RecoveryProgressCallback& progress)
{
    // Another Hub may be settling or writing this journal: it is read only
    // once that one is done, and may be gone by then.
    const JournalLock hold (journalFile);
    if (! journalFile.existsAsFile())
        return;
    // A file over the manifest size limit counts as unreadable as well.
    const auto read = platform::JsonReader::readFile (journalFile, ownership::PlacedManifest::maxFileBytes);
    if (! read.ok())
    {
        keepAsBad (journalFile, "cannot be read (" + read.reason + ")", notices);
        return;
    }
    const auto action = read.value.getProperty ("action", {}).toString();
    const auto product = read.value.getProperty ("product", {}).toString();
    // The product field must be a safe id whose journal file is this very file, so a journal
    // renamed or copied under another product's name is never acted on.
    if (! ProductUninstall::isSafeId (product) || journalFile != InstallJournal::getFile (product))
    {
        keepAsBad (journalFile, "cannot be read (not this product's install journal)", notices);
        return;
    }

    // Said as what it is from the start, before its lists are read.
    if (progress)
    {
        RecoveryProgress first;
        first.productId = product;
        first.kind = action == "uninstall" ? RecoveryProgress::Kind::uninstall : RecoveryProgress::Kind::install;
        // An install is going back unless marked "placed"; an uninstall only runs forward.
        first.undoing = action != "uninstall" && read.value.getProperty ("phase", {}).toString() != "placed";
        if (const auto* roots = read.value.getProperty ("roots", {}).getArray(); roots != nullptr && action != "uninstall")
            for (const auto& root : *roots)
            {
                // A non-empty "old", "drops" or "keep" list in any root reports an update, ahead
                // of the fuller test recoverInstall makes on the parsed plan.
                for (const auto* key : { "old", "drops", "keep" })
                    if (const auto* list = root.getProperty (key, {}).getArray(); list != nullptr && ! list->isEmpty())
                        first.kind = RecoveryProgress::Kind::update;
                // As the settling counts them: what it places, and when it
                // goes forward, what the old version leaves.
                if (const auto* files = root.getProperty ("files", {}).getArray())
                    first.total += files->size();
                if (const auto* drops = root.getProperty ("drops", {}).getArray(); drops != nullptr && ! first.undoing)
                    first.total += drops->size();
            }
        progress (first);
    }

    if (action == "uninstall")
    {
        juce::String why;
        // The uninstall settles its own journal; only a refusal to read it keeps the file as bad
        // here.
        if (! ProductUninstall::recover (read.value, now, notices, progress, why))
            keepAsBad (journalFile, "cannot be read (" + why + ")", notices);
        return;
    }

    InstallPlan plan;
    juce::String why;
    // A plan that fails to parse is kept whole as bad, before any root is looked at.
    if (! InstallPlan::fromVar (read.value, plan, why))
    {
        keepAsBad (journalFile, "cannot be read (" + why + ")", notices);
        return;
    }
    recoverInstall (journalFile, plan, now, notices, progress);
}
} // namespace journalrecovery_detail

juce::StringArray InstallJournal::recoverAll (const InstallFolders& now, const RecoveryProgressCallback& progress)
{
    juce::StringArray notices;

    // Only regular files named install_journal_*.json are taken, so lock files (".json.lock") are
    // passed over; each journal is settled before the next is read.
    for (const auto& child : platform::FileOps::listChildren (getBrandDataFolder()))
    {
        const auto name = child.getFileName();
        if (name.startsWith (InstallJournal::filePrefix) && name.endsWith (".json") && child.existsAsFile())
            journalrecovery_detail::recoverOne (child, now, notices, progress);
    }
    return notices;
}

juce::StringArray InstallJournal::recover (const juce::String& productId, const InstallFolders& now,
                                           const RecoveryProgressCallback& progress)
{
    juce::StringArray notices;
    const auto file = getFile (productId);
    // No journal for the product gives no notices.
    if (file.existsAsFile())
        journalrecovery_detail::recoverOne (file, now, notices, progress);
    return notices;
}

juce::String InstallJournal::waitingForDrive (const juce::String& what, const juce::String& productId,
                                              const ownership::RootPresence::Result& missing)
{
    // The first letter is raised: "an interrupted update of x" begins the sentence as "An
    // interrupted update of x waits for its files…".
    return what.substring (0, 1).toUpperCase() + what.substring (1) + " waits for its files, which are " + missing.locate()
           + ". Connect the drive, and Quorvelle Hub puts it right at its next start; until then " + productId
           + " can be neither installed nor uninstalled.";
}

ownership::RootPresence::Result InstallJournal::missingDriveOfJournal (const juce::String& productId, const InstallFolders& now)
{
    // Every case without a readable, well-formed journal answers present, so only a journal that
    // names a folder can report a missing drive.
    ownership::RootPresence::Result none;
    none.state = ownership::RootPresence::State::present;
    // The id is checked before it becomes part of a file name.
    if (! ProductUninstall::isSafeId (productId))
        return none;
    const auto read = platform::JsonReader::readFile (getFile (productId), ownership::PlacedManifest::maxFileBytes);
    if (! read.ok())
        return none;
    if (read.value.getProperty ("action", {}).toString() == "uninstall")
        return ProductUninstall::findMissingDrive (productId, now);
    InstallPlan plan;
    juce::String why;
    if (! InstallPlan::fromVar (read.value, plan, why))
        return none;
    return plan.firstMissingRoot();
}

void InstallJournal::removeLeftOverLocks()
{
    for (const auto& child : platform::FileOps::listChildren (getBrandDataFolder()))
    {
        const auto name = child.getFileName();
        // dropLastCharacters (5) strips ".lock", giving the journal's own path, which is what
        // removeLeftOver is given.
        if (name.startsWith (InstallJournal::filePrefix) && name.endsWith (".json.lock"))
            JournalLock::removeLeftOver (child.getSiblingFile (name.dropLastCharacters (5)));
    }
    // The library move journal's lock is cleared by the same means.
    JournalLock::removeLeftOver (LibraryMoveJournal::getFile());
}
