/*
 * Keeps the installed-products record as one JSON object on disk, read afresh and rewritten whole
 * by each call. Each operation that reads or writes the file holds a Lock from before its first
 * load to after its last save. That means one process-wide recursive mutex and, at the outermost
 * hold, a lock file beside the record. Nested calls such as addEntry inside recordInstall re-enter
 * the lock rather than wait for it. load always yields an object, and save keeps a damaged file
 * before replacing it. Queries count only usable recorded paths that exist, and
 * getInstalledProducts also adopts known plug-in bundles found on disk, writing them into the
 * record.
 */
#include "downloads/InstalledRecord.h"

#include "downloads/InstallItems.h"
#include "downloads/InstalledManifest.h"
#include "downloads/InstallJournal.h"
#include "downloads/JournalLock.h"
#include "downloads/ProductUninstall.h"
#include "ownership/ProtectedFolders.h"

#include "platform/FileLock.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "platform/JsonReader.h"
#include "services/DamagedFile.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"
#include "services/JsonFiles.h"

#include <optional>
#include <set>

namespace installedrecord_detail
{
/** Held by every operation from its first load to its last save: the
    process-wide lock, and at a thread's outermost hold the lock file beside
    the record, so another process (a second Hub, a second session) never
    reads or writes the record between this one's load and save. */
class Lock
{
public:
    // The mutex is locked first, so depth and the file lock are only read and changed by the
    // thread that owns it. Only the outermost hold (depth going from 0 to 1) opens and locks the
    // file beside the record; nested holds just count up.
    explicit Lock (std::recursive_mutex& m) : mutex (m)
    {
        mutex.lock();
        auto& s = state();
        if (s.depth++ == 0)
        {
            const auto record = InstalledRecord::getFile();
            s.file = std::make_unique<platform::FileLock> (record.getSiblingFile (record.getFileName() + ".lock"));
            s.file->lock();   // waits for the other process's change; unusable: the save reports it
        }
    }

    // The lock file is released while the mutex is still held, so the next thread to get the mutex
    // finds depth 0 and no file lock left over, and opens its own.
    ~Lock()
    {
        if (--state().depth == 0)
            state().file.reset();
        mutex.unlock();
    }

    Lock (const Lock&) = delete;
    Lock& operator= (const Lock&) = delete;

private:
    // One instance for the whole process: depth counts the nested holds of the thread that owns
    // the mutex, and file is set only while depth is above zero.
    struct State
    {
        int depth = 0;
        std::unique_ptr<platform::FileLock> file;
    };

    /** Touched only while the mutex is held. Leaked like the mutex. */
    static State& state()
    {
        static auto* s = new State();
        return *s;
    }

    std::recursive_mutex& mutex;
};

// Only an object value counts as a record or an entry; arrays, strings, numbers and void values
// are all rejected.
bool isRecordObject (const juce::var& v)
{
    return v.getDynamicObject() != nullptr && ! v.isArray();
}

/** A recorded path the record may use: absolute and written out in full.
    "~" is expanded by the framework to whatever home is current, and "." or
    ".." elements would let a record point somewhere other than it reads. */
bool isUsableRecordedPath (const juce::String& text)
{
    if (text.isEmpty() || text.startsWithChar ('~') || ! juce::File::isAbsolutePath (text))
        return false;

    // Splitting on the platform separator means "/a/../b" yields the element ".." and is refused,
    // while "/a/..b" keeps "..b" as an ordinary name and passes.
    juce::StringArray elements;
    elements.addTokens (text, juce::File::getSeparatorString(), {});
    return ! elements.contains (".") && ! elements.contains ("..");
}
} // namespace installedrecord_detail

const std::map<juce::String, juce::String>& knownPluginBundleIds()
{
    static const std::map<juce::String, juce::String> ids {
        { "Quorvelle - Tallowmere", "001" },
        { "Cadentor", "007" },
    };
    return ids;
}

