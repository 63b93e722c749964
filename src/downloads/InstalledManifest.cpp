/*
 * Keeps one manifest file per product in the brand data folder, plus a separate file noting when,
 * and for which product, the first manifest was saved. Reads go through load, which reads without
 * the record's lock and re-reads under it before setting a file aside as damaged. loadChecked also
 * refuses manifests whose roots fall outside allowedFolders. Writes (save, remove, noteKept,
 * relocateLibrary, clearMovedFrom) run under InstalledRecord::Hold, and save writes the since-file
 * before its first manifest so that predatesManifests can compare record times against it.
 */
#include "downloads/InstalledManifest.h"

#include "downloads/InstalledRecord.h"
#include "ownership/RootPresence.h"
#include "platform/FileOps.h"
#include "platform/JsonReader.h"
#include "platform/PlainPath.h"
#include "services/DamagedFile.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"

#include <algorithm>
#include <optional>
#include <sys/stat.h>

namespace installedmanifest_detail
{
// Allows only letters, digits, dot, underscore and hyphen, and rejects "." and "..". An id
// therefore holds no slash, so a file name built from it stays inside the brand folder.
bool isSafeId (const juce::String& id)
{
    return id.isNotEmpty() && id != "." && id != ".."
           && id.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-");
}

constexpr const char* sinceFileName = "installed_manifests.json";

/** The record entry's paths of the product. */
juce::StringArray recordedPaths (const juce::String& productId)
{
    juce::StringArray paths;
    // Entries that are not strings or not plain absolute paths are skipped, so a damaged record
    // yields fewer candidate folders rather than a bad path.
    const auto record = InstalledRecord::load();
    const auto files = record.getProperty (productId, {}).getProperty ("files", {});
    if (files.isArray())
        for (const auto& f : *files.getArray())
            if (f.isString() && platform::isPlainAbsolutePath (f.toString()))
                paths.add (f.toString());
    return paths;
}

/** When the first manifest was saved, in milliseconds, and for which
    product; nullopt when none was. */
std::optional<juce::int64> keptSince (juce::String& first)
{
    const auto read = platform::JsonReader::readFile (InstalledManifest::getSinceFile(), 4096);
    if (! read.ok())
        return std::nullopt;
    first = read.value.getProperty ("first", {}).toString();
    const auto text = read.value.getProperty ("since", {}).toString();
    const auto at = juce::Time::fromISO8601 (text);
    // An empty or unparsable time, which reads as zero milliseconds, counts the same as having no
    // since-file at all.
    if (text.isEmpty() || at.toMilliseconds() == 0)
        return std::nullopt;
    return at.toMilliseconds();
}
} // namespace installedmanifest_detail

juce::File InstalledManifest::getSinceFile()
{
    return getBrandDataFolder().getChildFile (installedmanifest_detail::sinceFileName);
}

bool InstalledManifest::predatesManifests (const juce::String& productId)
{
    InstalledRecord::Hold hold;
    juce::String first;
    // Example: the first manifest was saved at 10:00. A product recorded at 09:00 predates
    // manifests; one recorded at 11:00 does not, and neither does one whose install time is
    // missing or unparsable.
    const auto since = installedmanifest_detail::keptSince (first);
    if (! since)
        return true;   // no manifest was ever kept here
    // The first manifest's own product was recorded just before the since-time was taken, so a
    // time comparison would wrongly place it before manifests.
    if (first == productId)
        return false;
    const auto text = InstalledRecord::getInstalledAt (productId);
    const auto at = juce::Time::fromISO8601 (text);
    return text.isNotEmpty() && at.toMilliseconds() != 0 && at.toMilliseconds() < *since;
}

