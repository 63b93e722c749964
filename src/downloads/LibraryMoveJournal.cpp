/*
 * Keeps the library-move journal, a JSON file in the Hub data folder that records one move: both
 * roots, the folders moved, which of them were copied, folder identities and a per-file record of
 * each copy. write() builds the JSON text by hand in a single pass and replaces the file
 * atomically. read() parses it within a byte limit, checks the type and range of every field, and
 * either returns a journal or sets the file aside as damaged. keepAsBad() sets aside a journal
 * that was read but not acted on. The lookups find identities and copy records by folder name.
 */
#include "downloads/LibraryMoveJournal.h"

#include "platform/PlainPath.h"

#include "platform/ContentHash.h"
#include "platform/FileOps.h"
#include "platform/JsonReader.h"
#include "platform/PathResolver.h"
#include "ownership/PlacedManifest.h"
#include "services/DamagedFile.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace librarymovejournal_detail
{
// write() always stamps this number, while read() accepts 1 up to it, and treats a missing
// "format" as this number.
constexpr int formatNumber = 2;

// A committed journal lists every file of the copied library: far more than
// the Hub's other files, and still read in one pass.
constexpr juce::int64 maxJournalBytes = ownership::PlacedManifest::maxFileBytes;

//==============================================================================
// Writing: the text is built directly, so a library of many files costs one
// pass and no tree of values.
void appendString (std::string& out, const juce::String& text)
{
    out += '"';
    for (const auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += (char) c;
        }
        else if (c < 0x20)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", c);
            out += escaped;
        }
        else
        {
            out += (char) c;
        }
    }
    out += '"';
}

void appendNumber (std::string& out, juce::int64 n)
{
    out += std::to_string (n);
}

void appendNames (std::string& out, const juce::StringArray& names)
{
    // Writes a JSON array of strings, e.g. ["SamplerInstruments","Sibelius"]; an empty list gives
    // [].
    out += '[';
    for (int i = 0; i < names.size(); ++i)
    {
        if (i > 0)
            out += ',';
        appendString (out, names[i]);
    }
    out += ']';
}

template <typename Map, typename ToText>
void appendMap (std::string& out, const Map& map, ToText toText)
{
    // An entry whose text is empty is left out entirely. That means an unknown identity is never
    // written, and on reading, find() returns the default FileIdentity for it. Because entries can
    // be skipped, a flag decides where commas go rather than the index.
    out += '{';
    bool first = true;
    for (const auto& [name, value] : map)
    {
        const juce::String text = toText (value);
        if (text.isEmpty())
            continue;
        if (! first)
            out += ',';
        first = false;
        appendString (out, name);
        out += ':';
        appendString (out, text);
    }
    out += '}';
}

void appendState (std::string& out, const platform::CheckedTreeCopy::FileState& s, bool withSize)
{
    // The field order here must match readState(): the size comes first only when withSize is
    // true, followed by mtime seconds and nanoseconds, then ctime seconds and nanoseconds.
    if (withSize)
    {
        appendNumber (out, s.size);
        out += ',';
    }
    appendNumber (out, s.mtimeSeconds);
    out += ',';
    appendNumber (out, s.mtimeNanoseconds);
    out += ',';
    appendNumber (out, s.ctimeSeconds);
    out += ',';
    appendNumber (out, s.ctimeNanoseconds);
}

void appendCopy (std::string& out, const LibraryMoveJournal::CopyRecord& record)
{
    // [path, size, read mtime s, ns, read ctime s, ns, copy mtime s, ns, copy ctime s, ns, hash]:
    // the copy has the size read (checked), so it is written once.
    out += "{\"files\":[";
    // Each file row has 11 values: the path, five for the source, four for the copy and the hash.
    // readCopy() rejects any row of another length.
    for (size_t i = 0; i < record.files.size(); ++i)
    {
        const auto& f = record.files[i];
        out += i > 0 ? ",[" : "[";
        appendString (out, f.relativePath);
        out += ',';
        appendState (out, f.source, true);
        out += ',';
        appendState (out, f.copy, false);
        out += ',';
        appendString (out, f.hash);
        out += ']';
    }
    out += "],\"links\":[";
    for (size_t i = 0; i < record.links.size(); ++i)
    {
        out += i > 0 ? ",[" : "[";
        appendString (out, record.links[i].relativePath);
        out += ',';
        appendString (out, record.links[i].target);
        out += ']';
    }
    out += "],\"mounts\":";
    appendNames (out, record.mounts);
    out += '}';
}

