#include "downloads/ArchiveExtractor.h"

#include "downloads/ZipEntryName.h"
#include "platform/CheckedFileWriter.h"
#include "platform/TimeZone.h"
#include "platform/ContentHash.h"
#include "platform/FileOps.h"
#include "platform/Utf8Text.h"

#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <vector>

namespace archiveextractor_detail
{
struct ArchiveCloser
{
    void operator() (archive* a) const noexcept { archive_read_free (a); }
};

using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

juce::String errorText (archive* a)
{
    const auto* text = archive_error_string (a);
    // The library's text may quote a name from the archive: read it lossily.
    return text != nullptr ? platform::Utf8Text::decodeLossy (text, std::strlen (text))
                           : juce::String ("unknown archive error");
}

/** Opens a zip through its central directory only: an archive without one
    (truncated, or not a zip at all) does not open. */
ArchivePtr openZip (const juce::File& file, juce::String& error)
{
    ArchivePtr a (archive_read_new());
    if (a == nullptr)
    {
        error = "out of memory";
        return {};
    }

    archive_read_support_format_zip_seekable (a.get());

    if (archive_read_open_filename (a.get(), file.getFullPathName().toRawUTF8(), 1 << 16) != ARCHIVE_OK)
    {
        error = errorText (a.get());
        return {};
    }
    return a;
}

/** The archive library hands names over in the thread's locale: in the "C"
    locale the Hub runs in, a name flagged UTF-8 cannot be converted and comes
    back empty. A UTF-8 locale for this thread alone, while the archive is
    open, makes it hand over flagged names as UTF-8 and the rest as stored. */
class ScopedUtf8Locale
{
public:
    ScopedUtf8Locale()
    {
        for (const auto* name : { "C.UTF-8", "C.utf8", "en_US.UTF-8" })
            if ((utf8 = ::newlocale (LC_CTYPE_MASK, name, (locale_t) 0)) != (locale_t) 0)
                break;

        if (utf8 != (locale_t) 0)
            previous = ::uselocale (utf8);
    }

    ~ScopedUtf8Locale()
    {
        if (utf8 == (locale_t) 0)
            return;
        ::uselocale (previous);
        ::freelocale (utf8);
    }

private:
    locale_t utf8 = (locale_t) 0;
    locale_t previous = (locale_t) 0;
    JUCE_DECLARE_NON_COPYABLE (ScopedUtf8Locale)
};

/** Empty when the name cannot be read. */
juce::String entryName (archive_entry* entry)
{
    return ZipEntryName::fromBytes (archive_entry_pathname (entry));
}

juce::String unreadableName (int index)
{
    return "entry " + juce::String (index + 1) + " of the archive has a name that cannot be read";
}

bool isDriveForm (const juce::String& name)
{
    return name.length() >= 2 && name[1] == ':' && juce::CharacterFunctions::isLetter (name[0]);
}

juce::File childPath (const juce::File& folder, const juce::String& relativePath)
{
    // Joined by hand: getChildFile would treat a leading '~' as the home folder.
    return juce::File (folder.getFullPathName() + "/" + relativePath);
}
} // namespace archiveextractor_detail

juce::String ArchiveExtractor::safeRelativePath (const juce::String& entryName)
{
    using namespace archiveextractor_detail;

    const auto name = entryName.replaceCharacter ('\\', '/');
    if (name.isEmpty() || name.startsWithChar ('/') || isDriveForm (name))
        return {};

    juce::StringArray parts;
    for (const auto& part : juce::StringArray::fromTokens (name, "/", {}))
    {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
            return {};
        parts.add (part);
    }

    // Judged again once "." parts are gone: "./C:/x" is "C:/x", a path
    // outside the folder on Windows.
    const auto normalised = parts.joinIntoString ("/");
    return isDriveForm (normalised) ? juce::String() : normalised;
}

ArchiveExtractor::ArchiveExtractor (const juce::File& archive)
    : archiveFile (archive)
{
}

ArchiveExtractor::Result ArchiveExtractor::extract (const juce::File& archive, const juce::File& destination)
{
    ArchiveExtractor extractor (archive);
    auto result = extractor.scan();
    if (result.status != Status::extracted)
        return result;

    return extractor.extractTo (destination);
}