juce::String makeNameSlug (const juce::String& text)
{
    // Example: "My Synth 2!" becomes "mysynth2". Letters outside ASCII, spaces and punctuation are
    // dropped, so a name made only of those gives an empty slug.
    return text.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789");
}

// Holding the Lock as a member ties the mutex and the lock file to the Hold's lifetime, and keeps
// the detail class out of the header.
struct InstalledRecord::Hold::Impl
{
    installedrecord_detail::Lock lock { InstalledRecord::getLock() };
};

InstalledRecord::Hold::Hold() : impl (std::make_unique<Impl>()) {}
InstalledRecord::Hold::~Hold() = default;

std::recursive_mutex& InstalledRecord::getLock()
{
    // Leaked on purpose: download workers may still record while the process exits.
    static auto* lock = new std::recursive_mutex();
    return *lock;
}

juce::File InstalledRecord::getFile()
{
    return getBrandDataFolder().getChildFile (fileName);
}

// The lock is taken although this only reads, so a caller's load and its later save see no change
// from another thread or process in between. Anything readJsonFile returns that is not an object
// becomes a fresh empty object; callers rely on this when they use getDynamicObject without a null
// check.
juce::var InstalledRecord::load()
{
    installedrecord_detail::Lock hold (getLock());
    auto parsed = readJsonFile (getFile());
    if (installedrecord_detail::isRecordObject (parsed))
        return parsed;
    return juce::var (new juce::DynamicObject());
}

// A missing file is not damage, only an empty record. A file that parses but holds, say, an array
// or a number reports "not a JSON object"; read and parse failures get DamagedFile's description.
juce::String InstalledRecord::findDamage (const juce::File& file)
{
    const auto read = platform::JsonReader::readFile (file);
    if (read.status == platform::JsonReader::Status::missing)
        return {};
    if (! read.ok())
        return DamagedFile::describe (read);
    return installedrecord_detail::isRecordObject (read.value) ? juce::String() : juce::String ("not a JSON object");
}

juce::File InstalledRecord::setAsideIfDamaged()
{
    // The check and the setting aside run under one hold, so the file judged damaged is the one
    // kept.
    installedrecord_detail::Lock hold (getLock());
    const auto file = getFile();
    const auto damage = findDamage (file);
    if (damage.isEmpty())
        return {};

    // Never overwritten: each damaged copy may hold the only trace of what
    // was installed.
    return DamagedFile::setAside (file, "install", damage);
}

bool InstalledRecord::save (const juce::var& record)
{
    installedrecord_detail::Lock hold (getLock());
    const auto file = getFile();

    // A damaged file is kept before it is replaced. When keeping it fails, nothing is written, so
    // the damaged copy is never overwritten.
    if (findDamage (file).isNotEmpty() && setAsideIfDamaged() == juce::File())
        return false;

    // A non-object record would produce a file that load and findDamage treat as damaged, so an
    // empty object is written instead.
    const auto value = installedrecord_detail::isRecordObject (record) ? record : juce::var (new juce::DynamicObject());
    return writeJsonFileAtomically (file, value, false);
}

juce::StringArray InstalledRecord::readFiles (const juce::var& entry)
{
    juce::StringArray paths;
    if (! installedrecord_detail::isRecordObject (entry))
        return paths;

    // An entry whose "files" is missing or not an array yields no paths. Each element is taken as
    // its text, so a non-string element still shows up as a path string.
    if (auto* files = entry.getProperty ("files", {}).getArray())
        for (auto& element : *files)
            paths.add (element.toString());
    return paths;
}

juce::String InstalledRecord::makeInstallTime()
{
    return juce::Time::getCurrentTime().toISO8601 (true);
}

juce::String InstalledRecord::getInstalledAt (const juce::String& productId)
{
    installedrecord_detail::Lock hold (getLock());
    // A non-object entry and an entry without "installedAt" both give an empty text.
    const auto entry = load().getProperty (productId, {});
    if (! installedrecord_detail::isRecordObject (entry))
        return {};
    return entry.getProperty ("installedAt", {}).toString();
}