InstallFolders InstalledManifest::allowedFolders (const juce::String& productId, const InstallFolders& now)
{
    auto allowed = now;
    for (const auto& text : installedmanifest_detail::recordedPaths (productId))
    {
        const juce::File path (text);
        // The item's own folder, and the library folder above its instruments.
        juce::Array<juce::File> candidates { path.getParentDirectory() };
        // Example: for /V/Lib/SamplerInstruments/Piano/p.inst the candidates are
        // /V/Lib/SamplerInstruments/Piano and /V/Lib. The loop stops at the file-system root,
        // where a folder is its own parent.
        for (auto up = path.getParentDirectory(); up != up.getParentDirectory(); up = up.getParentDirectory())
            if (up.getFileName() == "SamplerInstruments")
                candidates.add (up.getParentDirectory());
        for (int k = 0; k < InstallFolders::numKinds; ++k)
        {
            const auto kind = (InstallFolders::Kind) k;
            if (kind == InstallFolders::Kind::notation)
                continue;   // only the folders the Hub set up
            for (const auto& folder : candidates)
            {
                // A one-folder set isolates the test: the folder is added for this kind only when
                // rootsFor finds a root for the path under that folder alone.
                InstallFolders single;
                single.add (kind, folder);
                if (! single.rootsFor (path).isEmpty())
                    allowed.add (kind, folder);
            }
        }
    }
    return allowed;
}

juce::String InstalledManifest::whyRootRefused (const juce::String& kindName, const juce::File& folder, const InstallFolders& allowed)
{
    InstallFolders::Kind kind;
    if (! InstallFolders::kindFrom (kindName, kind))
        return "it names " + folder.getFullPathName() + " as a folder of an unknown kind";
    if (! allowed.get (kind).contains (folder))
        return "it names " + folder.getFullPathName() + ", which is not one of Quorvelle Hub's folders for " + kindName;
    return {};
}

InstalledManifest::Loaded InstalledManifest::loadChecked (const juce::String& productId, const InstallFolders& now,
                                                          ownership::PlacedManifest& out)
{
    Loaded loaded;
    out = {};
    // An unsafe id cannot name a file, so it reads as missing and nothing is set aside.
    if (! installedmanifest_detail::isSafeId (productId))
        return loaded;

    // Unlike load, this holds the lock throughout, so the check and any setting aside act on one
    // version of the file.
    InstalledRecord::Hold hold;
    const auto file = getFile (productId);
    bool missing = false;
    if (! ownership::PlacedManifest::readFile (file, out, loaded.why, missing) || out.product != productId)
    {
        // A missing manifest is not damage: loaded stays missing with an empty reason.
        if (missing)
            return loaded;
        // Reached when readFile succeeded but the manifest named another product, which leaves no
        // reason of its own.
        if (loaded.why.isEmpty())
            loaded.why = "it names another product";
        loaded.why = "it cannot be read (" + loaded.why + ")";
    }
    else
    {
        const auto allowed = allowedFolders (productId, now);
        for (const auto& root : out.roots)
            if (loaded.why = whyRootRefused (root.kind, root.folder, allowed); loaded.why.isNotEmpty())
                break;
        if (loaded.why.isEmpty())
        {
            loaded.read = Read::ok;
            return loaded;
        }
    }
    // The refused or unreadable list is emptied before returning, so a caller can never act on its
    // contents.
    out = {};
    loaded.read = Read::damaged;
    loaded.keptAs = DamagedFile::setAside (file, "install", loaded.why);
    return loaded;
}

juce::File InstalledManifest::getFile (const juce::String& productId)
{
    jassert (installedmanifest_detail::isSafeId (productId));
    return getBrandDataFolder().getChildFile (filePrefix + productId + ".json");
}

InstalledManifest::Read InstalledManifest::load (const juce::String& productId, ownership::PlacedManifest& out, juce::File* keptAs)
{
    out = {};
    if (! installedmanifest_detail::isSafeId (productId))
        return Read::missing;

    // Read and parsed without the record's lock (a list of many files takes
    // a while, and the library's rows wait for that lock): saves replace
    // the file whole, so this reads one version or the other.
    const auto file = getFile (productId);
    juce::String why;
    bool missing = false;
    if (ownership::PlacedManifest::readFile (file, out, why, missing) && out.product == productId)
        return Read::ok;
    if (missing)
        return Read::missing;

    // Damaged as read: judged again under the lock, so that a save that
    // just replaced it is never taken for damage.
    InstalledRecord::Hold hold;
    why = {};
    if (ownership::PlacedManifest::readFile (file, out, why, missing) && out.product == productId)
        return Read::ok;
    if (missing)
        return Read::missing;

    if (why.isEmpty())
        why = "it names another product";
    const auto kept = DamagedFile::setAside (file, "install", why);
    // keptAs is optional; the copy is made whether or not the caller asks for its name.
    if (keptAs != nullptr)
        *keptAs = kept;
    out = {};
    return Read::damaged;
}