ArchiveExtractor::Result ArchiveExtractor::scan()
{
    using namespace archiveextractor_detail;

    entries.clear();
    scanned = false;

    if (! archiveFile.existsAsFile())
        return { Status::notAnArchive, "no archive at " + archiveFile.getFullPathName(), 0 };

    const ScopedUtf8Locale utf8Names;
    juce::String error;
    auto a = openZip (archiveFile, error);
    if (a == nullptr)
        return { Status::notAnArchive, error, 0 };

    for (int index = 0;; ++index)
    {
        archive_entry* entry = nullptr;
        const auto r = archive_read_next_header (a.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
        {
            // Damage before any entry could be read means this is no usable archive.
            return { entries.isEmpty() ? Status::notAnArchive : Status::failed, errorText (a.get()), 0 };
        }

        const auto name = entryName (entry);
        if (name.isEmpty())
            return { Status::failed, unreadableName (index), 0 };

        const auto relative = safeRelativePath (name);
        if (relative.isEmpty())
        {
            // A bare "./" names the extraction folder itself: nothing to write.
            const auto normalised = name.replaceCharacter ('\\', '/');
            if (normalised.startsWithChar ('.') && normalised.removeCharacters ("/").containsOnly (".")
                && ! normalised.contains (".."))
            {
                entries.add ({ {}, true });
                continue;
            }
            return { Status::failed, "refused entry outside the install folder: " + name, 0 };
        }

        const auto type = archive_entry_filetype (entry);
        const bool namedAsFolder = name.endsWithChar ('/') || name.endsWithChar ('\\');

        if (archive_entry_hardlink (entry) != nullptr || type == AE_IFLNK)
            return { Status::failed, "refused link entry: " + name, 0 };
        if (type != AE_IFREG && type != AE_IFDIR)
            return { Status::failed, "refused special file entry: " + name, 0 };

        entries.add ({ relative, type == AE_IFDIR || namedAsFolder });

        if (archive_read_data_skip (a.get()) != ARCHIVE_OK)
            return { Status::failed, name + ": " + errorText (a.get()), 0 };
    }

    if (entries.isEmpty())
        return { Status::notAnArchive, "the archive holds no entries", 0 };

    scanned = true;
    return { Status::extracted, {}, 0 };
}

ArchiveExtractor::Result ArchiveExtractor::extractTo (const juce::File& destination)
{
    using namespace archiveextractor_detail;

    if (! scanned)
        return { Status::failed, "the archive was not checked before extraction", 0 };

    const ScopedUtf8Locale utf8Names;
    juce::String error;
    auto a = openZip (archiveFile, error);
    if (a == nullptr)
        return { Status::failed, error, 0 };

    std::vector<char> buffer (1 << 16);
    Result result { Status::extracted, {}, 0 };
    listing = {};
    listing.recordedAt = platform::FileTime::now();
    platform::TimeZone::isSet();   // names the setting: else libarchive reads the zone file again for each entry
    platform::ContentHash hash;
    juce::File lastFolder;

    for (int index = 0;; ++index)
    {
        archive_entry* entry = nullptr;
        const auto r = archive_read_next_header (a.get(), &entry);
        if (r == ARCHIVE_EOF)
        {
            if (index != entries.size())
                return { Status::failed, "the archive changed while it was read", result.entriesWritten };
            break;
        }
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return { Status::failed, errorText (a.get()), result.entriesWritten };

        const auto name = entryName (entry);
        if (index >= entries.size() || safeRelativePath (name) != entries[index].relativePath)
            return { Status::failed, "the archive changed while it was read", result.entriesWritten };

        const auto& expected = entries.getReference (index);
        if (expected.relativePath.isEmpty())
            continue;

        const auto target = childPath (destination, expected.relativePath);

        if (expected.isFolder)
        {
            const auto made = platform::FileOps::createFolder (target);
            if (! made)
                return { Status::failed, expected.relativePath + ": " + made.error, result.entriesWritten };
            listing.folders.add (expected.relativePath);
            continue;
        }

        // Files of one folder come together: its folder is made once.
        if (const auto folder = target.getParentDirectory(); folder != lastFolder)
        {
            const auto made = platform::FileOps::createFolder (folder);
            if (! made)
                return { Status::failed, expected.relativePath + ": " + made.error, result.entriesWritten };
            lastFolder = folder;
        }

        platform::CheckedFileWriter writer;
        if (auto opened = writer.open (target); ! opened)
            return { Status::failed, opened.error, result.entriesWritten };

        for (;;)
        {
            const auto n = archive_read_data (a.get(), buffer.data(), buffer.size());
            if (n == 0)
                break;
            if (n < 0)
                return { Status::failed, name + ": " + errorText (a.get()), result.entriesWritten };

            if (auto wrote = writer.write (buffer.data(), (size_t) n); ! wrote)
                return { Status::failed, wrote.error, result.entriesWritten };
            hash.update (buffer.data(), (size_t) n);
        }

        // The entry's own time, as unzip and bsdtar give it: it lies in the
        // past, so any later rewrite of the placed file shows another time.
        ownership::PlacedManifest::Entry placed { expected.relativePath, 0, {}, hash.toHex() };
        hash.reset();
        const auto modified = archive_entry_mtime_is_set (entry)
                                  ? platform::FileTime { (juce::int64) archive_entry_mtime (entry), (int) archive_entry_mtime_nsec (entry) }
                                  : platform::FileTime::now();
        if (auto timed = writer.setModified (modified, placed.size, placed.modified); ! timed)
            return { Status::failed, timed.error, result.entriesWritten };
        if (auto finished = writer.finish(); ! finished)
            return { Status::failed, finished.error, result.entriesWritten };
        listing.files.push_back (std::move (placed));

        ++result.entriesWritten;
    }

    return result;
}