bool InstalledRecord::addEntry (const juce::String& productId, const juce::String& version,
                                const juce::StringArray& paths, const juce::String& installedAt)
{
    // An empty id is refused before anything is loaded, so this never writes a property with an
    // empty name.
    if (productId.isEmpty())
        return false;

    installedrecord_detail::Lock hold (getLock());
    auto record = load();

    juce::Array<juce::var> files;
    for (auto& p : paths)
        files.add (p);

    // The entry is built new, so any other properties the old entry had are dropped. save
    // re-enters the lock held here, keeping load and write as one step.
    auto entry = new juce::DynamicObject();
    entry->setProperty ("version", version);
    entry->setProperty ("installedAt", installedAt.isNotEmpty() ? installedAt : makeInstallTime());
    entry->setProperty ("files", files);

    record.getDynamicObject()->setProperty (productId, juce::var (entry));
    return save (record);
}

bool InstalledRecord::recordInstall (const juce::String& productId, const juce::String& version,
                                     const juce::StringArray& paths, const juce::String& installedAt,
                                     const juce::StringArray& removedPaths)
{
    if (productId.isEmpty())
        return false;

    installedrecord_detail::Lock hold (getLock());
    auto record = load();
    auto* object = record.getDynamicObject();

    // A product not recorded yet needs no merge: its entry is exactly the new paths.
    if (! object->hasProperty (productId))
        return addEntry (productId, version, paths, installedAt);

    const auto oldEntry = object->getProperty (productId);
    // Sets, not list searches: a patch's record lists every file it placed.
    juce::StringArray merged;
    // removed filters only the old entry's paths, so a path that is both removed and newly placed
    // is still recorded. Example: old [A, B, A], removed {B}, new [C, A] gives [A, C].
    const std::set<juce::String> removed (removedPaths.begin(), removedPaths.end());
    std::set<juce::String> seen;
    for (auto& p : readFiles (oldEntry))
        if (removed.count (p) == 0 && seen.insert (p).second)
            merged.add (p);
    for (auto& p : paths)
        if (seen.insert (p).second)
            merged.add (p);

    // An empty version keeps the old recorded one; a non-object old entry leaves it empty.
    auto versionToRecord = version;
    if (versionToRecord.isEmpty() && installedrecord_detail::isRecordObject (oldEntry))
        versionToRecord = oldEntry.getProperty ("version", {}).toString();

    // addEntry loads again under the same held lock, so it sees this record unchanged; an empty
    // installedAt becomes the current time there.
    return addEntry (productId, versionToRecord, merged, installedAt);
}

InstalledRecord::VersionMap InstalledRecord::getInstalledProducts()
{
    installedrecord_detail::Lock hold (getLock());
    VersionMap installed;
    const auto record = load();

    for (auto& property : record.getDynamicObject()->getProperties())
    {
        if (! installedrecord_detail::isRecordObject (property.value))
            continue;

        // A path counts only when it is usable and exists; one such path is enough, so the search
        // stops there.
        bool found = false;
        for (auto& path : readFiles (property.value))
        {
            if (installedrecord_detail::isUsableRecordedPath (path) && juce::File (path).exists())
            {
                found = true;
                break;
            }
        }
        // Files on a drive that is not connected are still installed there.
        if (found || InstalledManifest::isOnMissingDrive (property.name.toString()))
            installed[property.name.toString()] = property.value.getProperty ("version", {}).toString();
    }

    // Adoption runs after the recorded entries are in the map, so a product already counted is
    // never adopted again. Each adoption writes the record through recordInstall.
    for (auto& folder : getPluginSearchFolders())
        if (folder.isDirectory())
            adoptPluginsInFolder (folder, installed);

    return installed;
}

juce::Array<juce::File> InstalledRecord::getPluginSearchFolders()
{
    return ownership::ProtectedFolders::pluginFolders();
}