bool InstalledManifest::save (const ownership::PlacedManifest& manifest)
{
    if (! installedmanifest_detail::isSafeId (manifest.product))
        return false;
    InstalledRecord::Hold hold;

    // The first manifest kept here: records written before it predate lists.
    if (! platform::FileOps::existsWithoutFollowing (getSinceFile()))
    {
        auto* since = new juce::DynamicObject();
        // The var takes a reference to the DynamicObject and frees it when value goes out of
        // scope.
        const juce::var value (since);
        // Its own product was recorded a moment before: it is named.
        since->setProperty ("since", InstalledRecord::makeInstallTime());
        since->setProperty ("first", manifest.product);
        if (! platform::FileOps::replaceFileAtomically (getSinceFile(), juce::JSON::toString (value, true)).ok)
            return false;
    }

    juce::MemoryOutputStream text;
    manifest.writeJson (text);
    // On failure the error is logged and false is returned; the caller decides whether to go on.
    const auto saved = platform::FileOps::replaceFileAtomically (getFile (manifest.product), text.getData(), text.getDataSize());
    if (! saved)
        HubLog::getInstance().write ("install", "could not write the list of files of " + manifest.product + ": " + saved.error);
    return saved.ok;
}

bool InstalledManifest::remove (const juce::String& productId)
{
    // No file can exist for an unsafe id, so there is nothing to delete and true is returned.
    if (! installedmanifest_detail::isSafeId (productId))
        return true;
    InstalledRecord::Hold hold;
    const auto file = getFile (productId);
    if (! platform::FileOps::existsWithoutFollowing (file))
        return true;
    if (! file.deleteFile())
        return false;
    // Flushes the parent folder so that the deletion itself is made durable.
    platform::FileOps::syncFolder (file.getParentDirectory());
    return true;
}

juce::StringArray InstalledManifest::listProducts()
{
    juce::StringArray ids;
    for (const auto& child : platform::FileOps::listChildren (getBrandDataFolder()))
    {
        const auto name = child.getFileName();
        if (name.startsWith (filePrefix) && name.endsWith (".json"))
        {
            // The id lies between the prefix and the five characters of ".json":
            // "installed_manifest_abc.json" gives "abc". A name with nothing in between gives an
            // empty id, which isSafeId drops.
            const auto id = name.substring ((int) std::strlen (filePrefix), name.length() - 5);
            if (installedmanifest_detail::isSafeId (id))
                ids.add (id);
        }
    }
    return ids;
}

void InstalledManifest::noteKept (const juce::String& productId, const juce::String& kind, const juce::File& folder,
                                  const juce::File& actingFolder, const juce::StringArray& relativePaths)
{
    // The lock spans the load, the edits and the save, so no other change to this manifest can
    // slip in between them.
    InstalledRecord::Hold hold;
    ownership::PlacedManifest manifest;
    if (relativePaths.isEmpty() || ! installedmanifest_detail::isSafeId (productId) || load (productId, manifest) != Read::ok)
        return;
    auto* root = manifest.findRoot (kind, folder);
    if (root == nullptr)
        return;
    for (const auto& path : relativePaths)
    {
        struct stat st {};
        // lstat does not follow links, so only a regular file standing at that path is noted.
        // Anything else, or a path that cannot be read, is skipped.
        if (::lstat ((actingFolder.getFullPathName() + "/" + path).toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode))
            continue;
        // The entry records the size and modification time (seconds and nanoseconds) as found now.
        // Its path stays relative to the root, even though the file was read through actingFolder.
        const ownership::PlacedManifest::Entry entry { path, (juce::int64) st.st_size, { (juce::int64) st.st_mtim.tv_sec, (int) st.st_mtim.tv_nsec }, {} };
        // A copy already noted under the same path is overwritten, so repeated calls never
        // duplicate an entry.
        const auto same = std::find_if (root->kept.begin(), root->kept.end(), [&] (const auto& e) { return e.path == path; });
        if (same != root->kept.end())
            *same = entry;
        else
            root->kept.push_back (entry);
    }
    save (manifest);
}

