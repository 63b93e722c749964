#include "downloads/InstallJournal.h"

#include "downloads/DeleteGate.h"
#include "downloads/InstallJournalDetail.h"
#include "downloads/InstalledRecord.h"
#include "platform/HomePath.h"
#include "platform/ItemFingerprint.h"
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
    {
        juce::StringArray notices;   // logged; this install then reports its own outcome
        recover (file, folders, notices);
    }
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
            entry->setProperty ("fingerprint", item.fingerprint);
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
    entry.fingerprint = platform::ItemFingerprint::of (item, hashingFor (entry.target));
    return entry.placed.isKnown() && entry.fingerprint.isNotEmpty() && save();
}

platform::ItemFingerprint::Hashing InstallJournal::hashingFor (const juce::File& target)
{
    // Plug-in bundles are small and a preset inside one may be rewritten in
    // place: every file is hashed. A sound library holds large containers.
    for (const auto* extension : { ".vst3", ".aaxplugin", ".component", ".app" })
        if (target.getFileName().endsWithIgnoreCase (extension))
            return platform::ItemFingerprint::Hashing::allFiles;
    return platform::ItemFingerprint::Hashing::smallFiles;
}

InstallJournal::Removal InstallJournal::removePlaced (const Item& item, const juce::Array<juce::File>& roots, Tally& tally)
{
    if (! installjournal_detail::exists (item.target))
        return Removal::cleared;

    if (! item.placed.isKnown())
    {
        HubLog::getInstance().write (installjournal_detail::logCategory,
                                     "kept " + item.target.getFullPathName()
                                         + " (not made by the Hub: no record of the item it placed there)");
        return Removal::notTheHubs;
    }

    DeleteGate::Request request;
    request.path = item.target;
    request.roots = roots;
    request.placed = item.placed;
    request.fingerprint = item.fingerprint;
    if (item.fingerprint.isEmpty())
        request.shape = item.shape;   // a journal written before fingerprints
    const juce::String what ("placed by an unfinished install");

    // Judged where it stands, then renamed to the hidden name the journal
    // gave its copy and deleted there: a delete cut short leaves part of an
    // item no fingerprint matches, which only that name still tells.
    auto doomed = request;
    const auto judged = platform::FileIdentity::of (item.target);
    if (item.staging != juce::File() && ! installjournal_detail::exists (item.staging))
    {
        if (const auto why = DeleteGate::whyKept (request); why.isNotEmpty())
        {
            HubLog::getInstance().write (installjournal_detail::logCategory, "kept " + item.target.getFullPathName() + " ("
                                                                                 + what + ") (not made by the Hub: " + why + ")");
            return Removal::notTheHubs;
        }
        if (platform::FileIdentity::of (item.target) == judged && platform::FileOps::renameFile (item.target, item.staging))
        {
            installjournal_detail::step ("doomed");
            doomed = { item.staging, roots, judged, installjournal_detail::newPrefix, {} };
        }
    }

    switch (DeleteGate::remove (doomed, installjournal_detail::logCategory,
                                doomed.path == item.target ? what : "placed at " + item.target.getFullPathName() + " by an unfinished install"))
    {
        case DeleteGate::Result::deleted: ++tally.deleted; return Removal::cleared;
        case DeleteGate::Result::absent: return Removal::cleared;
        case DeleteGate::Result::kept: return Removal::notTheHubs;
        case DeleteGate::Result::failed:
        case DeleteGate::Result::leftOver: break;
    }
    tally.failures << item.target.getFullPathName() << " could not be removed; ";
    return Removal::failed;
}