void InstalledRecord::adoptPluginsInFolder (const juce::File& folder, VersionMap& installed)
{
    installedrecord_detail::Lock hold (getLock());
    const auto& known = knownPluginBundleIds();

    // Only direct child folders are looked at. Sorting makes the choice stable when two children
    // share a stem: the first one adopted puts the product in the map, and the later one is
    // skipped.
    auto children = folder.findChildFiles (juce::File::findDirectories, false, "*");
    children.sort();

    for (auto& child : children)
    {
        const auto name = child.getFileName();
        const auto dot = name.lastIndexOfChar ('.');
        // The stem is the text before the last dot, for example "Name.vst3" gives "Name". A name
        // whose only dot is its first character, such as ".hidden", is kept whole because dot must
        // be above zero.
        const auto bundleName = dot > 0 ? name.substring (0, dot) : name;

        const auto found = known.find (bundleName);
        if (found == known.end() || installed.count (found->second) != 0)
            continue;

        installed[found->second] = {};
        // If an entry already exists whose paths are all gone, the bundle path is merged into it
        // and the file keeps that entry's recorded version, while the map holds an empty one.
        recordInstall (found->second, {}, juce::StringArray (child.getFullPathName()));
    }
}

juce::Array<juce::File> InstalledRecord::getExistingFiles (const juce::String& productId)
{
    installedrecord_detail::Lock hold (getLock());
    juce::Array<juce::File> existing;
    const auto record = load();

    // Unusable paths are skipped rather than resolved. addIfNotAlreadyThere drops repeats by
    // juce::File equality and keeps first-seen order.
    for (auto& path : readFiles (record.getProperty (productId, {})))
        if (installedrecord_detail::isUsableRecordedPath (path))
            if (juce::File file (path); file.exists())
                existing.addIfNotAlreadyThere (file);

    return existing;
}

juce::File InstalledRecord::findProductExecutable (const juce::String& productId,
                                                   const juce::String& productName)
{
    installedrecord_detail::Lock hold (getLock());
    // Loads under the lock, then uses the overload that takes a record, which itself takes no
    // lock.
    return findProductExecutable (load(), productId, productName);
}

juce::File InstalledRecord::findProductExecutable (const juce::var& record, const juce::String& productId,
                                                   const juce::String& productName)
{
    // Example: the product name "My Synth" gives the slug "mysynth". "My-Synth Standalone.exe"
    // slugs to "mysynthstandalone", which contains it, so that file is returned at once.
    const auto slug = makeNameSlug (productName);
    juce::File firstProgram;

    for (auto& path : readFiles (record.getProperty (productId, {})))
    {
        if (! installedrecord_detail::isUsableRecordedPath (path))
            continue;

        const juce::File file (path);
        // Matched by name, ignoring case: the programs are the Windows builds.
        if (! file.getFileExtension().equalsIgnoreCase (".exe") || ! file.existsAsFile())
            continue;

        if (slug.isNotEmpty() && makeNameSlug (file.getFileNameWithoutExtension()).contains (slug))
            return file;

        // Kept as the fallback: with an empty slug or no name match, the first existing program in
        // record order is returned.
        if (firstProgram == juce::File())
            firstProgram = file;
    }

    return firstProgram;
}

bool InstalledRecord::removeEntry (const juce::String& productId)
{
    installedrecord_detail::Lock hold (getLock());
    auto record = load();
    // An entry that is already absent counts as success, and nothing is written.
    if (! record.getDynamicObject()->hasProperty (productId))
        return true;
    record.getDynamicObject()->removeProperty (productId);
    return save (record);
}

bool InstalledRecord::hasEntry (const juce::String& productId)
{
    installedrecord_detail::Lock hold (getLock());
    return productId.isNotEmpty() && load().getDynamicObject()->hasProperty (productId);
}

bool InstalledRecord::isDamaged()
{
    installedrecord_detail::Lock hold (getLock());
    return findDamage (getFile()).isNotEmpty();
}

bool InstalledRecord::uninstallProduct (const juce::String& productId, juce::String* whyNot)
{
    return uninstallProduct (productId, InstallFolders::standard(), whyNot);
}

