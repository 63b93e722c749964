#pragma once

// A sound library on disk for move tests: both library folders with hidden
// files, names made only of dots, links (relative, absolute and dangling),
// empty folders and a larger file, plus a snapshot of a tree that tells
// files by content and links by target, and a scratch folder on another file
// system (/dev/shm) for real cross-file-system moves.

#include "downloads/DownloadManager.h"
#include "downloads/InstalledRecord.h"
#include "downloads/LibraryMoveJournal.h"
#include "downloads/NotationSetup.h"
#include "platform/CheckedTreeCopy.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/ContentHash.h"
#include "platform/KnownFolders.h"
#include "ownership/PlacedManifest.h"
#include "services/DataFolders.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace librarymovetest
{
using platform::FileOps;

inline juce::File defaultLibrary() { return platform::KnownFolders::getMusic().getChildFile ("Quorvelle"); }

inline void writeBytes (const juce::File& file, size_t size, int seed)
{
    juce::MemoryBlock data (size);
    juce::Random random (seed);
    for (size_t i = 0; i < size; ++i)
        static_cast<juce::uint8*> (data.getData())[i] = (juce::uint8) random.nextInt (256);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
}

inline void makeLink (const juce::String& target, const juce::File& link)
{
    ASSERT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
}

/** Builds a library in the folder; bigFileBytes goes into "Big.spc". */
inline void makeLibrary (const juce::File& root, size_t bigFileBytes = 3 * 1024 * 1024)
{
    const auto instruments = root.getChildFile ("SamplerInstruments");
    writeBytes (instruments.getChildFile ("Strings.spc"), 70000, 1);
    writeBytes (instruments.getChildFile ("Big.spc"), bigFileBytes, 2);
    writeBytes (instruments.getChildFile (".hidden.spc"), 10, 3);
    writeBytes (juce::File (instruments.getFullPathName() + "/..."), 5, 4);
    writeBytes (instruments.getChildFile ("Brass/Horns.spc"), 1234, 5);
    writeBytes (instruments.getChildFile ("Brass/.more/cfg"), 0, 6);
    ASSERT_TRUE (instruments.getChildFile ("Empty/Deeper").createDirectory());
    makeLink ("Strings.spc", instruments.getChildFile ("relative-link"));
    makeLink ("/etc/hostname", instruments.getChildFile ("absolute-link"));
    makeLink ("nowhere", instruments.getChildFile ("dangling-link"));
    writeBytes (root.getChildFile ("Sibelius/Plugins/Quorvelle.plg"), 300, 7);
}

/** Relative path -> "file:<hash>", "folder", "link:<target>". */
using Snapshot = std::map<juce::String, juce::String>;

inline Snapshot snapshotOf (const juce::File& root)
{
    Snapshot result;
    for (const auto& name : LibraryMoveJournal::libraryFolderNames())
    {
        const auto folder = root.getChildFile (name);
        if (! folder.isDirectory())
            continue;
        result[name] = "folder";
        std::vector<FileOps::TreeEntry> entries;
        EXPECT_TRUE (FileOps::listTree (folder, entries));
        for (const auto& e : entries)
        {
            const juce::File path (folder.getFullPathName() + "/" + e.relativePath);
            juce::String value;
            switch (e.kind)
            {
                case FileOps::TreeEntry::Kind::file:
                {
                    if (path.getSize() > 256 * 1024 * 1024)
                    {
                        value = "file:" + juce::String (path.getSize());   // sparse giants: size only
                        break;
                    }
                    juce::MemoryBlock data;
                    path.loadFileAsData (data);
                    value = "file:" + juce::String (data.getSize()) + ":" + juce::String::toHexString (data.toBase64Encoding().hashCode64());
                    break;
                }
                case FileOps::TreeEntry::Kind::folder: value = "folder"; break;
                case FileOps::TreeEntry::Kind::link:
                {
                    char buffer[4096] {};
                    const auto n = ::readlink (path.getFullPathName().toRawUTF8(), buffer, sizeof (buffer) - 1);
                    value = "link:" + juce::String::fromUTF8 (buffer, (int) juce::jmax ((ssize_t) 0, n));
                    break;
                }
                case FileOps::TreeEntry::Kind::other: value = "other"; break;
            }
            result[name + "/" + e.relativePath] = value;
        }
    }
    return result;
}

inline bool holdsNoLibrary (const juce::File& root)
{
    return ! FileOps::existsWithoutFollowing (root.getChildFile ("SamplerInstruments"))
           && ! FileOps::existsWithoutFollowing (root.getChildFile ("Sibelius"));
}

/** A fresh folder on /dev/shm, removed with everything in it. */
class OtherFileSystemFolder
{
public:
    OtherFileSystemFolder()
        : folder ("/dev/shm/quorvelle-move-test-" + juce::String ((int) ::getpid()) + "-" + juce::Uuid().toString())
    {
        folder.createDirectory();
    }
    ~OtherFileSystemFolder() { FileOps::deleteTree (folder); }

    /** False when /dev/shm is missing or on the test root's file system. */
    bool isUsable() const
    {
        return folder.isDirectory() && ! FileOps::onSameFileSystem (folder, hubtest::TestEnvironment::getRoot());
    }

    const juce::File folder;
};

/** What a move reported. */
struct MoveReports
{
    std::vector<double> progress;
    std::vector<juce::String> completions;

    DownloadManager::LibraryMoveProgress progressCallback()
    {
        return [this] (double f) { progress.push_back (f); };
    }
    DownloadManager::LibraryMoveCompletion completionCallback()
    {
        return [this] (const juce::String& text) { completions.push_back (text); };
    }
    bool waitForCompletion()
    {
        return hubtest::pumpUntil ([this] { return ! completions.empty(); });
    }
};

struct FaultReset
{
    ~FaultReset() { platform::FaultInjection::reset(); }
};

inline juce::String storedLibraryFolder()
{
    juce::var parsed;
    juce::JSON::parse (DownloadSettings::getSettingsFile().loadFileAsString(), parsed);
    return parsed.getProperty ("instrumentDataDirectory", {}).toString();
}

inline juce::String samplePlayerInstrumentFolder()
{
    const auto xml = juce::XmlDocument::parse (NotationSetup::getSamplePlayerSettingsFile());
    return xml != nullptr ? xml->getStringAttribute ("instrumentFolder") : juce::String();
}

inline juce::StringArray recordedFiles (const juce::String& id)
{
    juce::StringArray result;
    const auto record = InstalledRecord::load();
    const auto list = record.getProperty (id, {}).getProperty ("files", {});
    if (const auto* files = list.getArray())
        for (const auto& f : *files)
            result.add (f.toString());
    return result;
}

/** Records the library's place in the installed record, as an install does. */
inline void recordLibrary (const juce::File& root)
{
    ASSERT_TRUE (InstalledRecord::addEntry ("006", "1.0", { root.getChildFile ("SamplerInstruments").getFullPathName(),
                                                             root.getChildFile ("Sibelius").getFullPathName() }));
}

inline juce::File libraryManifestFile() { return getBrandDataFolder().getChildFile ("installed_manifest_006.json"); }

/** Writes the library's manifest as an install does: every file of the
    library folders but the user's ("My Kits"), with its size, time and hash. */
inline void writeLibraryManifest (const juce::File& root)
{
    ownership::PlacedManifest manifest;
    manifest.product = "006";
    manifest.version = "1.0";
    manifest.installedAt = InstalledRecord::getInstalledAt ("006");
    auto& placed = manifest.rootFor ("library", root);
    for (const auto& name : LibraryMoveJournal::libraryFolderNames())
    {
        std::vector<FileOps::TreeEntry> entries;
        ASSERT_TRUE (FileOps::listTree (root.getChildFile (name), entries));
        placed.folders.add (name);
        for (const auto& e : entries)
        {
            const auto path = name + "/" + e.relativePath;
            if (path.contains ("My Kits"))
                continue;
            if (e.kind == FileOps::TreeEntry::Kind::folder)
                placed.folders.add (path);
            if (e.kind != FileOps::TreeEntry::Kind::file)
                continue;
            const juce::File file (root.getFullPathName() + "/" + path);
            struct stat st {};
            ASSERT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &st), 0);
            placed.files.push_back ({ path, (juce::int64) st.st_size, { (juce::int64) st.st_mtim.tv_sec, (int) st.st_mtim.tv_nsec },
                                      platform::ContentHash::ofFile (file) });
        }
    }
    placed.recordedAt = platform::FileTime::now();
    ASSERT_TRUE (FileOps::replaceFileAtomically (libraryManifestFile(), manifest.toJson()));
}

