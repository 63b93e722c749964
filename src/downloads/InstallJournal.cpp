#include "downloads/InstallJournal.h"

#include "downloads/DeleteGate.h"
#include "downloads/InstallItems.h"
#include "downloads/InstalledRecord.h"
#include "platform/FaultInjection.h"
#include "platform/JsonReader.h"
#include "services/DamagedFile.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"
#include "services/JsonFiles.h"   // the journal's whole-file save

namespace installjournal_detail
{
const char* const filePrefix = "install_journal_";
const char* const oldPrefix = ".quorvelle-old-";
const char* const newPrefix = ".quorvelle-new-";
const char* const logCategory = "install";
const char* const uninstallAction = "uninstall";

bool isSafeId (const juce::String& id)
{
    return id.isNotEmpty() && id != "." && id != ".."
           && id.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-");
}

bool exists (const juce::File& path)
{
    return path != juce::File() && platform::FileOps::existsWithoutFollowing (path);
}

/** A path the journal may name: absolute, written out in full. */
bool isUsablePath (const juce::String& text)
{
    if (text.isEmpty() || text.startsWithChar ('~') || ! juce::File::isAbsolutePath (text))
        return false;
    juce::StringArray elements;
    elements.addTokens (text, "/", {});
    return ! elements.contains (".") && ! elements.contains ("..");
}

/** An aside or staging path must be a hidden sibling of its target made by
    this class: a damaged journal must never name anything else to delete. */
bool isHiddenSiblingText (const juce::String& text, const juce::File& target, const char* prefix)
{
    if (text.isEmpty())
        return true;
    if (! isUsablePath (text))
        return false;
    const juce::File file (text);
    return file.getParentDirectory() == target.getParentDirectory() && file.getFileName().startsWith (prefix);
}

void step (const char* what)
{
    platform::FaultInjection::step (what);
}
} // namespace installjournal_detail

//==============================================================================
InstallJournal::InstallJournal (const juce::String& id, const juce::String& versionToRecord, InstallFolders installFolders)
    : productId (id), version (versionToRecord), installedAt (InstalledRecord::makeInstallTime()),
      folders (std::move (installFolders))
{
    // The next start tells a written record by this time: it must differ
    // from the one the record holds now.
    if (InstalledRecord::getInstalledAt (productId) == installedAt)
        installedAt = (juce::Time::getCurrentTime() + juce::RelativeTime::milliseconds (1)).toISO8601 (true);
}

InstallJournal::~InstallJournal()
{
    if (! finished)
        rollBack();
}

juce::File InstallJournal::getFile (const juce::String& id)
{
    jassert (installjournal_detail::isSafeId (id));
    return getBrandDataFolder().getChildFile (installjournal_detail::filePrefix + id + ".json");
}

juce::File InstallJournal::hiddenSibling (const juce::File& target, const char* kind)
{
    juce::Random random;   // one of its own: installs of several groups may run at once
    const auto tag = juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16);
    auto name = juce::String (kind) + target.getFileName() + "-" + tag;
    if (name.getNumBytesAsUTF8() > 250)
        name = juce::String (kind) + tag;
    return target.getSiblingFile (name);
}

juce::Array<juce::File> InstallJournal::rootsOf (const juce::File& target) const
{
    // A journal made without the Hub's folders (a caller placing into one
    // folder of its own) judges its items by their own folder in this run;
    // on disk it is then an old-style journal that never removes an item.
    if (folders.isEmpty())
        return { target.getParentDirectory() };
    return folders.rootsFor (target);
}

bool InstallJournal::begin()
{
    const auto file = getFile (productId);
    if (file.existsAsFile())
        recover (file, folders);
    begun = ! file.exists() && save();
    return begun;
}

