#include "downloads/InstallJournal.h"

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
InstallJournal::InstallJournal (const juce::String& id, const juce::String& versionToRecord)
    : productId (id), version (versionToRecord), installedAt (InstalledRecord::makeInstallTime())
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

bool InstallJournal::begin()
{
    const auto file = getFile (productId);
    if (file.existsAsFile())
        recover (file);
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

    juce::Array<juce::var> list;
    for (const auto& item : items)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("target", item.target.getFullPathName());
        entry->setProperty ("aside", item.aside == juce::File() ? juce::String() : item.aside.getFullPathName());
        entry->setProperty ("staging", item.staging == juce::File() ? juce::String() : item.staging.getFullPathName());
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
    else if (! InstallItems::remove (target))
    {
        // An earlier copy of this same install: its original stays set aside.
        return FileResult::failure ("could not replace " + target.getFullPathName());
    }

    const auto item = items[index];
    if (mayMove && FileOps::onSameFileSystem (source.getParentDirectory(), target.getParentDirectory()))
    {
        const auto renamed = FileOps::renameFile (source, target);
        if (renamed)
        {
            installjournal_detail::step ("placed");
            return renamed;
        }
        if (! renamed.isCrossDevice())
        {
            putBack (item);
            return renamed;
        }
    }

    // Across file systems: copied whole beside the target, then one rename.
    InstallItems::remove (item.staging);
    auto copied = source.isDirectory() ? FileOps::copyDirectory (source, item.staging)
                                       : FileOps::copyFile (source, item.staging);
    if (copied)
    {
        installjournal_detail::step ("copied");
        copied = FileOps::renameFile (item.staging, target);
    }

    if (! copied)
    {
        putBack (item);
        return copied;
    }

    installjournal_detail::step ("placed");
    return copied;
}

bool InstallJournal::placeMade (const juce::File& target, const std::function<bool()>& make)
{
    auto index = indexOf (target);
    if (index < 0)
    {
        if (! addItem (target, false))
            return false;
        index = items.size() - 1;
    }
    else if (! InstallItems::remove (target))
    {
        return false;
    }

    if (make() && installjournal_detail::exists (target))
    {
        installjournal_detail::step ("placed");
        return true;
    }

    putBack (items[index]);
    return false;
}

bool InstallJournal::setAside (const juce::File& target)
{
    if (! installjournal_detail::exists (target))
        return true;
    if (indexOf (target) >= 0)
        return InstallItems::remove (target);   // placed by this install: nothing old to keep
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
juce::String InstallJournal::putBack (const Item& item)
{
    using installjournal_detail::exists;
    juce::String problems;

    if (exists (item.staging) && ! InstallItems::remove (item.staging))
        problems << item.staging.getFullPathName() << " could not be removed; ";

    // Whatever is at the target now was placed by the install, unless its
    // old item was never set aside (the rename is all or nothing).
    const bool targetIsNew = item.aside == juce::File() || exists (item.aside);
    bool targetCleared = true;
    if (targetIsNew && exists (item.target))
    {
        targetCleared = false;
        if (! InstalledRecord::isDeletablePath (item.target.getFullPathName()))
            problems << item.target.getFullPathName() << " was left (a protected folder); ";
        else if (! InstallItems::remove (item.target))
            problems << item.target.getFullPathName() << " could not be removed; ";
        else
            targetCleared = true;
    }

    if (targetCleared && item.aside != juce::File() && exists (item.aside)
        && ! platform::FileOps::renameFile (item.aside, item.target))
        problems << item.aside.getFullPathName() << " could not be renamed back; ";

    installjournal_detail::step ("put back");
    return problems;
}

juce::String InstallJournal::dropSetAside (const Item& item)
{
    using installjournal_detail::exists;
    juce::String problems;
    for (const auto& leftover : { item.staging, item.aside })
        if (exists (leftover) && ! InstallItems::remove (leftover))
            problems << leftover.getFullPathName() << " could not be deleted; ";

    installjournal_detail::step ("dropped");
    return problems;
}

void InstallJournal::finish (Outcome outcome)
{
    finished = true;
    juce::String problems;

    if (outcome == Outcome::recorded)
        for (const auto& item : items)
            problems << dropSetAside (item);
    else
        for (int i = items.size(); --i >= 0;)
            problems << putBack (items.getReference (i));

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
    HubLog::getInstance().write ("install", "install of " + productId + " "
                                                + (outcome == Outcome::recorded ? "finished" : "undone")
                                                + " with leftovers: " + problems.trimEnd());
}

//==============================================================================
void InstallJournal::recover (const juce::File& journalFile)
{
    using namespace installjournal_detail;
    auto& log = HubLog::getInstance();

    const auto read = platform::JsonReader::readFile (journalFile);
    const auto& document = read.value;
    const auto id = document.getProperty ("product", {}).toString();
    const auto stamp = document.getProperty ("installedAt", {}).toString();
    const auto* list = document.getProperty ("items", {}).getArray();

    juce::Array<Item> found;
    bool usable = document.getDynamicObject() != nullptr && isSafeId (id) && stamp.isNotEmpty() && list != nullptr
                  && journalFile == getFile (id);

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
            found.add ({ juce::File (target), aside.isEmpty() ? juce::File() : juce::File (aside),
                         staging.isEmpty() ? juce::File() : juce::File (staging) });
        }
    }

    if (! usable)
    {
        const auto keep = DamagedFile::nextBadName (journalFile);
        platform::FileOps::renameFile (journalFile, keep);
        log.write ("install", "install journal " + journalFile.getFullPathName() + " cannot be read ("
                                  + (read.ok() ? juce::String ("not an install journal") : read.reason)
                                  + "); kept as " + keep.getFileName() + ", nothing was changed");
        return;
    }

    const auto versionText = document.getProperty ("version", {}).toString();
    const bool recorded = InstalledRecord::getInstalledAt (id) == stamp;

    juce::String problems;
    if (recorded)
        for (const auto& item : found)
            problems << dropSetAside (item);
    else
        for (int i = found.size(); --i >= 0;)
            problems << putBack (found.getReference (i));

    if (problems.isEmpty())
        journalFile.deleteFile();

    log.write ("install", "the install of " + id + " " + versionText + " was cut short "
                              + (recorded ? "after it was recorded; finished: the replaced items were deleted"
                                          : "before it was recorded; undone: " + juce::String (found.size())
                                                + " items put back as they were")
                              + (problems.isEmpty() ? juce::String() : "; left over: " + problems.trimEnd()));
}

void InstallJournal::recoverAll()
{
    const auto folder = getBrandDataFolder();
    for (const auto& child : platform::FileOps::listChildren (folder))
    {
        const auto name = child.getFileName();
        if (name.startsWith (installjournal_detail::filePrefix) && name.endsWith (".json") && child.existsAsFile())
            recover (child);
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