bool InstallJournal::keepUnderOtherName (const juce::File& target, const juce::String& why, Tally& tally)
{
    // Visible, and no longer the name a host or the sample player loads.
    auto kept = target.getSiblingFile (target.getFileName() + " (changed, kept by Quorvelle Hub)");
    for (int n = 2; installjournal_detail::exists (kept); ++n)
        kept = target.getSiblingFile (target.getFileName() + " (changed, kept by Quorvelle Hub " + juce::String (n) + ")");

    if (! platform::FileOps::renameFile (target, kept))
    {
        tally.failures << target.getFullPathName() << " could not be renamed out of the way; ";
        return false;
    }
    ++tally.kept;
    HubLog::getInstance().write (installjournal_detail::logCategory,
                                 "kept " + target.getFullPathName() + " as " + kept.getFileName() + " (" + why + ")");
    tally.notes.add (platform::HomePath::abbreviateHome (target.getFullPathName())
                     + " had changed since Quorvelle Hub placed it, so it was kept as \"" + kept.getFileName() + "\" beside it.");
    return true;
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
        Tally tally;
        if (removePlaced (items[index], rootsOf (target), tally) != Removal::cleared)
            return FileResult::failure ("could not replace " + target.getFullPathName());
    }

    if (mayMove && FileOps::onSameFileSystem (source.getParentDirectory(), target.getParentDirectory()))
    {
        if (! notePlaced (index, source))
        {
            Tally tally;
            putBack (items[index], rootsOf (target), tally);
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
            Tally tally;
            putBack (items[index], rootsOf (target), tally);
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
        Tally tally;
        putBack (items[index], rootsOf (target), tally);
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
        Tally tally;
        return removePlaced (items[index], rootsOf (target), tally) == Removal::cleared;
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
juce::String InstallJournal::Tally::describe() const
{
    juce::StringArray parts;
    const auto count = [&parts] (int n, const char* what)
    {
        if (n > 0)
            parts.add (juce::String (n) + (n == 1 ? " item " : " items ") + what);
    };
    count (putBack, "put back");
    count (deleted, "deleted");
    count (kept, "kept (not shown to be the Hub's)");
    if (failures.isNotEmpty())
        parts.add ("left for the next start: " + failures.trimEnd());
    return parts.isEmpty() ? juce::String ("nothing needed changing") : parts.joinIntoString (", ");
}

void InstallJournal::putBack (const Item& item, const juce::Array<juce::File>& roots, Tally& tally)
{
    using installjournal_detail::exists;

    if (exists (item.staging))
    {
        DeleteGate::Request request { item.staging, roots, {}, installjournal_detail::newPrefix, {} };
        const auto result = DeleteGate::remove (request, installjournal_detail::logCategory, "an unfinished copy");
        if (result == DeleteGate::Result::deleted)
            ++tally.deleted;
        else if (result != DeleteGate::Result::absent)
            tally.failures << item.staging.getFullPathName() << " could not be removed; ";
    }

    // Whatever is at the target now was placed by the install, unless its
    // old item was never set aside (the rename is all or nothing); it goes
    // only while it is the very item placed. One that is not (rewritten in
    // place, or another item that took the name) is never deleted: it moves
    // to a visible name, so the old version can stand whole again.
    const bool hasOld = item.aside != juce::File() && exists (item.aside);
    const bool targetIsNew = item.aside == juce::File() || hasOld;
    bool targetCleared = ! targetIsNew;
    if (targetIsNew)
    {
        switch (removePlaced (item, roots, tally))
        {
            case Removal::cleared: targetCleared = true; break;
            case Removal::failed: break;
            case Removal::notTheHubs:
                if (hasOld)
                {
                    targetCleared = keepUnderOtherName (item.target, "not the item the Hub placed there", tally);
                }
                else
                {
                    ++tally.kept;
                    tally.notes.add (platform::HomePath::abbreviateHome (item.target.getFullPathName())
                                     + " had changed since Quorvelle Hub placed it, so it was left as it is.");
                }
                break;
        }
    }

    if (targetCleared && hasOld)
    {
        if (platform::FileOps::renameFile (item.aside, item.target))
        {
            ++tally.putBack;
            HubLog::getInstance().write (installjournal_detail::logCategory, "put back " + item.target.getFullPathName());
        }
        else
        {
            tally.failures << item.aside.getFullPathName() << " could not be renamed back; ";
        }
    }

    installjournal_detail::step ("put back");
}

void InstallJournal::dropSetAside (const Item& item, const juce::Array<juce::File>& roots, Tally& tally)
{
    using installjournal_detail::exists;
    // Told by the hidden name this journal gave them, never by what they
    // hold: a delete cut short leaves part of one, which must go all the same.
    struct Leftover { juce::File path; const char* prefix; };
    const Leftover leftovers[] = { { item.staging, installjournal_detail::newPrefix },
                                   { item.aside, installjournal_detail::oldPrefix } };
    for (const auto& leftover : leftovers)
    {
        if (! exists (leftover.path))
            continue;
        DeleteGate::Request request { leftover.path, roots, {}, leftover.prefix, {} };
        switch (DeleteGate::remove (request, installjournal_detail::logCategory, "set aside for " + item.target.getFullPathName()))
        {
            case DeleteGate::Result::deleted: ++tally.deleted; break;
            case DeleteGate::Result::absent: break;
            case DeleteGate::Result::kept:
                ++tally.kept;
                tally.notes.add (platform::HomePath::abbreviateHome (leftover.path.getFullPathName())
                                 + " was set aside by an install but could not be shown to be Quorvelle Hub's, so it was kept.");
                break;
            case DeleteGate::Result::failed:
            case DeleteGate::Result::leftOver:
                tally.failures << leftover.path.getFullPathName() << " could not be deleted; ";
                break;
        }
    }

    installjournal_detail::step ("dropped");
}

void InstallJournal::finish (Outcome outcome)
{
    finished = true;
    Tally tally;

    if (outcome == Outcome::recorded)
        for (const auto& item : items)
            dropSetAside (item, rootsOf (item.target), tally);
    else
        for (int i = items.size(); --i >= 0;)
            putBack (items.getReference (i), rootsOf (items.getReference (i).target), tally);

    const auto file = getFile (productId);
    if (! begun)
        return;   // nothing of this install's: a journal there is an earlier run's

    if (tally.failures.isNotEmpty() || tally.kept > 0)
        HubLog::getInstance().write (installjournal_detail::logCategory,
                                     juce::String (uninstalling ? "uninstall" : "install") + " of " + productId + " "
                                         + (outcome == Outcome::recorded ? "finished" : "undone") + ": " + tally.describe());

    // With a step left undone the journal stays, so that the next start
    // tries again.
    if (tally.failures.isEmpty())
    {
        file.deleteFile();
        installjournal_detail::step ("journal removed");
    }
}