bool InstallJournal::save()
{
    auto* document = new juce::DynamicObject();
    const juce::var value (document);
    document->setProperty ("product", productId);
    document->setProperty ("version", version);
    document->setProperty ("installedAt", installedAt);
    if (uninstalling)
        document->setProperty ("action", installjournal_detail::uninstallAction);
    if (! folders.isEmpty())
        document->setProperty ("folders", folders.toVar());

    juce::Array<juce::var> list;
    for (const auto& item : items)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("target", item.target.getFullPathName());
        entry->setProperty ("aside", item.aside == juce::File() ? juce::String() : item.aside.getFullPathName());
        entry->setProperty ("staging", item.staging == juce::File() ? juce::String() : item.staging.getFullPathName());
        if (item.placed.isKnown())
        {
            entry->setProperty ("placed", item.placed.toString());
            entry->setProperty ("shape", item.shape);
        }
        list.add (juce::var (entry));
    }
    document->setProperty ("items", list);

    const bool saved = writeJsonFileAtomically (getFile (productId), value, true);
    installjournal_detail::step ("journal saved");
    return saved;
}

int InstallJournal::indexOf (const juce::File& target) const
{
    for (int i = 0; i < items.size(); ++i)
        if (items.getReference (i).target == target)
            return i;
    return -1;
}

bool InstallJournal::addItem (const juce::File& target, bool needsStaging)
{
    // What the next start could not judge as the Hub's is never touched.
    if (! folders.isEmpty())
        if (const auto why = folders.whyNotAnItem (target); why.isNotEmpty())
        {
            HubLog::getInstance().write (installjournal_detail::logCategory,
                                         "kept " + target.getFullPathName() + " (not made by the Hub: " + why + ")");
            return false;
        }

    Item item;
    item.target = target;
    if (installjournal_detail::exists (target))
        item.aside = hiddenSibling (target, installjournal_detail::oldPrefix);
    if (needsStaging)
        item.staging = hiddenSibling (target, installjournal_detail::newPrefix);

    // Saved before anything is touched: the next start must know every name.
    if (! begun && ! begin())
        return false;
    items.add (item);
    if (! save())
    {
        items.removeLast();
        return false;
    }

    if (item.aside != juce::File())
    {
        if (! platform::FileOps::renameFile (target, item.aside))
            return false;   // nothing moved: the journal's item is harmless
        installjournal_detail::step ("set aside");
    }
    return true;
}

bool InstallJournal::notePlaced (int index, const juce::File& item)
{
    // Taken before the item is renamed into place (a rename keeps both), so
    // no moment exists at which the placed item is not known by identity.
    auto& entry = items.getReference (index);
    entry.placed = platform::FileIdentity::of (item);
    entry.shape = platform::FileIdentity::shapeOf (item);
    return entry.placed.isKnown() && save();
}

bool InstallJournal::removePlaced (const Item& item, const juce::Array<juce::File>& roots, juce::String& problems)
{
    if (! installjournal_detail::exists (item.target))
        return true;

    if (! item.placed.isKnown())
    {
        HubLog::getInstance().write (installjournal_detail::logCategory,
                                     "kept " + item.target.getFullPathName()
                                         + " (not made by the Hub: no record of the item it placed there)");
        problems << item.target.getFullPathName() << " was left (not known as placed by the Hub); ";
        return false;
    }

    DeleteGate::Request request;
    request.path = item.target;
    request.roots = roots;
    request.placed = item.placed;
    request.shape = item.shape;
    const auto result = DeleteGate::remove (request, installjournal_detail::logCategory, "placed by an unfinished install");
    if (result == DeleteGate::Result::deleted || result == DeleteGate::Result::absent)
        return true;

    problems << item.target.getFullPathName()
             << (result == DeleteGate::Result::kept ? " was left (not the item the Hub placed); " : " could not be removed; ");
    return false;
}

