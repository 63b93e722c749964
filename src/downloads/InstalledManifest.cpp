#include "downloads/InstalledManifest.h"

#include "downloads/InstalledRecord.h"
#include "platform/FileOps.h"
#include "services/DamagedFile.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"

namespace installedmanifest_detail
{
bool isSafeId (const juce::String& id)
{
    return id.isNotEmpty() && id != "." && id != ".."
           && id.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-");
}
} // namespace installedmanifest_detail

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
    juce::MemoryOutputStream text;
    manifest.writeJson (text);
    const auto saved = platform::FileOps::replaceFileAtomically (getFile (manifest.product), text.getData(), text.getDataSize());
    if (! saved)
        HubLog::getInstance().write ("install", "could not write the list of files of " + manifest.product + ": " + saved.error);
    return saved.ok;
}

bool InstalledManifest::remove (const juce::String& productId)
{
    if (! installedmanifest_detail::isSafeId (productId))
        return true;
    InstalledRecord::Hold hold;
    const auto file = getFile (productId);
    if (! platform::FileOps::existsWithoutFollowing (file))
        return true;
    if (! file.deleteFile())
        return false;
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
            const auto id = name.substring ((int) std::strlen (filePrefix), name.length() - 5);
            if (installedmanifest_detail::isSafeId (id))
                ids.add (id);
        }
    }
    return ids;
}

std::set<juce::String> InstalledManifest::filesListedByOthers (const juce::String& productId)
{
    // Each manifest is read whole by itself; the record's lock is not held
    // while they are parsed.
    std::set<juce::String> paths;
    for (const auto& id : listProducts())
    {
        ownership::PlacedManifest other;
        if (id == productId || load (id, other) != Read::ok)
            continue;
        for (const auto& root : other.roots)
            for (const auto& entry : root.files)
                paths.insert (root.folder.getFullPathName() + "/" + entry.path);
    }
    return paths;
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
        manifest.movedFrom = oldLibraryFolder;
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
        if (load (id, manifest) != Read::ok || manifest.movedFrom == juce::File()
            || manifest.findRoot (libraryKind, libraryFolder) == nullptr)
            continue;
        manifest.movedFrom = juce::File();
        allSaved = save (manifest) && allSaved;
    }
    return allSaved;
}