//==============================================================================
// Reading: every value checked for its type and range; anything else makes
// the journal unreadable.
std::optional<juce::StringArray> readNames (const juce::var& value)
{
    // Returns nothing when the value is not an array, or when an entry is not a string, is not one
    // of libraryFolderNames(), or repeats an earlier name. An empty array is accepted.
    const auto* list = value.getArray();
    if (list == nullptr)
        return std::nullopt;

    juce::StringArray names;
    for (const auto& v : *list)
    {
        const auto name = v.toString();
        if (! v.isString() || ! LibraryMoveJournal::libraryFolderNames().contains (name) || names.contains (name))
            return std::nullopt;
        names.add (name);
    }
    return names;
}

bool isUsableRoot (const juce::String& path)
{
    // Rejects relative paths, paths beginning with '~' and the file system root itself.
    return juce::File::isAbsolutePath (path) && ! path.startsWithChar ('~') && path != "/";
}

/** True when the two texts lead to one folder: "/home/u/lib/" and
    "/home/u/lib", "/a/../b" and "/b", or a link and its target. Recovery
    of such a journal would delete the only copy of the library. */
bool nameOneFolder (const juce::String& a, const juce::String& b)
{
    return platform::PathResolver::resolveLinks (juce::File (a)) == platform::PathResolver::resolveLinks (juce::File (b));
}

bool isPartOf (const juce::StringArray& part, const juce::StringArray& whole)
{
    // An empty part is always part of the whole.
    for (const auto& name : part)
        if (! whole.contains (name))
            return false;
    return true;
}

using Identities = std::map<juce::String, platform::FileIdentity>;

/** An object of folder name -> "device:inode", each name one of the
    journal's folders; nothing for a missing value (a journal written before
    identities were kept). */
std::optional<Identities> readIdentities (const juce::var& value, const juce::StringArray& folders, bool& present)
{
    // The "present" flag is set before anything else, because read() requires sources and created
    // to be either both present or both absent. A missing value yields an empty map with present
    // false.
    present = ! value.isVoid();
    if (! present)
        return Identities {};
    auto* object = value.getDynamicObject();
    if (object == nullptr)
        return std::nullopt;

    Identities identities;
    for (const auto& property : object->getProperties())
    {
        const auto name = property.name.toString();
        const auto identity = platform::FileIdentity::fromString (property.value.toString());
        // Each key must be one of the given folders, and its value must be a string that parses to
        // a known identity. Anything else makes the whole journal unreadable.
        if (! folders.contains (name) || ! property.value.isString() || ! identity.isKnown())
            return std::nullopt;
        identities[name] = identity;
    }
    return identities;
}

bool readInteger (const juce::var& value, juce::int64 low, juce::int64 high, juce::int64& result)
{
    return ownership::PlacedManifest::readInteger (value, low, high, result);
}

/** A relative path as the copy writes it: no empty, "." or ".." part. */
bool isRelativePath (const juce::var& value)
{
    return value.isString() && ownership::PlacedManifest::isRelativePath (value.toString());
}

bool readState (const juce::Array<juce::var>& fields, int at, bool withSize, juce::int64 size,
                platform::CheckedTreeCopy::FileState& state)
{
    // The bounds are a size from 0 to 2^62, seconds within ±2^40, and nanoseconds from 0 to
    // 999999999. Without a size, the size passed in (the source's) is used, since a copy's size is
    // not written. The index i moves only past fields actually read: at=6 without a size reads
    // fields 6 to 9.
    constexpr juce::int64 maxSeconds = (juce::int64) 1 << 40, nanoseconds = 999999999;
    juce::int64 n[5] {};
    int i = 0;
    if (withSize && ! readInteger (fields[at + i++], 0, (juce::int64) 1 << 62, n[0]))
        return false;
    if (! withSize)
        n[0] = size;
    if (! readInteger (fields[at + i++], -maxSeconds, maxSeconds, n[1])
        || ! readInteger (fields[at + i++], 0, nanoseconds, n[2])
        || ! readInteger (fields[at + i++], -maxSeconds, maxSeconds, n[3])
        || ! readInteger (fields[at + i++], 0, nanoseconds, n[4]))
        return false;
    // The nanosecond values were range-checked to at most 999999999, so they fit in an int.
    state = { n[0], n[1], (int) n[2], n[3], (int) n[4] };
    return true;
}

