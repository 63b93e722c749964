// InstallJournal: putting right at start what a killed Hub left half done.

#include "downloads/InstallJournal.h"

#include "downloads/InstallJournalDetail.h"
#include "downloads/InstalledRecord.h"
#include "platform/JsonReader.h"
#include "services/DamagedFile.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"

void InstallJournal::keepAsBad (const juce::File& journalFile, const juce::String& why)
{
    const auto keep = DamagedFile::nextBadName (journalFile);
    platform::FileOps::renameFile (journalFile, keep);
    HubLog::getInstance().write (installjournal_detail::logCategory,
                                 "install journal " + journalFile.getFullPathName() + " " + why + "; kept as "
                                     + keep.getFileName() + ", nothing was changed");
}

void InstallJournal::recover (const juce::File& journalFile, const InstallFolders& now, juce::StringArray& notices,
                              const RecoveryProgressCallback& progress)
{
    using namespace installjournal_detail;
    auto& log = HubLog::getInstance();

    const auto read = platform::JsonReader::readFile (journalFile);
    const auto& document = read.value;
    const auto id = document.getProperty ("product", {}).toString();
    const auto stamp = document.getProperty ("installedAt", {}).toString();
    const auto action = document.getProperty ("action", {}).toString();
    const bool isUninstall = action == uninstallAction;
    const auto* list = document.getProperty ("items", {}).getArray();

    juce::Array<Item> found;
    bool usable = document.getDynamicObject() != nullptr && isSafeId (id) && (stamp.isNotEmpty() || isUninstall)
                  && (action.isEmpty() || isUninstall) && list != nullptr && journalFile == getFile (id);

    // The folders it was written for; a journal of an earlier version has
    // none and is judged by the Hub's folders now.
    const bool hasFolders = usable && document.getDynamicObject()->hasProperty ("folders");
    InstallFolders recorded;
    if (hasFolders && ! InstallFolders::fromVar (document.getProperty ("folders", {}), recorded))
        usable = false;

    if (usable)
    {
        for (const auto& entry : *list)
        {
            const auto target = entry.getProperty ("target", {}).toString();
            const auto aside = entry.getProperty ("aside", {}).toString();
            const auto staging = entry.getProperty ("staging", {}).toString();
            if (entry.getDynamicObject() == nullptr || ! isUsablePath (target)
                || ! isHiddenSiblingText (aside, juce::File (target), oldPrefix)
                || ! isHiddenSiblingText (staging, juce::File (target), newPrefix))
            {
                usable = false;
                break;
            }
            Item item;
            item.target = juce::File (target);
            item.aside = aside.isEmpty() ? juce::File() : juce::File (aside);
            item.staging = staging.isEmpty() ? juce::File() : juce::File (staging);
            if (hasFolders)
            {
                item.placed = platform::FileIdentity::fromString (entry.getProperty ("placed", {}).toString());
                item.fingerprint = entry.getProperty ("fingerprint", {}).toString();
                item.shape = entry.getProperty ("shape", {}).toString();
            }
            found.add (item);
        }
    }

    if (! usable)
    {
        keepAsBad (journalFile, "cannot be read (" + (read.ok() ? juce::String ("not an install journal") : read.reason) + ")");
        return;
    }

    // Only inside folders that are still the Hub's for that kind of item.
    const auto allowed = hasFolders ? recorded.keptBy (now) : now;
    for (const auto& item : found)
    {
        if (const auto why = allowed.whyNotAnItem (item.target); why.isNotEmpty())
        {
            log.write (logCategory, "kept " + item.target.getFullPathName() + " (not made by the Hub: " + why + ")");
            keepAsBad (journalFile, "names " + item.target.getFullPathName() + ", which is no item of the Hub's install folders ("
                                        + why + ")");
            return;
        }
    }

    const auto versionText = document.getProperty ("version", {}).toString();
    const bool done = isUninstall ? ! InstalledRecord::isDamaged() && ! InstalledRecord::hasEntry (id)
                                  : InstalledRecord::getInstalledAt (id) == stamp;

    RecoveryProgress settled;
    settled.productId = id;
    settled.total = found.size();
    settled.kind = isUninstall ? RecoveryProgress::Kind::uninstall : RecoveryProgress::Kind::install;
    for (const auto& item : found)
        if (! isUninstall && item.aside != juce::File())
            settled.kind = RecoveryProgress::Kind::update;
    const auto tell = [&] { if (progress) progress (settled); };
    tell();

    Tally tally;
    if (done)
        for (const auto& item : found)
        {
            dropSetAside (item, allowed.rootsFor (item.target), tally);
            ++settled.done;
            tell();
        }
    else
        for (int i = found.size(); --i >= 0;)
        {
            putBack (found.getReference (i), allowed.rootsFor (found.getReference (i).target), tally);
            ++settled.done;
            tell();
        }

    const auto what = isUninstall ? "the uninstall of " + id : "the install of " + id + " " + versionText;
    log.write (logCategory, what + " was cut short " + (done ? "after it was recorded; finished: " : "before it was recorded; undone: ")
                                + tally.describe());

    for (const auto& note : tally.notes)
        notices.add (note);

    // A step the file system refused now is tried again at the next start
    // (and before the product's next install): the journal stays as it is.
    if (tally.failures.isEmpty())
    {
        journalFile.deleteFile();
        return;
    }
    log.write (logCategory, "install journal " + journalFile.getFileName() + " kept to try again at the next start");
    notices.add ("Quorvelle Hub could not finish putting right an interrupted "
                 + juce::String (isUninstall ? "uninstall of " : "install of ") + id
                 + " (is a file in use, or the drive read-only?). It tries again at the next start.");
}

juce::StringArray InstallJournal::recoverAll (const InstallFolders& now, const RecoveryProgressCallback& progress)
{
    juce::StringArray notices;
    const auto folder = getBrandDataFolder();
    for (const auto& child : platform::FileOps::listChildren (folder))
    {
        const auto name = child.getFileName();
        if (name.startsWith (installjournal_detail::filePrefix) && name.endsWith (".json") && child.existsAsFile())
            recover (child, now, notices, progress);
    }
    return notices;
}

bool InstallJournal::findNamedPaths (juce::StringArray& paths)
{
    bool allRead = true;
    for (const auto& child : platform::FileOps::listChildren (getBrandDataFolder()))
    {
        // "install_journal_<id>.json" and the ".bad" copies of damaged ones.
        if (! child.getFileName().startsWith (installjournal_detail::filePrefix))
            continue;

        const auto read = platform::JsonReader::readFile (child);
        const auto* list = read.value.getProperty ("items", {}).getArray();
        if (! read.ok() || list == nullptr)
        {
            allRead = false;
            continue;
        }
        for (const auto& entry : *list)
            for (const auto* key : { "target", "aside", "staging" })
                if (const auto text = entry.getProperty (key, {}).toString(); text.isNotEmpty())
                    paths.addIfNotAlreadyThere (text);
    }
    return allRead;
}