platform::FileResult InstallJournal::place (const juce::File& source, const juce::File& target, bool mayMove)
{
    using platform::FileOps;
    using platform::FileResult;

    auto index = indexOf (target);
    if (index < 0)
    {
        if (! addItem (target, true))
            return FileResult::failure ("could not set " + target.getFullPathName() + " aside");
        index = items.size() - 1;
    }
    else
    {
        // An earlier copy of this same install: its original stays set aside.
        juce::String problems;
        if (! removePlaced (items[index], rootsOf (target), problems))
            return FileResult::failure ("could not replace " + target.getFullPathName());
    }

    if (mayMove && FileOps::onSameFileSystem (source.getParentDirectory(), target.getParentDirectory()))
    {
        if (! notePlaced (index, source))
        {
            putBack (items[index], rootsOf (target));
            return FileResult::failure ("could not note " + target.getFullPathName() + " in the install journal");
        }
        const auto renamed = FileOps::renameFile (source, target);
        if (renamed)
        {
            installjournal_detail::step ("placed");
            return renamed;
        }
        if (! renamed.isCrossDevice())
        {
            putBack (items[index], rootsOf (target));
            return renamed;
        }
    }

    // Across file systems: copied whole beside the target, then one rename.
    const auto staging = items[index].staging;
    if (installjournal_detail::exists (staging))
    {
        DeleteGate::Request request { staging, rootsOf (target), {}, installjournal_detail::newPrefix, {} };
        DeleteGate::remove (request, installjournal_detail::logCategory, "an unfinished copy");
    }
    auto copied = source.isDirectory() ? FileOps::copyDirectory (source, staging) : FileOps::copyFile (source, staging);
    if (copied)
    {
        installjournal_detail::step ("copied");
        copied = notePlaced (index, staging) ? FileOps::renameFile (staging, target)
                                             : FileResult::failure ("could not note " + target.getFullPathName()
                                                                    + " in the install journal");
    }

    if (! copied)
    {
        putBack (items[index], rootsOf (target));
        return copied;
    }

    installjournal_detail::step ("placed");
    return copied;
}

bool InstallJournal::setAside (const juce::File& target)
{
    if (! installjournal_detail::exists (target))
        return true;
    if (const auto index = indexOf (target); index >= 0)
    {
        // Placed by this install: nothing old to keep.
        juce::String problems;
        return removePlaced (items[index], rootsOf (target), problems);
    }
    if (! addItem (target, false))
        return false;
    removedPaths.add (target.getFullPathName());
    return true;
}

bool InstallJournal::commit (const juce::StringArray& paths)
{
    if (finished)
        return false;

    juce::StringArray removed;
    for (const auto& path : removedPaths)
        if (! paths.contains (path))
            removed.add (path);

    installjournal_detail::step ("recording");
    // A write reported as failed that still reached the file (a failure
    // after its rename) counts as written: the next start would judge so too.
    if (! InstalledRecord::recordInstall (productId, version, paths, installedAt, removed)
        && InstalledRecord::getInstalledAt (productId) != installedAt)
    {
        rollBack();
        return false;
    }

    installjournal_detail::step ("recorded");
    finish (Outcome::recorded);
    return true;
}

void InstallJournal::rollBack()
{
    if (! finished)
        finish (Outcome::undone);
}

//==============================================================================
juce::String InstallJournal::putBack (const Item& item, const juce::Array<juce::File>& roots)
{
    using installjournal_detail::exists;
    juce::String problems;

    if (exists (item.staging))
    {
        DeleteGate::Request request { item.staging, roots, {}, installjournal_detail::newPrefix, {} };
        const auto result = DeleteGate::remove (request, installjournal_detail::logCategory, "an unfinished copy");
        if (result != DeleteGate::Result::deleted && result != DeleteGate::Result::absent)
            problems << item.staging.getFullPathName() << " could not be removed; ";
    }

    // Whatever is at the target now was placed by the install, unless its
    // old item was never set aside (the rename is all or nothing); it goes
    // only while it is the very item placed.
    const bool targetIsNew = item.aside == juce::File() || exists (item.aside);
    const bool targetCleared = ! targetIsNew || removePlaced (item, roots, problems);

    if (targetCleared && item.aside != juce::File() && exists (item.aside))
    {
        if (platform::FileOps::renameFile (item.aside, item.target))
            HubLog::getInstance().write (installjournal_detail::logCategory,
                                         "put back " + item.target.getFullPathName());
        else
            problems << item.aside.getFullPathName() << " could not be renamed back; ";
    }

    installjournal_detail::step ("put back");
    return problems;
}