std::optional<LibraryMoveJournal::CopyRecord> readCopy (const juce::var& value)
{
    // A missing property reads as void, whose getArray() is null. So the three lists "files",
    // "links" and "mounts" must all be present as arrays.
    if (value.getDynamicObject() == nullptr)
        return std::nullopt;
    const auto* files = value.getProperty ("files", {}).getArray();
    const auto* links = value.getProperty ("links", {}).getArray();
    const auto mounts = value.getProperty ("mounts", {});
    if (files == nullptr || links == nullptr || mounts.getArray() == nullptr)
        return std::nullopt;

    LibraryMoveJournal::CopyRecord record;
    record.files.reserve ((size_t) files->size());
    for (const auto& entry : *files)
    {
        const auto* fields = entry.getArray();
        if (fields == nullptr || fields->size() != 11 || ! isRelativePath ((*fields)[0]) || ! (*fields)[10].isString())
            return std::nullopt;
        platform::CheckedTreeCopy::CopiedFile file;
        file.relativePath = (*fields)[0].toString();
        file.hash = (*fields)[10].toString();
        // The source state is read from fields 1 to 5 and the copy state from fields 6 to 9,
        // taking its size from the source. Field 10 must be valid hash text.
        if (! readState (*fields, 1, true, 0, file.source) || ! readState (*fields, 6, false, file.source.size, file.copy)
            || ! platform::ContentHash::isHashText (file.hash))
            return std::nullopt;
        record.files.push_back (std::move (file));
    }
    for (const auto& entry : *links)
    {
        const auto* fields = entry.getArray();
        // Only the link's path is checked as relative; its target may be any string.
        if (fields == nullptr || fields->size() != 2 || ! isRelativePath ((*fields)[0]) || ! (*fields)[1].isString())
            return std::nullopt;
        record.links.push_back ({ (*fields)[0].toString(), (*fields)[1].toString() });
    }
    for (const auto& mount : *mounts.getArray())
    {
        if (! isRelativePath (mount))
            return std::nullopt;
        record.mounts.add (mount.toString());
    }
    return record;
}

std::optional<std::map<juce::String, LibraryMoveJournal::CopyRecord>> readCopies (const juce::var& value,
                                                                                   const juce::StringArray& copied)
{
    // A missing "copies" yields an empty map, as in a journal written before any folder was
    // copied. Each key present must be one of the copied folders.
    std::map<juce::String, LibraryMoveJournal::CopyRecord> copies;
    if (value.isVoid())
        return copies;
    auto* object = value.getDynamicObject();
    if (object == nullptr)
        return std::nullopt;
    for (const auto& property : object->getProperties())
    {
        const auto name = property.name.toString();
        auto record = readCopy (property.value);
        if (! copied.contains (name) || ! record.has_value())
            return std::nullopt;
        copies[name] = std::move (*record);
    }
    return copies;
}

platform::FileIdentity find (const Identities& identities, const juce::String& name)
{
    // A name with no entry gives a default FileIdentity, which is not known.
    const auto found = identities.find (name);
    return found != identities.end() ? found->second : platform::FileIdentity {};
}
} // namespace librarymovejournal_detail

const juce::StringArray& LibraryMoveJournal::libraryFolderNames()
{
    // The order is fixed, with "SamplerInstruments" first.
    static const juce::StringArray names { "SamplerInstruments", "Sibelius" };
    return names;
}

juce::File LibraryMoveJournal::getFile()
{
    return getHubDataFolder().getChildFile ("library_move.json");
}