bool InstalledManifest::isOnMissingDrive (const juce::String& productId)
{
    ownership::PlacedManifest manifest;
    if (! installedmanifest_detail::isSafeId (productId) || load (productId, manifest) != Read::ok)
        return false;
    // Roots that list no files are ignored, so an empty root on a missing drive does not count.
    for (const auto& root : manifest.roots)
        if (! root.files.empty())
        {
            // A folder merely not there counts as gone, as the record counts it.
            const auto state = ownership::RootPresence::of (root.folder, root.mountPoint).state;
            if (state == ownership::RootPresence::State::notConnected || state == ownership::RootPresence::State::danglingLink)
                return true;
        }
    return false;
}

std::set<juce::String> InstalledManifest::filesListedByOthers (const juce::String& productId)
{
    // Each manifest is read whole by itself; the record's lock is not held
    // while they are parsed.
    std::set<juce::String> paths;
    for (const auto& id : listProducts())
    {
        ownership::PlacedManifest other;
        // The product asked about is skipped, and so is any manifest that does not load cleanly;
        // load sets a damaged one aside.
        if (id == productId || load (id, other) != Read::ok)
            continue;
        for (const auto& root : other.roots)
            for (const auto& entry : root.files)
                paths.insert (root.folder.getFullPathName() + "/" + entry.path);
    }
    return paths;
}

std::map<juce::String, InstalledManifest::Listing> InstalledManifest::entriesListedByOthers (const juce::String& productId,
                                                                                             std::map<juce::String, juce::String>* folders)
{
    std::map<juce::String, Listing> entries;
    // Unlike filesListedByOthers, this holds the record's lock across every load.
    InstalledRecord::Hold hold;
    for (const auto& id : listProducts())
    {
        ownership::PlacedManifest other;
        if (id == productId || load (id, other) != Read::ok)
            continue;
        for (const auto& root : other.roots)
        {
            for (const auto& entry : root.files)
                entries[root.folder.getFullPathName() + "/" + entry.path] = { id, entry, root.recordedAt };
            if (folders != nullptr)
                for (const auto& folder : root.folders)
                    (*folders)[root.folder.getFullPathName() + "/" + folder] = id;
        }
    }
    return entries;
}

bool InstalledManifest::relocateLibrary (const juce::File& oldLibraryFolder, const juce::File& newLibraryFolder)
{
    if (oldLibraryFolder == newLibraryFolder)
        return true;
    InstalledRecord::Hold hold;
    bool allSaved = true;
    for (const auto& id : listProducts())
    {
        ownership::PlacedManifest manifest;
        if (load (id, manifest) != Read::ok)
            continue;
        bool changed = false;
        for (auto& root : manifest.roots)
            if (root.kind == libraryKind && root.folder == oldLibraryFolder)
            {
                root.folder = newLibraryFolder;
                changed = true;
            }
        if (! changed)
            continue;
        // movedFrom is set only on manifests that had such a root, marking where their library was
        // moved from.
        manifest.movedFrom = oldLibraryFolder;
        // save is called before the &&, so every changed manifest is still written after an
        // earlier one failed; allSaved only remembers that some save failed.
        allSaved = save (manifest) && allSaved;
    }
    return allSaved;
}

bool InstalledManifest::clearMovedFrom (const juce::File& libraryFolder)
{
    InstalledRecord::Hold hold;
    bool allSaved = true;
    for (const auto& id : listProducts())
    {
        ownership::PlacedManifest manifest;
        // Only manifests that still say where their library came from, and that have a library
        // root at this folder, are rewritten.
        if (load (id, manifest) != Read::ok || manifest.movedFrom == juce::File()
            || manifest.findRoot (libraryKind, libraryFolder) == nullptr)
            continue;
        manifest.movedFrom = juce::File();
        allSaved = save (manifest) && allSaved;
    }
    return allSaved;
}