/** The library's manifest as saved. */
inline ownership::PlacedManifest libraryManifest()
{
    ownership::PlacedManifest manifest;
    juce::String why;
    bool missing = false;
    EXPECT_TRUE (ownership::PlacedManifest::readFile (libraryManifestFile(), manifest, why, missing)) << why;
    return manifest;
}

/** Everything a successful move leaves: the tree at the new place, nothing
    at the old, settings, record and sample player pointing at the new
    place, no journal, no flag. */
inline void expectMovedWhole (DownloadManager& manager, const Snapshot& before, const juce::File& oldRoot, const juce::File& newRoot)
{
    // The old copy goes after success is reported; the journal with it.
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return ! LibraryMoveJournal::getFile().exists(); }));
    EXPECT_EQ (snapshotOf (newRoot), before);
    EXPECT_TRUE (holdsNoLibrary (oldRoot));
    EXPECT_EQ (manager.getLibraryFolder(), newRoot);
    EXPECT_EQ (storedLibraryFolder(), newRoot.getFullPathName());
    EXPECT_EQ (recordedFiles ("006"), juce::StringArray (newRoot.getChildFile ("SamplerInstruments").getFullPathName(),
                                                         newRoot.getChildFile ("Sibelius").getFullPathName()));
    EXPECT_EQ (samplePlayerInstrumentFolder(), newRoot.getChildFile ("SamplerInstruments").getFullPathName());
    EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
    EXPECT_FALSE (manager.libraryMoveInProgress.load());
}

/** Nothing changed: the library whole at the old place, settings there. */
inline void expectStillAtOldPlace (DownloadManager& manager, const Snapshot& before, const juce::File& oldRoot, const juce::File& newRoot)
{
    EXPECT_EQ (snapshotOf (oldRoot), before);
    EXPECT_TRUE (holdsNoLibrary (newRoot));
    EXPECT_EQ (manager.getLibraryFolder(), oldRoot);
    EXPECT_EQ (recordedFiles ("006")[0], oldRoot.getChildFile ("SamplerInstruments").getFullPathName());
    EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
    EXPECT_FALSE (manager.libraryMoveInProgress.load());
}

inline bool journalSaysCommitted()
{
    const auto journal = LibraryMoveJournal::read();
    return journal.has_value() && journal->state == LibraryMoveJournal::State::committed;
}

} // namespace librarymovetest