bool LibraryMoveJournal::write() const
{
    using namespace librarymovejournal_detail;
    std::string out;
    // "madeFrom", "tag" and "newMountPoint" are written only when set. read() turns a missing
    // value back into an empty File or String, so leaving them out round-trips.
    out += "{\"format\":" + std::to_string (formatNumber) + ",\"state\":";
    appendString (out, state == State::committed ? "committed" : state == State::settled ? "settled" : "moving");
    out += ",\"oldRoot\":";
    appendString (out, oldRoot.getFullPathName());
    out += ",\"newRoot\":";
    appendString (out, newRoot.getFullPathName());
    if (madeFrom != juce::File())
    {
        out += ",\"madeFrom\":";
        appendString (out, madeFrom.getFullPathName());
    }
    if (tag.isNotEmpty())
    {
        out += ",\"tag\":";
        appendString (out, tag);
    }
    if (newMountPoint != juce::File())
    {
        out += ",\"newMountPoint\":";
        appendString (out, newMountPoint.getFullPathName());
    }
    out += ",\"folders\":";
    appendNames (out, folders);
    out += ",\"copied\":";
    appendNames (out, copied);
    auto identityText = [] (const platform::FileIdentity& identity) { return identity.isKnown() ? identity.toString() : juce::String(); };
    out += ",\"sources\":";
    appendMap (out, sources, identityText);
    out += ",\"created\":";
    appendMap (out, created, identityText);
    out += ",\"copies\":{";
    bool first = true;
    for (const auto& [name, record] : copies)
    {
        if (! first)
            out += ',';
        first = false;
        appendString (out, name);
        out += ':';
        appendCopy (out, record);
    }
    out += "}}";
    // The return value says only whether the replace succeeded. Callers such as LibraryMoveJob
    // treat false as a failed step.
    return platform::FileOps::replaceFileAtomically (getFile(), out.data(), out.size()).ok;
}

std::optional<LibraryMoveJournal> LibraryMoveJournal::read (juce::File* setAsideAs)
{
    using namespace librarymovejournal_detail;
    const auto file = getFile();
    // A file larger than maxJournalBytes, or one that does not parse, comes back not ok and is set
    // aside below.
    const auto read = platform::JsonReader::readFile (file, maxJournalBytes);
    // Only a missing file returns nothing without being set aside. Callers tell "no move" from
    // "damaged journal" by whether setAsideAs was filled in.
    if (read.status == platform::JsonReader::Status::missing)
        return std::nullopt;

    const auto& document = read.value;
    LibraryMoveJournal journal;
    const auto format = document.getProperty ("format", {});
    juce::int64 formatRead = formatNumber;
    // The format is accepted when it is missing, or when it is an integer from 1 to formatNumber.
    const bool formatKnown = format.isVoid() || (readInteger (format, 1, formatNumber, formatRead));
    const auto stateText = document.getProperty ("state", {}).toString();
    const auto oldPath = document.getProperty ("oldRoot", {}).toString();
    const auto newPath = document.getProperty ("newRoot", {}).toString();
    const auto madeFrom = document.getProperty ("madeFrom", {});
    // Only the new place itself or a folder above it.
    const bool madeFromUsable = madeFrom.isVoid()
                                || (madeFrom.isString() && isUsableRoot (madeFrom.toString())
                                    && (madeFrom.toString() == newPath || juce::File (newPath).isAChildOf (juce::File (madeFrom.toString()))));
    const auto folders = readNames (document.getProperty ("folders", {}));
    const auto copied = readNames (document.getProperty ("copied", {}));
    bool haveSources = false, haveCreated = false;
    const auto noFolders = juce::StringArray();
    const auto sources = readIdentities (document.getProperty ("sources", {}), folders.value_or (noFolders), haveSources);
    // Created identities are checked against the copied folders, while source identities are
    // checked against all the folders.
    const auto created = readIdentities (document.getProperty ("created", {}), copied.value_or (noFolders), haveCreated);
    // Older journals also kept "sourceFingerprints"; they are not read: a
    // folder is told by its identity or by the manifests, and one neither
    // tells is kept where it is and said, never deleted.
    const auto copies = readCopies (document.getProperty ("copies", {}), copied.value_or (noFolders));
    const auto tag = document.getProperty ("tag", {});
    // A tag must be 1 to 32 characters, all lowercase hexadecimal digits.
    const bool tagUsable = tag.isVoid()
                           || (tag.isString() && tag.toString().isNotEmpty() && tag.toString().length() <= 32
                               && tag.toString().containsOnly ("0123456789abcdef"));
    const auto mount = document.getProperty ("newMountPoint", {});
    const bool mountUsable = mount.isVoid() || (mount.isString() && platform::isPlainAbsolutePath (mount.toString()));

    // Every check is collected into one condition, so a journal that failed to parse, or one with
    // any bad field, takes the same path and is kept aside.
    if (! read.ok() || ! formatKnown || (stateText != "moving" && stateText != "committed" && stateText != "settled") || ! isUsableRoot (oldPath)
        || ! isUsableRoot (newPath) || oldPath == newPath || ! folders.has_value() || ! copied.has_value()
        || nameOneFolder (oldPath, newPath) || ! isPartOf (*copied, *folders)
        || ! sources.has_value() || ! created.has_value() || haveSources != haveCreated
        || ! copies.has_value() || ! madeFromUsable || ! tagUsable || ! mountUsable)
    {
        // Kept, never deleted: it may be the only note of where the library was.
        const auto kept = DamagedFile::setAside (file, "install", read.ok() ? juce::String ("not a library move journal")
                                                                            : DamagedFile::describe (read));
        if (setAsideAs != nullptr)
            *setAsideAs = kept != juce::File() ? kept : file;
        return std::nullopt;
    }

    journal.state = stateText == "committed" ? State::committed : stateText == "settled" ? State::settled : State::moving;
    journal.oldRoot = juce::File (oldPath);
    journal.newRoot = juce::File (newPath);
    journal.madeFrom = madeFrom.isVoid() ? juce::File() : juce::File (madeFrom.toString());
    journal.folders = *folders;
    journal.copied = *copied;
    journal.sources = *sources;
    journal.created = *created;
    journal.copies = std::move (*copies);
    // This is set when the journal carried neither sources nor created identities, because the
    // check above forbids having only one of them.
    journal.withoutIdentities = ! haveSources;
    journal.tag = tag.isVoid() ? juce::String() : tag.toString();
    journal.newMountPoint = mount.isVoid() ? juce::File() : juce::File (mount.toString());
    return journal;
}

