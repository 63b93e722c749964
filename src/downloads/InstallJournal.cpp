#include "downloads/InstallJournal.h"

#include "downloads/DeleteGate.h"
#include "downloads/InstallJournalDetail.h"
#include "downloads/InstalledRecord.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"
#include "services/JsonFiles.h"   // the journal's whole-file save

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
