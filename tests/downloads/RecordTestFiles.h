/*
 * Helpers for tests of the installed record and manifest. They make files and bundle folders, name
 * install folders under KnownFolders, and read back a product's recorded files and the order of
 * products in InstalledRecord. listPlaced adds entries to a product's placed manifest as an
 * install would. It loads the existing manifest or starts a new one, snapshots each file's size,
 * modification time and hash from disk at call time, then sorts and saves. It must therefore run
 * after the files reach the state the test expects to be recorded.
 */
#pragma once

#include "downloads/InstalledManifest.h"
#include "downloads/InstalledRecord.h"
#include "platform/ContentHash.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"

#include <sys/stat.h>

#include <juce_core/juce_core.h>

namespace recordtest
{

/** Makes a file with some content (and its folders). */
inline juce::File makeFile (const juce::File& file, const juce::String& content = "data")
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (content);
    return file;
}

/** Makes a folder holding one file, like a plug-in bundle. */
inline juce::File makeBundle (const juce::File& folder)
{
    // A folder holding a nested file, so listPlaced records it as folders plus one file.
    makeFile (folder.getChildFile ("Contents/x86_64-linux/plugin.so"));
    return folder;
}

inline juce::String path (const juce::File& f) { return f.getFullPathName(); }

inline juce::File vst3Folder()
{
    return platform::KnownFolders::getProgramFiles().getChildFile ("Common Files/VST3");
}

inline juce::File applicationsFolder()
{
    return platform::KnownFolders::getLocalAppData().getChildFile ("Programs/Quorvelle");
}

inline juce::File libraryFolder()
{
    return platform::KnownFolders::getMusic().getChildFile ("Quorvelle");
}

inline juce::StringArray recordedFiles (const juce::String& productId)
{
    juce::StringArray out;
    // A product with no entry, or a "files" property that is not an array, yields an empty list.
    const auto files = InstalledRecord::load().getProperty (productId, {}).getProperty ("files", {});
    if (files.isArray())
        for (auto& f : *files.getArray())
            out.add (f.toString());
    return out;
}

inline juce::StringArray productOrder()
{
    juce::StringArray ids;
    const auto record = InstalledRecord::load();
    // Names are read in the order the record's root object holds its properties.
    for (auto& p : record.getDynamicObject()->getProperties())
        ids.add (p.name.toString());
    return ids;
}

/** Adds to the product's manifest the items below root (files, or folders
    with everything in them), as an install with a manifest lists them:
    each file with its size, time and hash as it is now. */
inline void listPlaced (const juce::String& productId, const juce::String& kind, const juce::File& root,
                        const juce::StringArray& items)
{
    ownership::PlacedManifest manifest;
    // Any read result other than ok starts a fresh manifest at version "1", dated with the
    // record's install time for the product.
    if (InstalledManifest::load (productId, manifest) != InstalledManifest::Read::ok)
    {
        manifest = {};
        manifest.product = productId;
        manifest.version = "1";
        manifest.installedAt = InstalledRecord::getInstalledAt (productId);
    }
    // rootFor gives a reference to the entry for this kind and root, so the additions below land
    // in the manifest that is saved.
    auto& placed = manifest.rootFor (kind, root);
    placed.recordedAt = platform::FileTime::now();
    const auto addFile = [&] (const juce::String& relative)
    {
        const juce::File file (root.getFullPathName() + "/" + relative);
        // st starts zeroed, so fields lstat does not fill stay 0. lstat describes a symbolic link
        // itself, not its target, and the nanoseconds of the modification time are kept.
        struct stat st {};
        ::lstat (file.getFullPathName().toRawUTF8(), &st);
        placed.files.push_back ({ relative, (juce::int64) st.st_size, { (juce::int64) st.st_mtim.tv_sec, (int) st.st_mtim.tv_nsec },
                                  platform::ContentHash::ofFile (file) });
    };
    for (const auto& item : items)
    {
        const juce::File top (root.getFullPathName() + "/" + item);
        // Anything that is not a folder, a missing path included, is listed as a single file.
        if (! top.isDirectory())
        {
            addFile (item);
            continue;
        }
        // For a folder item, the folder and every folder inside it are listed. Each file inside is
        // listed with the item name prefixed to its relative path.
        placed.folders.add (item);
        std::vector<platform::FileOps::TreeEntry> entries;
        platform::FileOps::listTree (top, entries);
        for (const auto& e : entries)
        {
            if (e.kind == platform::FileOps::TreeEntry::Kind::folder)
                placed.folders.add (item + "/" + e.relativePath);
            else if (e.kind == platform::FileOps::TreeEntry::Kind::file)
                addFile (item + "/" + e.relativePath);
        }
    }
    // Sorted before saving, so the entries do not depend on the order of items or of listTree.
    placed.sort();
    InstalledManifest::save (manifest);
}

} // namespace recordtest