juce::String InstallJournal::dropSetAside (const Item& item, const juce::Array<juce::File>& roots)
{
    using installjournal_detail::exists;
    juce::String problems;
    const std::pair<juce::File, const char*> leftovers[] = { { item.staging, installjournal_detail::newPrefix },
                                                             { item.aside, installjournal_detail::oldPrefix } };
    for (const auto& [leftover, prefix] : leftovers)
    {
        if (! exists (leftover))
            continue;
        DeleteGate::Request request { leftover, roots, {}, prefix, {} };
        const auto result = DeleteGate::remove (request, installjournal_detail::logCategory,
                                                "set aside for " + item.target.getFullPathName());
        if (result != DeleteGate::Result::deleted && result != DeleteGate::Result::absent)
            problems << leftover.getFullPathName() << " could not be deleted; ";
    }

    installjournal_detail::step ("dropped");
    return problems;
}

void InstallJournal::finish (Outcome outcome)
{
    finished = true;
    juce::String problems;

    if (outcome == Outcome::recorded)
        for (const auto& item : items)
            problems << dropSetAside (item, rootsOf (item.target));
    else
        for (int i = items.size(); --i >= 0;)
            problems << putBack (items.getReference (i), rootsOf (items.getReference (i).target));

    const auto file = getFile (productId);
    if (! begun)
        return;   // nothing of this install's: a journal there is an earlier run's

    if (problems.isEmpty())
    {
        file.deleteFile();
        installjournal_detail::step ("journal removed");
        return;
    }

    // Kept, so that the next start tries again.
    HubLog::getInstance().write (installjournal_detail::logCategory,
                                 juce::String (uninstalling ? "uninstall" : "install") + " of " + productId + " "
                                     + (outcome == Outcome::recorded ? "finished" : "undone")
                                     + " with leftovers: " + problems.trimEnd());
}

//==============================================================================
void InstallJournal::keepAsBad (const juce::File& journalFile, const juce::String& why)
{
    const auto keep = DamagedFile::nextBadName (journalFile);
    platform::FileOps::renameFile (journalFile, keep);
    HubLog::getInstance().write (installjournal_detail::logCategory,
                                 "install journal " + journalFile.getFullPathName() + " " + why + "; kept as "
                                     + keep.getFileName() + ", nothing was changed");
}

void InstallJournal::recover (const juce::File& journalFile, const InstallFolders& now)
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
            Item item { juce::File (target), aside.isEmpty() ? juce::File() : juce::File (aside),
                        staging.isEmpty() ? juce::File() : juce::File (staging), {}, {} };
            if (hasFolders)
            {
                item.placed = platform::FileIdentity::fromString (entry.getProperty ("placed", {}).toString());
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

    juce::String problems;
    if (done)
        for (const auto& item : found)
            problems << dropSetAside (item, allowed.rootsFor (item.target));
    else
        for (int i = found.size(); --i >= 0;)
            problems << putBack (found.getReference (i), allowed.rootsFor (found.getReference (i).target));

    juce::String summary;
    if (isUninstall)
        summary = "the uninstall of " + id + " was cut short "
                  + (done ? juce::String ("after it was recorded; finished: the set-aside items were deleted")
                          : "before it was recorded; undone: " + juce::String (found.size()) + " items put back");
    else
        summary = "the install of " + id + " " + versionText + " was cut short "
                  + (done ? juce::String ("after it was recorded; finished: the replaced items were deleted")
                          : "before it was recorded; undone: " + juce::String (found.size()) + " items put back as they were");
    log.write (logCategory, summary + (problems.isEmpty() ? juce::String() : "; left over: " + problems.trimEnd()));

    // What could not be put right stays as it is; its journal is kept for
    // the user (or support) but no longer holds the product's installs off.
    if (problems.isEmpty())
        journalFile.deleteFile();
    else
        keepAsBad (journalFile, "could not be carried out whole");
}