juce::File LibraryMoveJournal::keepAsBad (const juce::String& reason)
{
    // Read and understood, but not acted on: said so, not "cannot be read".
    const auto file = getFile();
    // Renaming rather than copying leaves no journal under the usual name, so the next read()
    // finds it missing.
    const auto kept = DamagedFile::nextBadName (file);
    auto& log = HubLog::getInstance();
    if (! platform::FileOps::renameFile (file, kept))
    {
        log.write ("install", "library move: " + file.getFullPathName() + " was left as it is (" + reason
                                  + ") and could not be kept aside");
        // When the rename fails, the journal stays in place and an empty File is returned.
        return {};
    }
    log.write ("install", "library move: " + file.getFullPathName() + " was read but not acted on (" + reason
                              + "); kept as " + kept.getFileName());
    return kept;
}

platform::FileIdentity LibraryMoveJournal::sourceOf (const juce::String& name) const
{
    return librarymovejournal_detail::find (sources, name);
}

platform::FileIdentity LibraryMoveJournal::createdOf (const juce::String& name) const
{
    return librarymovejournal_detail::find (created, name);
}

const LibraryMoveJournal::CopyRecord* LibraryMoveJournal::copyOf (const juce::String& name) const
{
    const auto found = copies.find (name);
    // The pointer refers into copies and is valid only until that map is next changed.
    return found != copies.end() ? &found->second : nullptr;
}

void LibraryMoveJournal::recordSources()
{
    // The path is built with "/" in the same way LibraryMoveJob's below() builds it, so a name is
    // taken as the file system names it.
    for (const auto& name : folders)
        sources[name] = platform::FileIdentity::of (juce::File (oldRoot.getFullPathName() + "/" + name));
}


bool LibraryMoveJournal::remove()
{
    const auto path = getFile().getFullPathName();
    // Because of the short-circuit, errno is read only when remove fails. A journal that is
    // already gone (ENOENT) counts as removed.
    return std::remove (path.toRawUTF8()) == 0 || errno == ENOENT;
}
