// InstallJournal: putting right at start what a killed Hub left half done.

#include "downloads/InstallJournal.h"

#include "downloads/InstallSettler.h"
#include "downloads/InstalledManifest.h"
#include "downloads/InstalledRecord.h"
#include "downloads/JournalLock.h"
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

void keepAsBad (const juce::File& journalFile, const juce::String& why, juce::StringArray& notices)
{
    const auto keep = DamagedFile::nextBadName (journalFile);
    platform::FileOps::renameFile (journalFile, keep);
    HubLog::getInstance().write (logCategory, "install journal " + journalFile.getFullPathName() + " " + why + "; kept as "
                                                  + keep.getFileName() + ", nothing was changed");
    notices.add ("An interrupted install left a journal Quorvelle Hub cannot act on (" + why + "). Nothing was changed; it is kept as "
                 + keep.getFullPathName() + ".");
}

/** Why a path of the plan is no item of its root; empty when it is one. */
juce::String whyNotInRoot (const InstallPlan::Root& root, const InstallFolders& allowed, const juce::String& path,
                           std::set<juce::String>& checked)
{
    const auto item = path.upToFirstOccurrenceOf ("/", false, false);
    if (! checked.insert (item).second)
        return {};
    InstallFolders single;
    single.add (root.kind, root.folder);
    return single.whyNotAnItem (juce::File (root.folder.getFullPathName() + "/" + item));
}

/** Where a plan not marked placed was cut short, from how many of its
    files the placing had reached. */
juce::String whereCutShort (juce::int64 reached, juce::int64 files)
{
    if (reached <= 0)
        return "before any of its files was placed";
    if (reached < files)
        return "while its files were being placed (" + juce::String (reached) + " of " + juce::String (files) + " were in place)";
    return "once its files were in place, before it was marked complete";
}

/** The product's version in the installed-products record; empty when none. */
juce::String recordedVersionOf (const juce::String& productId)
{
    return InstalledRecord::load().getProperty (productId, {}).getProperty ("version", {}).toString();
}

juce::String checkPlan (const InstallPlan& plan, const InstallFolders& allowed)
{
    for (const auto& root : plan.roots)
    {
        if (! allowed.contains (root.kind, root.folder))
            return "names " + root.folder.getFullPathName() + ", which is not one of the Hub's folders for "
                   + InstallFolders::kindName (root.kind);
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
    if (const auto why = checkPlan (plan, InstalledManifest::allowedFolders (plan.product, now)); why.isNotEmpty())
    {
        keepAsBad (journalFile, why, notices);
        return;
    }

    bool isUpdate = false;
    juce::int64 total = 0;
    for (const auto& root : plan.roots)
    {
        total += (juce::int64) (root.files.size() + (plan.placed ? root.drops.size() : 0));
        isUpdate = isUpdate || ! root.drops.empty() || ! root.keep.empty();
        for (const auto& f : root.files)
            isUpdate = isUpdate || f.old != InstallPlan::Old::none;
    }
    RecoveryProgress state;
    state.kind = isUpdate ? RecoveryProgress::Kind::update : RecoveryProgress::Kind::install;
    state.undoing = ! plan.placed;
    state.productId = plan.product;
    state.total = total;
    if (progress)
        progress (state);
    platform::FaultInjection::step ("settling a journal");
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
        settled = InstallSettler::undo (plan, notes, report, &reached);
        log.write (logCategory, "the install of " + plan.product + " " + plan.version + " was cut short "
                                    + whereCutShort (reached, (juce::int64) plan.countFiles()) + "; "
                                    + (settled ? "undone" : "not all undone"));
    }
    else
    {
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
    state.versionNow = recordedVersionOf (plan.product);
    if (progress)
        progress (state);

    if (settled)
    {
        journalFile.deleteFile();
        return;
    }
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
    const auto read = platform::JsonReader::readFile (journalFile, ownership::PlacedManifest::maxFileBytes);
    if (! read.ok())
    {
        keepAsBad (journalFile, "cannot be read (" + read.reason + ")", notices);
        return;
    }
    const auto action = read.value.getProperty ("action", {}).toString();
    const auto product = read.value.getProperty ("product", {}).toString();
    if (! ProductUninstall::isSafeId (product) || journalFile != InstallJournal::getFile (product))
    {
        keepAsBad (journalFile, "cannot be read (not this product's install journal)", notices);
        return;
    }

    if (action == "uninstall")
    {
        juce::String why;
        if (! ProductUninstall::recover (read.value, now, notices, progress, why))
            keepAsBad (journalFile, "cannot be read (" + why + ")", notices);
        return;
    }

    InstallPlan plan;
    juce::String why;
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
    if (file.existsAsFile())
        journalrecovery_detail::recoverOne (file, now, notices, progress);
    return notices;
}