void InstallJournal::recoverAll (const InstallFolders& now)
{
    const auto folder = getBrandDataFolder();
    for (const auto& child : platform::FileOps::listChildren (folder))
    {
        const auto name = child.getFileName();
        if (name.startsWith (installjournal_detail::filePrefix) && name.endsWith (".json") && child.existsAsFile())
            recover (child, now);
    }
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

//==============================================================================
bool InstallJournal::setAsideTree (const juce::File& path, const juce::Array<juce::File>& othersRecorded)
{
    bool holdsOthers = false;
    for (const auto& other : othersRecorded)
    {
        if (other == path)
            return true;   // another product records it too: it stays theirs
        holdsOthers = holdsOthers || other.isAChildOf (path);
    }

    if (! holdsOthers || path.isSymbolicLink() || ! path.isDirectory())
        return setAside (path);

    // A shared folder (a library another product merged files into): our
    // part goes, what the other product recorded stays.
    for (const auto& child : platform::FileOps::listChildren (path))
        if (! setAsideTree (child, othersRecorded))
            return false;
    return true;
}

bool InstallJournal::uninstall (const juce::String& productId, const juce::StringArray& recordedPaths,
                                const juce::Array<juce::File>& othersRecorded, const InstallFolders& folders,
                                juce::String& whyNot)
{
    using namespace installjournal_detail;
    auto& log = HubLog::getInstance();

    // Every item is judged before any is touched: an uninstall happens
    // whole, or not at all.
    juce::Array<juce::File> toGo;
    for (const auto& text : recordedPaths)
    {
        if (text.isEmpty())
            continue;
        juce::String why;
        juce::File path;
        if (! isUsablePath (text))
        {
            why = "not a plain absolute path";
        }
        else
        {
            path = juce::File (text);
            if (! exists (path) || othersRecorded.contains (path))
                continue;
            why = folders.whyNotAnItem (path);
            if (why.isEmpty())
            {
                DeleteGate::Request request;
                request.path = path;
                request.roots = folders.rootsFor (path);
                why = DeleteGate::whyKept (request);
            }
        }

        if (why.isNotEmpty())
        {
            log.write (logCategory, "kept " + text + " (not made by the Hub: " + why + "); the uninstall of " + productId
                                        + " removed nothing");
            whyNot = "Its list of installed files names " + text
                     + ", which Quorvelle Hub did not install (" + why + "). Nothing was removed.";
            return false;
        }
        toGo.add (path);
    }

    InstallJournal journal (productId, {}, folders);
    journal.uninstalling = true;
    if (! journal.begin())
    {
        whyNot = "The uninstall could not be started: its journal could not be written in "
                 + getBrandDataFolder().getFullPathName() + ". Nothing was removed.";
        return false;
    }

    for (const auto& path : toGo)
    {
        if (! journal.setAsideTree (path, othersRecorded))
        {
            journal.rollBack();
            whyNot = path.getFullPathName() + " could not be removed (is it in use?). Everything was put back.";
            log.write (logCategory, "could not uninstall " + productId + ": " + whyNot);
            return false;
        }
    }

    step ("recording");
    if (! InstalledRecord::removeEntry (productId) && InstalledRecord::hasEntry (productId))
    {
        journal.rollBack();
        whyNot = "The list of installed products could not be saved, so its files were put back. Nothing was removed.";
        return false;
    }
    step ("recorded");

    journal.finish (Outcome::recorded);
    log.write (logCategory, "uninstalled " + productId);
    return true;
}
