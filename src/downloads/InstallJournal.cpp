#include "downloads/InstallJournal.h"

#include "downloads/DropCleaner.h"
#include "downloads/InstallPlacer.h"
#include "downloads/InstallSettler.h"
#include "downloads/ProductUninstall.h"
#include "downloads/InstalledRecord.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"

#include <set>

namespace installjournal_detail
{
constexpr const char* logCategory = "install";

bool isSafeId (const juce::String& id)
{
    return id.isNotEmpty() && id != "." && id != ".."
           && id.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-");
}
} // namespace installjournal_detail

//==============================================================================
InstallJournal::InstallJournal (const juce::String& id, const juce::String& versionToRecord, InstallFolders installFolders)
{
    plan.product = id;
    plan.version = versionToRecord;
    plan.installedAt = InstalledRecord::makeInstallTime();
    plan.tag = InstallPlan::makeTag();
    plan.folders = std::move (installFolders);

    // The next start tells a written record by this time: it must differ
    // from the one the record holds now.
    if (InstalledRecord::getInstalledAt (id) == plan.installedAt)
        plan.installedAt = (juce::Time::getCurrentTime() + juce::RelativeTime::milliseconds (1)).toISO8601 (true);
}

InstallJournal::~InstallJournal()
{
    if (! finished)
        rollBack();
}

juce::File InstallJournal::getFile (const juce::String& id)
{
    jassert (installjournal_detail::isSafeId (id));
    return getBrandDataFolder().getChildFile (InstallJournal::filePrefix + id + ".json");
}

bool InstallJournal::save (const juce::String& productId, const juce::String& text)
{
    const bool ok = platform::FileOps::replaceFileAtomically (getFile (productId), text).ok;
    platform::FaultInjection::step ("journal saved");
    return ok;
}

bool InstallJournal::savePlan()
{
    juce::MemoryOutputStream text;
    plan.writeJson (text);
    const bool ok = platform::FileOps::replaceFileAtomically (getFile (plan.product), text.getData(), text.getDataSize()).ok;
    platform::FaultInjection::step ("journal saved");
    if (! ok)
        return false;
    saved = true;
    return true;
}

void InstallJournal::holdLock()
{
    if (lock == nullptr)
        lock = std::make_unique<JournalLock> (getFile (plan.product));
}

bool InstallJournal::begin (juce::String& whyNot)
{
    // An earlier install's old files may still be going, its journal (and
    // its lock) with them.
    DropCleaner::waitForAll();
    holdLock();
    const auto file = getFile (plan.product);
    if (! platform::FileOps::existsWithoutFollowing (file))
        return true;

    // A journal an earlier run left: settled first, logged; this install
    // then reports its own outcome.
    const auto notices = recover (plan.product, plan.folders);
    if (! platform::FileOps::existsWithoutFollowing (file))
        return true;
    whyNot = "An interrupted install or uninstall of this product could not be finished yet (its journal is "
             + file.getFullPathName() + ")" + (notices.isEmpty() ? juce::String (".") : ": " + notices.joinIntoString (" "));
    return false;
}

void InstallJournal::addItem (InstallFolders::Kind kind, const juce::File& root, const juce::File& source,
                              const juce::String& name, bool merge)
{
    InstallItem item;
    item.kind = kind;
    item.root = root;
    item.name = name;
    item.source = source.getFullPathName();   // made relative in placeAll
    item.isFolder = source.isDirectory();
    item.merge = merge;
    items.push_back (item);
}

juce::StringArray InstallJournal::getItemPaths() const
{
    if (! plan.recordPaths.isEmpty())
        return plan.recordPaths;
    juce::StringArray paths;
    for (const auto& item : items)
        paths.addIfNotAlreadyThere (item.root.getFullPathName() + "/" + item.name);
    return paths;
}

