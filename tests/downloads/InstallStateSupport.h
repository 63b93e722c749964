#pragma once

// What a product install left on disk, compared across runs in different
// folder roots: every installed file by content (the roots' own paths inside
// files, such as a menu entry's program path, written as placeholders), and
// the product's record entry. Also older versions of fixture archives and
// small tmpfs mounts.

#include "InstallTestSupport.h"

#include "downloads/InstalledRecord.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace installstate
{

/** Relative path ("root:" or "elsewhere:" first) -> size and content hash. */
using Files = std::map<juce::String, juce::String>;

/** One product's state: its installed files and its record entry. */
struct State
{
    Files files;
    juce::String version;        // "none" when the record has no entry
    juce::StringArray recorded;  // recorded paths, as placeholders

    bool operator== (const State& other) const
    {
        return files == other.files && version == other.version && recorded == other.recorded;
    }
};

inline std::string placeholders (std::string text, const juce::File& root, const juce::File& elsewhere)
{
    for (const auto& [folder, name] : { std::pair<juce::File, std::string> { root, "<root>" }, { elsewhere, "<elsewhere>" } })
    {
        if (folder == juce::File())
            continue;
        const auto path = folder.getFullPathName().toStdString();
        for (auto at = text.find (path); at != std::string::npos; at = text.find (path, at + name.size()))
            text.replace (at, path.size(), name);
    }
    return text;
}

inline juce::String digest (const std::string& bytes)
{
    juce::uint64 hash = 1469598103934665603ULL;   // FNV-1a
    for (const auto c : bytes)
        hash = (hash ^ (juce::uint8) c) * 1099511628211ULL;
    return juce::String ((juce::int64) bytes.size()) + ":" + juce::String::toHexString ((juce::int64) hash);
}

/** Files and links below the run's root (leaving out the brand folder with
    the record, journals, logs and settings, and the temporary folder) and
    below the folder on another file system. Empty folders do not count. */
inline Files installedFiles (const juce::File& root, const juce::File& elsewhere)
{
    Files files;
    for (const auto& [base, prefix] : { std::pair<juce::File, juce::String> { root, "root:" }, { elsewhere, "elsewhere:" } })
    {
        if (base == juce::File() || ! base.isDirectory())
            continue;
        std::vector<platform::FileOps::TreeEntry> entries;
        platform::FileOps::listTree (base, entries);
        for (const auto& entry : entries)
        {
            if (prefix == "root:" && (entry.relativePath.startsWith ("Temp/")
                                      || entry.relativePath.startsWith ("Home/AppData/Roaming/Quorvelle/")
                                      || entry.relativePath.startsWith ("archives/")))
                continue;

            const juce::File file (base.getFullPathName() + "/" + entry.relativePath);
            if (entry.kind == platform::FileOps::TreeEntry::Kind::file)
            {
                juce::MemoryBlock data;
                file.loadFileAsData (data);
                const std::string bytes (static_cast<const char*> (data.getData()), data.getSize());
                files[prefix + entry.relativePath] = digest (placeholders (bytes, root, elsewhere));
            }
            else if (entry.kind == platform::FileOps::TreeEntry::Kind::link)
            {
                files[prefix + entry.relativePath] = "link";
            }
        }
    }
    return files;
}

inline State stateOf (const juce::String& productId, const juce::File& root, const juce::File& elsewhere)
{
    State state;
    state.files = installedFiles (root, elsewhere);
    const auto entry = InstalledRecord::load().getProperty (productId, {});
    state.version = entry.getDynamicObject() != nullptr ? entry.getProperty ("version", {}).toString() : juce::String ("none");
    if (const auto* list = entry.getProperty ("files", {}).getArray())
        for (const auto& path : *list)
            state.recorded.add (placeholders (path.toString().toStdString(), root, elsewhere));
    return state;
}

/** The recorded paths of the product that do not exist. */
inline juce::StringArray missingRecordedPaths (const juce::String& productId)
{
    juce::StringArray missing;
    const auto entry = InstalledRecord::load().getProperty (productId, {});
    if (const auto* list = entry.getProperty ("files", {}).getArray())
        for (const auto& path : *list)
            if (! platform::FileOps::existsWithoutFollowing (juce::File (path.toString())))
                missing.add (path.toString());
    return missing;
}

/** Hidden items an install leaves while it runs (".quorvelle-old-...",
    ".quorvelle-new-..."), anywhere in the state's files. */
inline juce::StringArray leftovers (const Files& files)
{
    juce::StringArray found;
    for (const auto& [path, content] : files)
        if (path.contains ("/.quorvelle-old-") || path.contains ("/.quorvelle-new-") || path.contains ("/.quorvelle-drop-")
            || path.contains (":.quorvelle-old-") || path.contains (":.quorvelle-new-") || path.contains (":.quorvelle-drop-"))
            found.add (path);
    return found;
}

/** An older version of a fixture archive, made with Python's zipfile: every
    file entry's content changed, plus one more entry (when given) that the
    newer version no longer carries. */
inline juce::File makeOlderVersion (const juce::File& archive, const juce::File& out, const juce::String& extraEntry)
{
    const char* const script = R"PY(
import sys, zipfile
src, dst, extra = sys.argv[1], sys.argv[2], sys.argv[3]
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w") as zout:
    for info in zin.infolist():
        data = zin.read(info)
        if not info.is_dir():
            data = b"older " + data
        zout.writestr(info, data)
    if extra:
        zout.writestr(extra, b"retired in the newer version")
)PY";
    out.getParentDirectory().createDirectory();
    juce::ChildProcess python;
    EXPECT_TRUE (python.start (juce::StringArray { "python3", "-c", script, archive.getFullPathName(),
                                                   out.getFullPathName(), extraEntry }));
    const auto output = python.readAllProcessOutput();
    EXPECT_EQ (python.getExitCode(), 0u) << output;
    EXPECT_TRUE (out.existsAsFile()) << output;
    return out;
}

/** A tmpfs of the given size mounted on the folder (created), unmounted
    again; not usable when mounting is not allowed. */
class TmpfsMount
{
public:
    TmpfsMount (const juce::File& where, const juce::String& size) : folder (where)
    {
        folder.createDirectory();
        mounted = run ({ "mount", "-t", "tmpfs", "-o", "size=" + size + ",mode=0755", "tmpfs", folder.getFullPathName() });
    }

    ~TmpfsMount()
    {
        if (mounted)
            run ({ "umount", "-l", folder.getFullPathName() });
    }

    bool isMounted() const noexcept { return mounted; }

    /** Fills the file system with a file until a write fails (a full disk). */
    juce::File fill (const juce::String& name = "filler") const
    {
        const auto filler = folder.getChildFile (name);
        if (auto* out = std::fopen (filler.getFullPathName().toRawUTF8(), "wb"))
        {
            const std::vector<char> block (4096, 'f');
            while (std::fwrite (block.data(), 1, block.size(), out) == block.size() && std::fflush (out) == 0)
                ;
            std::fclose (out);
        }
        return filler;
    }

private:
    static bool run (const juce::StringArray& arguments)
    {
        juce::ChildProcess process;
        if (! process.start (arguments))
            return false;
        process.readAllProcessOutput();
        return process.getExitCode() == 0;
    }

    juce::File folder;
    bool mounted = false;
};

} // namespace installstate
