/*
 * Reads and writes the manifest of placed files. It holds roots keyed by kind and folder, each
 * with its recordedAt time, folders, file entries (path, size, modification time, hash) and
 * optional kept copies. walksBefore defines the one order used to sort, deduplicate, binary-search
 * and write entries. fromVar checks every field, fails at the first bad one with a reason, and
 * sorts each root so find works. writeJson writes the same shape as text by hand.
 */
#include "ownership/PlacedManifest.h"
#include "platform/PlainPath.h"

#include "platform/ContentHash.h"
#include "platform/JsonReader.h"

#include <algorithm>

namespace ownership
{
using namespace platform;

namespace placedmanifest_detail
{
constexpr juce::int64 maxSize = (juce::int64) 1 << 60;
constexpr juce::int64 maxSeconds = (juce::int64) 1 << 40;   // about 34,000 years either way

// Writes [seconds, nanos], the same pair timeFromVar reads.
juce::var timeToVar (const FileTime& t)
{
    juce::Array<juce::var> pair { juce::var (t.seconds), juce::var (t.nanos) };
    return pair;
}

bool timeFromVar (const juce::var& v, FileTime& t)
{
    const auto* pair = v.getArray();
    juce::int64 s = 0, ns = 0;
    // Needs exactly two integers: seconds within ±maxSeconds, nanos 0..999999999. t is unchanged
    // on failure.
    if (pair == nullptr || pair->size() != 2 || ! PlacedManifest::readInteger (pair->getReference (0), -maxSeconds, maxSeconds, s)
        || ! PlacedManifest::readInteger (pair->getReference (1), 0, 999999999, ns))
        return false;
    t = { s, (int) ns };
    return true;
}

void writeTime (juce::MemoryOutputStream& out, const FileTime& t)
{
    // Same shape as timeToVar, written straight as text.
    out << "[" << juce::String (t.seconds) << ", " << juce::String (t.nanos) << "]";
}

} // namespace placedmanifest_detail

bool PlacedManifest::readInteger (const juce::var& value, juce::int64 low, juce::int64 high, juce::int64& out)
{
    // out is written only when integerIn gives a value.
    const auto n = JsonReader::integerIn (value, low, high);
    if (! n)
        return false;
    out = *n;
    return true;
}

bool PlacedManifest::isRelativePath (const juce::String& path)
{
    // Rejects empty, absolute, slash-ended and NUL-holding paths. Then every element between
    // slashes must be non-empty and not "." or "..", so "a/../b" fails.
    if (path.isEmpty() || path.startsWithChar ('/') || path.endsWithChar ('/') || path.containsChar (0))
        return false;
    for (const auto& element : juce::StringArray::fromTokens (path, "/", {}))
        if (element.isEmpty() || element == "." || element == "..")
            return false;
    return true;
}

bool PlacedManifest::walksBefore (const juce::String& a, const juce::String& b)
{
    const auto* p = reinterpret_cast<const unsigned char*> (a.toRawUTF8());
    const auto* q = reinterpret_cast<const unsigned char*> (b.toRawUTF8());
    // Bytes compare as in strcmp, except that '/' ranks just above the end. So "a/b" walks before
    // "a-b" even though '-' is the lower byte, a folder's contents come right after it, and "a"
    // comes before "a/b". Equal strings give false, keeping the order strict.
    for (;; ++p, ++q)
    {
        // '/' ranks below every other byte, the end below '/'.
        const int x = *p == '/' ? 1 : (*p == 0 ? 0 : *p + 1);
        const int y = *q == '/' ? 1 : (*q == 0 ? 0 : *q + 1);
        if (x != y)
            return x < y;
        if (x == 0)
            return false;
    }
}

juce::var PlacedManifest::Entry::toVar() const
{
    // Five fields, in the order Entry::fromVar and writeJson use.
    juce::Array<juce::var> a { juce::var (path), juce::var (size), juce::var (modified.seconds), juce::var (modified.nanos),
                               juce::var (hash) };
    return a;
}

bool PlacedManifest::Entry::fromVar (const juce::var& value, Entry& out)
{
    using namespace placedmanifest_detail;
    const auto* a = value.getArray();
    juce::int64 size = 0, s = 0, ns = 0;
    // Types and ranges are checked first: size up to maxSize, seconds within ±maxSeconds, nanos
    // below one second.
    if (a == nullptr || a->size() != 5 || ! a->getReference (0).isString() || ! a->getReference (4).isString()
        || ! readInteger (a->getReference (1), 0, maxSize, size) || ! readInteger (a->getReference (2), -maxSeconds, maxSeconds, s)
        || ! readInteger (a->getReference (3), 0, 999999999, ns))
        return false;
    out.path = a->getReference (0).toString();
    out.hash = a->getReference (4).toString();
    out.size = size;
    out.modified = { s, (int) ns };
    // out is filled before the path and hash checks, so on false it may hold the rejected values.
    return isRelativePath (out.path) && ContentHash::isHashText (out.hash);
}

void PlacedManifest::sortUnique (juce::StringArray& paths)
{
    // Sorted, repeats are neighbours: one pass drops them (removeDuplicates
    // compares every pair).
    std::sort (paths.begin(), paths.end(), [] (const juce::String& a, const juce::String& b) { return walksBefore (a, b); });
    // std::unique keeps the first of each run of equal neighbours and returns the new end;
    // removeRange cuts the rest.
    const auto end = std::unique (paths.begin(), paths.end());
    paths.removeRange ((int) (end - paths.begin()), (int) (paths.end() - end));
}

void PlacedManifest::Root::sort()
{
    std::sort (files.begin(), files.end(), [] (const Entry& a, const Entry& b) { return walksBefore (a.path, b.path); });
    // Files with the same path collapse to one, so find sees a single entry per path.
    files.erase (std::unique (files.begin(), files.end(), [] (const Entry& a, const Entry& b) { return a.path == b.path; }),
                 files.end());
    sortUnique (folders);
}

const PlacedManifest::Entry* PlacedManifest::Root::find (const juce::String& path) const
{
    // Valid only after sort(), since lower_bound needs files in walksBefore order.
    const auto at = std::lower_bound (files.begin(), files.end(), path,
                                      [] (const Entry& e, const juce::String& p) { return walksBefore (e.path, p); });
    return at != files.end() && at->path == path ? &*at : nullptr;
}

PlacedManifest::Root* PlacedManifest::findRoot (const juce::String& kind, const juce::File& folder)
{
    // Linear search; a root matches only when kind and folder are both equal.
    for (auto& root : roots)
        if (root.kind == kind && root.folder == folder)
            return &root;
    return nullptr;
}

const PlacedManifest::Root* PlacedManifest::findRoot (const juce::String& kind, const juce::File& folder) const
{
    // The const form reuses the other through const_cast; nothing is changed through it.
    return const_cast<PlacedManifest*> (this)->findRoot (kind, folder);
}

PlacedManifest::Root& PlacedManifest::rootFor (const juce::String& kind, const juce::File& folder)
{
    if (auto* root = findRoot (kind, folder))
        return *root;
    // A new root starts with the kind and folder given and everything else at its default.
    roots.push_back ({});
    roots.back().kind = kind;
    roots.back().folder = folder;
    return roots.back();
}

size_t PlacedManifest::countFiles() const
{
    size_t n = 0;
    for (const auto& root : roots)
        n += root.files.size();
    return n;
}

void PlacedManifest::writeString (juce::MemoryOutputStream& out, const juce::String& text)
{
    out << '"';
    for (const auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        switch (c)
        {
            case '"': out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            default:
                if (c < 0x20)
                    out << "\\u00" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
                else
                    out.writeByte ((char) c);   // UTF-8 as it is
        }
    }
    out << '"';
}

juce::String PlacedManifest::toJson() const
{
    juce::MemoryOutputStream out;
    writeJson (out);
    return out.toUTF8();
}

void PlacedManifest::writeJson (juce::MemoryOutputStream& out) const
{
    using namespace placedmanifest_detail;
    // Lines end with CRLF and nest by two spaces; the format number comes first.
    out << "{\r\n  \"format\": " << formatNumber << ",\r\n  \"product\": ";
    writeString (out, product);
    out << ",\r\n  \"version\": ";
    writeString (out, version);
    out << ",\r\n  \"installedAt\": ";
    writeString (out, installedAt);
    // movedFrom, mountPoint and kept are written only when set, matching fromVar's treatment of
    // them as optional.
    if (movedFrom != juce::File())
    {
        out << ",\r\n  \"movedFrom\": ";
        writeString (out, movedFrom.getFullPathName());
    }
    out << ",\r\n  \"roots\": [";
    for (size_t r = 0; r < roots.size(); ++r)
    {
        // In walking order, without a copy of the root (it may list many files).
        const auto& root = roots[r];
        // Pointers are sorted and deduplicated instead, giving the order and uniqueness of
        // Root::sort while the root stays untouched, as writeJson is const.
        std::vector<const Entry*> files;
        files.reserve (root.files.size());
        for (const auto& e : root.files)
            files.push_back (&e);
        std::sort (files.begin(), files.end(), [] (const Entry* a, const Entry* b) { return walksBefore (a->path, b->path); });
        files.erase (std::unique (files.begin(), files.end(), [] (const Entry* a, const Entry* b) { return a->path == b->path; }),
                     files.end());
        // The folder list is copied so sortUnique can sort it while the root stays const.
        auto folders = root.folders;
        sortUnique (folders);
        out << (r == 0 ? "\r\n" : ",\r\n") << "    {\r\n      \"kind\": ";
        writeString (out, root.kind);
        out << ",\r\n      \"folder\": ";
        writeString (out, root.folder.getFullPathName());
        if (root.mountPoint != juce::File())
        {
            out << ",\r\n      \"mountPoint\": ";
            writeString (out, root.mountPoint.getFullPathName());
        }
        out << ",\r\n      \"recordedAt\": ";
        writeTime (out, root.recordedAt);
        out << ",\r\n      \"folders\": [";
        for (int i = 0; i < folders.size(); ++i)
        {
            out << (i == 0 ? "\r\n        " : ",\r\n        ");
            writeString (out, folders[i]);
        }
        // An empty list closes on the same line as "["; a filled one closes on its own line.
        out << (folders.isEmpty() ? "]" : "\r\n      ]") << ",\r\n      \"files\": [";
        for (size_t i = 0; i < files.size(); ++i)
        {
            const auto& e = *files[i];
            out << (i == 0 ? "\r\n        [" : ",\r\n        [");
            writeString (out, e.path);
            out << ", " << juce::String (e.size) << ", " << juce::String (e.modified.seconds) << ", "
                << juce::String (e.modified.nanos) << ", ";
            writeString (out, e.hash);
            out << "]";
        }
        out << (files.empty() ? "]" : "\r\n      ]");
        if (! root.kept.empty())
        {
            out << ",\r\n      \"kept\": [";
            for (size_t i = 0; i < root.kept.size(); ++i)
            {
                const auto& e = root.kept[i];
                out << (i == 0 ? "\r\n        [" : ",\r\n        [");
                writeString (out, e.path);
                // Kept copies carry four fields and no hash, the shape fromVar checks for.
                out << ", " << juce::String (e.size) << ", " << juce::String (e.modified.seconds) << ", "
                    << juce::String (e.modified.nanos) << "]";
            }
            out << "\r\n      ]";
        }
        out << "\r\n    }";
    }
    out << (roots.empty() ? "]" : "\r\n  ]") << "\r\n}";
}

bool PlacedManifest::fromVar (const juce::var& value, PlacedManifest& out, juce::String& why)
{
    using namespace placedmanifest_detail;
    // out is cleared first; on a false return it keeps what was read up to the bad item.
    out = {};
    juce::int64 format = 0;
    // Each failure sets why and yields false in one comma expression.
    if (value.getDynamicObject() == nullptr || value.isArray())
        return (why = "not a JSON object", false);
    // A missing or non-integer format, or one outside 1..1000000, reads as no format number. Any
    // number other than formatNumber is refused by name.
    if (! readInteger (value.getProperty ("format", {}), 1, 1000000, format))
        return (why = "no format number", false);
    if (format != formatNumber)
        return (why = "format " + juce::String (format) + " is not one this version reads", false);

    for (const auto* key : { "product", "version", "installedAt" })
        if (! value.getProperty (key, {}).isString())
            return (why = juce::String ("no \"") + key + "\"", false);
    out.product = value.getProperty ("product", {}).toString();
    out.version = value.getProperty ("version", {}).toString();
    out.installedAt = value.getProperty ("installedAt", {}).toString();

    // An absent movedFrom is accepted; a present one must be a string holding a plain absolute
    // path.
    if (const auto moved = value.getProperty ("movedFrom", {}); ! moved.isVoid())
    {
        if (! moved.isString() || ! platform::isPlainAbsolutePath (moved.toString()))
            return (why = "\"movedFrom\" is not a plain absolute path", false);
        out.movedFrom = juce::File (moved.toString());
    }

    const auto* roots = value.getProperty ("roots", {}).getArray();
    if (roots == nullptr)
        return (why = "no \"roots\" list", false);
    for (const auto& r : *roots)
    {
        Root root;
        const auto kind = r.getProperty ("kind", {});
        const auto folder = r.getProperty ("folder", {});
        // Each root needs an object with a non-empty string kind and a plain absolute folder; one
        // bad root fails the whole manifest.
        if (r.getDynamicObject() == nullptr || ! kind.isString() || kind.toString().isEmpty() || ! folder.isString()
            || ! platform::isPlainAbsolutePath (folder.toString()))
            return (why = "a root without a kind or a plain absolute folder", false);
        root.kind = kind.toString();
        root.folder = juce::File (folder.toString());
        if (const auto mount = r.getProperty ("mountPoint", {}); ! mount.isVoid())
        {
            if (! mount.isString() || ! platform::isPlainAbsolutePath (mount.toString()))
                return (why = "a root whose \"mountPoint\" is not a plain absolute path", false);
            root.mountPoint = juce::File (mount.toString());
        }
        // recordedAt is required, in the [seconds, nanos] pair form.
        if (! timeFromVar (r.getProperty ("recordedAt", {}), root.recordedAt))
            return (why = "a root without a readable \"recordedAt\"", false);

        const auto* folders = r.getProperty ("folders", {}).getArray();
        const auto* files = r.getProperty ("files", {}).getArray();
        if (folders == nullptr || files == nullptr)
            return (why = "a root without \"folders\" or \"files\"", false);
        for (const auto& f : *folders)
        {
            if (! f.isString() || ! isRelativePath (f.toString()))
                return (why = "a folder that is not a plain relative path", false);
            root.folders.add (f.toString());
        }
        root.files.reserve ((size_t) files->size());
        for (const auto& f : *files)
        {
            Entry entry;
            if (! Entry::fromVar (f, entry))
                return (why = "a file entry that cannot be read", false);
            root.files.push_back (std::move (entry));
        }
        if (const auto kept = r.getProperty ("kept", {}); ! kept.isVoid())
        {
            const auto* list = kept.getArray();
            if (list == nullptr)
                return (why = "a \"kept\" that is no list", false);
            for (const auto& k : *list)
            {
                const auto* a = k.getArray();
                juce::int64 size = 0, s = 0, ns = 0;
                // Kept entries are read with their hash left empty, since writeJson never writes
                // one.
                if (a == nullptr || a->size() != 4 || ! a->getReference (0).isString() || ! isRelativePath (a->getReference (0).toString())
                    || ! readInteger (a->getReference (1), 0, maxSize, size) || ! readInteger (a->getReference (2), -maxSeconds, maxSeconds, s)
                    || ! readInteger (a->getReference (3), 0, 999999999, ns))
                    return (why = "a kept copy that cannot be read", false);
                root.kept.push_back ({ a->getReference (0).toString(), size, { s, (int) ns }, {} });
            }
        }
        // Sorting here makes Root::find valid on anything fromVar returns.
        root.sort();
        out.roots.push_back (std::move (root));
    }
    return true;
}

bool PlacedManifest::readFile (const juce::File& file, PlacedManifest& out, juce::String& why, bool& missing)
{
    const auto read = JsonReader::readFile (file, maxFileBytes);
    // missing is set from the reader's status before anything else, so callers can tell a missing
    // file from a bad one.
    missing = read.status == JsonReader::Status::missing;
    if (! read.ok())
    {
        // A read failure clears out and takes the reader's reason; a parse failure reports
        // fromVar's.
        why = read.reason;
        out = {};
        return false;
    }
    return fromVar (read.value, out, why);
}

} // namespace ownership