platform::FileResult InstallJournal::placeAll (const juce::File& extractionFolder, const ArchiveExtractor::Listing& listing)
{
    holdLock();
    extraction = extractionFolder;
    auto relative = items;
    for (auto& item : relative)
    {
        const juce::File source (item.source);
        if (! source.isAChildOf (extractionFolder))
            return platform::FileResult::failure (item.source + " is not in the extraction folder");
        item.source = source.getRelativePathFrom (extractionFolder);
    }

    // Every item must be one a later start may judge as the Hub's. A patch
    // merged into an item of another's is recorded by its files.
    plan.recordPaths.clear();
    std::set<juce::String> recorded;
    const auto record = [&] (const juce::String& path)
    {
        if (recorded.insert (path).second)
            plan.recordPaths.add (path);
    };
    for (const auto& item : relative)
    {
        const auto target = item.root.getFullPathName() + "/" + item.name;
        if (! item.merge)
        {
            record (target);
            continue;
        }
        for (const auto& e : listing.files)
            if (e.path.startsWith (item.source + "/"))
                record (target + "/" + e.path.substring (item.source.length() + 1));
    }
    for (const auto& item : plan.recordPaths)
        if (const auto why = plan.folders.whyNotAnItem (juce::File (item)); why.isNotEmpty())
            return platform::FileResult::failure (item + " is not an item Quorvelle Hub installs there (" + why + ")");

    juce::String whyNot;
    if (! InstallPlanMaker::make (plan, sources, relative, listing, whyNot))
        return platform::FileResult::failure (whyNot);

    // Settled where it is placed, whatever a link the user made points at
    // later; and waiting while that drive is not connected.
    for (auto& root : plan.roots)
        root.pinDown();

    if (! savePlan())
    {
        unwritable = true;
        return platform::FileResult::failure ("Could not write the install's journal (" + getFile (plan.product).getFullPathName()
                                              + "). Check you have enough free disk space and try again.");
    }

    auto placed = InstallPlacer::place (plan, sources, extraction, &failedRoot);
    if (placed)
        placed = InstallPlacer::flush (plan);
    if (placed)
        platform::FaultInjection::step ("everything placed");   // before the mark: still undone after a kill
    sources = {};   // where each file came from is no longer needed
    if (! placed)
    {
        HubLog::getInstance().write (installjournal_detail::logCategory,
                                     "install of " + plan.product + " " + plan.version + " stopped: " + placed.error);
        rollBack();
    }
    return placed;
}

bool InstallJournal::commit (juce::String& whyNot, RemovalNotes& notes)
{
    if (finished || ! saved)
        return false;

    // The mark: from here on the install only goes forward.
    plan.placed = true;
    if (! savePlan())
    {
        plan.placed = false;
        whyNot = "Its journal could not be written (" + getFile (plan.product).getFullPathName()
                 + "). Check you have enough free disk space.";
        rollBack();
        return false;
    }

    finished = true;
    if (! InstallSettler::record (plan, whyNot))
    {
        whyNot << " The install is finished at the next start of Quorvelle Hub (its journal is "
               << getFile (plan.product).getFullPathName() << ").";
        HubLog::getInstance().write (installjournal_detail::logCategory,
                                     "install of " + plan.product + " " + plan.version + " placed, not recorded: " + whyNot);
        return false;
    }

    // What the old version left is judged now (a changed file is kept and
    // said; what it no longer carries is removed by its manifest); the
    // files set aside that go are deleted where they stand, many at once,
    // on a thread of their own (on disks that discard freed blocks each
    // delete waits for the disk). The journal goes once they are gone: a
    // kill before leaves it for the next start, which drops them again.
    InstallSettler::Deletions later;
    const bool dropped = InstallSettler::drop (plan, notes, {}, &later);
    notes.log (installjournal_detail::logCategory, "update of " + plan.product);
    if (dropped)
    {
        // The journal's lock goes with it: no other process settles it meanwhile.
        std::shared_ptr<JournalLock> held (std::move (lock));
        DropCleaner::run ([later = std::move (later), journal = getFile (plan.product), product = plan.product, held]
        {
            RemovalNotes deleted;
            if (InstallSettler::deleteNow (later, deleted))
            {
                journal.deleteFile();
                platform::FaultInjection::step ("journal removed");
            }
            deleted.log (installjournal_detail::logCategory, "update of " + product);
        });
    }
    else
    {
        InstallSettler::deleteNow (later, notes);
        notes.note ("Quorvelle Hub could not finish tidying up after this install, and tries again at its next start "
                    "(its journal is " + getFile (plan.product).getFullPathName() + ").");
    }
    HubLog::getInstance().write (installjournal_detail::logCategory,
                                 "installed " + plan.product + " " + plan.version + ": " + juce::String ((juce::int64) plan.countFiles())
                                     + " files");
    return true;
}

void InstallJournal::rollBack()
{
    if (finished)
        return;
    finished = true;
    if (! saved)
        return;   // nothing of this install's is on disk

    RemovalNotes notes;
    const bool undone = InstallSettler::undo (plan, notes);
    notes.log (installjournal_detail::logCategory, "undoing the install of " + plan.product);
    if (undone)
    {
        getFile (plan.product).deleteFile();
        platform::FaultInjection::step ("journal removed");
    }
    else
    {
        HubLog::getInstance().write (installjournal_detail::logCategory,
                                     "install journal " + getFile (plan.product).getFileName() + " kept to try again at the next start");
    }
}

bool InstallJournal::uninstall (const juce::String& productId, const juce::StringArray& recordedPaths,
                                const juce::Array<juce::File>& othersRecorded, const InstallFolders& folders, juce::String& whyNot,
                                bool forgetOnMissingDrive)
{
    return ProductUninstall::run (productId, recordedPaths, othersRecorded, folders, whyNot, forgetOnMissingDrive);
}