bool InstalledRecord::uninstallProduct (const juce::String& productId, const InstallFolders& folders,
                                        juce::String* whyNot, bool forgetOnMissingDrive)
{
    // Refused before anything is judged: said once here; the uninstall
    // itself logs every outcome of its own.
    const auto fail = [whyNot, &productId] (const juce::String& text)
    {
        HubLog::getInstance().write ("install", "could not uninstall " + productId + ": " + text);
        if (whyNot != nullptr)
            *whyNot = text;
        return false;
    };

    // The journal's lock before the record's, as every holder of both takes them.
    std::optional<JournalLock> journalHold;
    // Ids that ProductUninstall::isSafeId rejects go on without a journal lock.
    if (ProductUninstall::isSafeId (productId))
        journalHold.emplace (InstallJournal::getFile (productId));
    installedrecord_detail::Lock hold (getLock());
    auto record = load();
    auto* object = record.getDynamicObject();
    // An empty id, or one with no entry, is refused and logged by fail, with nothing touched.
    if (productId.isEmpty() || ! object->hasProperty (productId))
        return fail ("It is not in the list of installed products. Nothing was removed.");

    // An entry that is not what the Hub records lists nothing it could
    // delete: removing it would report an uninstall that never happened.
    const auto entry = object->getProperty (productId);
    if (! installedrecord_detail::isRecordObject (entry) || entry.getProperty ("files", {}).getArray() == nullptr)
        return fail ("Its entry in the list of installed products is damaged, so the files to remove are unknown. "
                     "Nothing was removed.");

    // The usable paths of every other entry are gathered so the uninstall can keep files another
    // product also records; non-object entries add nothing through readFiles.
    juce::Array<juce::File> othersRecorded;
    for (auto& property : object->getProperties())
        if (property.name.toString() != productId)
            for (auto& path : readFiles (property.value))
                if (installedrecord_detail::isUsableRecordedPath (path))
                    othersRecorded.add (juce::File (path));

    juce::String reason;
    // The record stays locked for the whole uninstall, so no recordInstall can change it
    // meanwhile. On failure the journal's reason is passed on without a second log line here.
    if (! InstallJournal::uninstall (productId, readFiles (entry), othersRecorded, folders, reason, forgetOnMissingDrive))
    {
        if (whyNot != nullptr)
            *whyNot = reason;
        return false;
    }
    if (whyNot != nullptr)
        *whyNot = reason;   // what was left, if anything
    return true;
}

bool InstalledRecord::relocatePaths (const juce::File& oldFolder, const juce::File& newFolder)
{
    // An unset folder, or the same folder on both sides, needs no rewrite and reports success.
    if (oldFolder == juce::File() || newFolder == juce::File() || oldFolder == newFolder)
        return true;

    installedrecord_detail::Lock hold (getLock());
    auto record = load();
    bool changed = false;

    for (auto& property : record.getDynamicObject()->getProperties())
    {
        if (! installedrecord_detail::isRecordObject (property.value))
            continue;

        // Elements are rewritten through this array pointer, which changes the loaded record
        // itself, so save writes the new paths.
        auto* files = property.value.getProperty ("files", {}).getArray();
        if (files == nullptr)
            continue;

        for (auto& element : *files)
        {
            const auto text = element.toString();
            if (! installedrecord_detail::isUsableRecordedPath (text))
                continue;

            const juce::File path (text);
            // Example: moving /A to /B turns /A into /B and /A/x/y into /B/x/y, while /AB/z is not
            // a child of /A and stays. Unusable paths are never rewritten.
            if (path == oldFolder)
                element = newFolder.getFullPathName();
            else if (path.isAChildOf (oldFolder))
                element = InstallItems::childOf (newFolder, path.getRelativePathFrom (oldFolder)).getFullPathName();
            else
                continue;

            changed = true;
        }
    }

    // When nothing changed there is no write, and the result is success.
    return ! changed || save (record);
}
