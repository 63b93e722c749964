/*
 * Reads and writes the install journal of an InstallPlan, and answers what the installer asks of a
 * loaded plan. writeJson emits a fixed layout with CRLF breaks and one compact array per entry.
 * fromVar checks every field against that same layout, so the two must change together, and
 * formatNumber must rise whenever the layout does. Per root, wholeOfFiles, wholeOfFolders and
 * membersOfWholes tie each path to the top-level item, renamed whole, that holds it. The name
 * helpers and makeTag build the set-aside and staging names from the plan's tag and an index, and
 * manifest turns the plan into the new version's PlacedManifest, merging in kept old entries.
 */
#include "downloads/InstallPlan.h"

#include "ownership/RootPresence.h"
#include "platform/PlainPath.h"
#include "platform/ContentHash.h"

#include <map>

namespace installplan_detail
{
using ownership::PlacedManifest;

// Indexed by (int) Old, so its order must follow the enum: none, hubs, notHubs, legacy, others.
// These are also the words fromVar accepts as an "old" entry's kind.
const char* const oldNames[] = { "none", "hub", "user", "legacy", "other" };

// One entry as a five-element array [path, size, seconds, nanos, hash], in the order
// Entry::fromVar reads back.
void writeEntry (juce::MemoryOutputStream& out, const InstallPlan::Entry& e)
{
    out << "[";
    PlacedManifest::writeString (out, e.path);
    out << ", " << juce::String (e.size) << ", " << juce::String (e.modified.seconds) << ", " << juce::String (e.modified.nanos)
        << ", ";
    PlacedManifest::writeString (out, e.hash);
    out << "]";
}

// A time as [seconds, nanos], the exact two-element form readTime requires.
void writeTime (juce::MemoryOutputStream& out, const platform::FileTime& t)
{
    out << "[" << juce::String (t.seconds) << ", " << juce::String (t.nanos) << "]";
}

// All strings on one line, unlike writeList, which breaks before each item.
void writeStrings (juce::MemoryOutputStream& out, const juce::StringArray& list)
{
    out << "[";
    for (int i = 0; i < list.size(); ++i)
    {
        out << (i == 0 ? "" : ", ");
        PlacedManifest::writeString (out, list[i]);
    }
    out << "]";
}

// Puts each item on its own line, indented to sit inside a root's object; an empty list comes out
// as "[]" with no break.
template <typename Item, typename Write>
void writeList (juce::MemoryOutputStream& out, const std::vector<Item>& list, Write write)
{
    out << "[";
    for (size_t i = 0; i < list.size(); ++i)
    {
        out << (i == 0 ? "\r\n        " : ",\r\n        ");
        write (list[i]);
    }
    out << "]";
}

// Accepts only an array of exactly two integers: seconds within plus or minus 2^40, and nanos from
// 0 to 999999999. Any other shape returns false and leaves t as it was.
bool readTime (const juce::var& v, platform::FileTime& t)
{
    const auto* pair = v.getArray();
    juce::int64 s = 0, ns = 0;
    if (pair == nullptr || pair->size() != 2
        || ! PlacedManifest::readInteger (pair->getReference (0), -((juce::int64) 1 << 40), (juce::int64) 1 << 40, s)
        || ! PlacedManifest::readInteger (pair->getReference (1), 0, 999999999, ns))
        return false;
    t = { s, (int) ns };
    return true;
}

// Appends to out without clearing it, and stops at the first item that is not a string. With
// relative set, every item must also pass isRelativePath, as the folder lists inside a root must.
bool readStrings (const juce::var& v, juce::StringArray& out, bool relative)
{
    const auto* list = v.getArray();
    if (list == nullptr)
        return false;
    for (const auto& item : *list)
    {
        if (! item.isString() || (relative && ! PlacedManifest::isRelativePath (item.toString())))
            return false;
        out.add (item.toString());
    }
    return true;
}

// Reserves room for the whole list, then hands each item to Entry::fromVar; a single unreadable
// entry fails the whole list.
bool readEntries (const juce::var& v, std::vector<InstallPlan::Entry>& out)
{
    const auto* list = v.getArray();
    if (list == nullptr)
        return false;
    out.reserve ((size_t) list->size());
    for (const auto& item : *list)
    {
        InstallPlan::Entry e;
        if (! InstallPlan::Entry::fromVar (item, e))
            return false;
        out.push_back (std::move (e));
    }
    return true;
}

// The tag becomes part of hidden names in the user's folders, so only 4 to 32 lowercase hex digits
// pass; the 12 digits makeTag makes lie in that range.
bool isSafeTag (const juce::String& tag)
{
    return tag.length() >= 4 && tag.length() <= 32 && tag.containsOnly ("0123456789abcdef");
}
} // namespace installplan_detail

namespace installplan_detail
{
/** A whole item is a direct child of its root: the path's first element names it. */
template <typename Paths, typename PathOf>
std::vector<int> wholesHolding (const std::vector<InstallPlan::Whole>& wholes, const Paths& paths, PathOf pathOf)
{
    std::map<juce::String, int> byName;
    for (size_t k = 0; k < wholes.size(); ++k)
        byName.emplace (wholes[k].path, (int) k);   // the first of a name, as a search from the start finds
    std::vector<int> result;
    result.reserve ((size_t) paths.size());
    for (const auto& item : paths)
    {
        // The path's first element names the top-level item: "Foo.vst3/Contents/Info.plist" looks
        // up "Foo.vst3". A path with no slash looks up itself, so a whole file matches its own
        // entry. Not found gives -1, meaning placed file by file.
        const auto at = byName.empty() ? byName.end() : byName.find (pathOf (item).upToFirstOccurrenceOf ("/", false, false));
        result.push_back (at == byName.end() ? -1 : at->second);
    }
    return result;
}
} // namespace installplan_detail

std::vector<int> InstallPlan::Root::wholeOfFiles() const
{
    return installplan_detail::wholesHolding (wholes, files, [] (const File& f) -> const juce::String& { return f.entry.path; });
}

// Inverts the two lookups: members.files[k] lists the indices of the files inside whole k, in
// rising order because n is walked upward. Both outer lists get one slot per whole, even for a
// whole that holds nothing. With no wholes the lookups are skipped, since every answer would be
// -1.
InstallPlan::Root::Members InstallPlan::Root::membersOfWholes() const
{
    Members members;
    members.files.resize (wholes.size());
    members.folders.resize (wholes.size());
    if (wholes.empty())
        return members;
    const auto ofFiles = wholeOfFiles();
    for (size_t n = 0; n < ofFiles.size(); ++n)
        if (ofFiles[n] >= 0)
            members.files[(size_t) ofFiles[n]].push_back (n);
    const auto ofFolders = wholeOfFolders();
    for (size_t i = 0; i < ofFolders.size(); ++i)
        if (ofFolders[i] >= 0)
            members.folders[(size_t) ofFolders[i]].push_back (i);
    return members;
}

// An empty resolved marks a journal written before roots were pinned down, or a folder that was
// absent when pinDown ran. Such a root is opened as the user's chosen folder; otherwise the
// resolved path is opened as the root.
bool InstallPlan::Root::open (platform::FolderCursor& cursor) const
{
    if (resolved == juce::File())
        return cursor.openChosenRoot (folder);
    return cursor.openRoot (resolved);
}

void InstallPlan::Root::pinDown()
{
    const auto presence = ownership::RootPresence::of (folder);
    if (! presence.isPresent())
        return;   // the place stays as the folder names it; its absence is met where it is used
    // resolved and mountPoint are set together, so from then on a pinned root is acted on, and
    // waited for, at the place found now.
    resolved = presence.resolved;
    mountPoint = ownership::RootPresence::mountPointToRemember (resolved);
}

std::vector<int> InstallPlan::Root::wholeOfFolders() const
{
    return installplan_detail::wholesHolding (wholes, folders, [] (const juce::String& f) -> const juce::String& { return f; });
}

// The four builders differ only in prefix and the "-w" mark. With tag t, asideName (t, 3) is
// oldPrefix + t + "-3" and wholeAsideName (t, 3) is oldPrefix + t + "-w3", so file 3 and whole
// item 3 of one root never share a hidden name.
juce::String InstallPlan::asideName (const juce::String& t, size_t n) { return oldPrefix + t + "-" + juce::String ((juce::int64) n); }
juce::String InstallPlan::stagingName (const juce::String& t, size_t n) { return newPrefix + t + "-" + juce::String ((juce::int64) n); }
juce::String InstallPlan::wholeAsideName (const juce::String& t, size_t k) { return oldPrefix + t + "-w" + juce::String ((juce::int64) k); }
juce::String InstallPlan::wholeStagingName (const juce::String& t, size_t k) { return newPrefix + t + "-w" + juce::String ((juce::int64) k); }

juce::String InstallPlan::makeTag()
{
    juce::Random random;   // one of its own: installs of several groups may run at once
    // Padding to 16 digits before taking the first 12 keeps the length fixed however small the
    // number: 0x1f becomes "000000000000001f", giving the tag "000000000000". Lowercasing matches
    // the digits isSafeTag accepts.
    return juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16).substring (0, 12).toLowerCase();
}

ownership::RootPresence::Result InstallPlan::firstMissingRoot() const
{
    // Only where it places: a folder it merely leaves (the old version's,
    // on a drive that is gone) holds nothing it must wait for.
    for (const auto& root : roots)
        if (! root.files.empty() || ! root.wholes.empty())
            if (auto presence = ownership::RootPresence::of (root.actingFolder(), root.mountPoint); presence.isMissing())
                return presence;
    // Reached when no placing root is missing: the result is marked present and nothing else is
    // filled in.
    ownership::RootPresence::Result present;
    present.state = ownership::RootPresence::State::present;
    return present;
}

// Counts only the new files to place; kept and dropped entries are not included.
size_t InstallPlan::countFiles() const
{
    size_t n = 0;
    for (const auto& root : roots)
        n += root.files.size();
    return n;
}

ownership::PlacedManifest InstallPlan::manifest() const
{
    ownership::PlacedManifest m;
    m.product = product;
    m.version = version;
    m.installedAt = installedAt;
    for (const auto& root : roots)
    {
        // A root that only drops things, such as one added to carry the old version's leftovers,
        // has nothing for the new manifest and gets no root there.
        if (root.files.empty() && root.keep.empty() && root.folders.isEmpty())
            continue;
        // Passes the user's folder, not the resolved one, so the manifest names each root as it
        // was chosen.
        auto& r = m.rootFor (InstallFolders::kindName (root.kind), root.folder);
        r.recordedAt = root.recordedAt;
        r.mountPoint = root.mountPoint;
        r.folders.addArray (root.folders);
        for (const auto& f : root.files)
            r.files.push_back (f.entry);
        if (! root.keep.empty())
        {
            // Old entries kept by a patch were timed earlier: the earlier
            // time holds for all (it only makes the match read more often).
            if (root.oldRecordedAt.nanosUntil (r.recordedAt) > 0)
                r.recordedAt = root.oldRecordedAt;
            for (const auto& e : root.keep)
                r.files.push_back (e);
        }
        // Sorted after the kept entries are appended, so new and kept entries share one order.
        r.sort();
    }
    return m;
}

juce::String InstallPlan::toJson() const
{
    juce::MemoryOutputStream out;
    writeJson (out);
    return out.toUTF8();
}

void InstallPlan::writeJson (juce::MemoryOutputStream& out) const
{
    using namespace installplan_detail;
    using ownership::PlacedManifest;
    // Phase is written as "placing" until placed is set. fromVar reads back only this exact form,
    // with this formatNumber.
    out << "{\r\n  \"format\": " << formatNumber << ",\r\n  \"action\": \"install\",\r\n  \"product\": ";
    PlacedManifest::writeString (out, product);
    out << ",\r\n  \"version\": ";
    PlacedManifest::writeString (out, version);
    out << ",\r\n  \"installedAt\": ";
    PlacedManifest::writeString (out, installedAt);
    out << ",\r\n  \"tag\": ";
    PlacedManifest::writeString (out, tag);
    out << ",\r\n  \"phase\": " << (placed ? "\"placed\"" : "\"placing\"");
    // The Hub's folders are the one part written through juce::JSON rather than by hand;
    // InstallFolders::fromVar reads them back.
    out << ",\r\n  \"folders\": " << juce::JSON::toString (folders.toVar(), true);
    out << ",\r\n  \"record\": ";
    writeStrings (out, recordPaths);
    out << ",\r\n  \"recordRemoved\": ";
    writeStrings (out, recordRemoved);
    out << ",\r\n  \"gainers\": ";
    writeStrings (out, gainers);
    out << ",\r\n  \"roots\": [";
    for (size_t r = 0; r < roots.size(); ++r)
    {
        const auto& root = roots[r];
        out << (r == 0 ? "\r\n    {" : ",\r\n    {") << "\r\n      \"kind\": \"" << InstallFolders::kindName (root.kind)
            << "\",\r\n      \"folder\": ";
        PlacedManifest::writeString (out, root.folder.getFullPathName());
        // resolved and mountPoint are written only when set, and fromVar leaves a missing key
        // empty.
        if (root.resolved != juce::File())
        {
            out << ",\r\n      \"resolved\": ";
            PlacedManifest::writeString (out, root.resolved.getFullPathName());
        }
        if (root.mountPoint != juce::File())
        {
            out << ",\r\n      \"mountPoint\": ";
            PlacedManifest::writeString (out, root.mountPoint.getFullPathName());
        }
        out << ",\r\n      \"recordedAt\": ";
        writeTime (out, root.recordedAt);
        out << ",\r\n      \"oldRecordedAt\": ";
        writeTime (out, root.oldRecordedAt);
        out << ",\r\n      \"files\": ";
        writeList (out, root.files, [&] (const File& f) { writeEntry (out, f.entry); });
        out << ",\r\n      \"old\": [";
        bool first = true;
        // The old list is sparse: only files with something in their way appear, each as [n, kind]
        // with n the file's index. A hub entry adds the old entry (3 items); an other entry adds
        // the entry and its owner (4 items). fromVar rejects any other length for a kind.
        for (size_t n = 0; n < root.files.size(); ++n)
        {
            const auto& f = root.files[n];
            if (f.old == Old::none)
                continue;
            out << (first ? "\r\n        [" : ",\r\n        [") << juce::String ((juce::int64) n) << ", \""
                << oldNames[(int) f.old] << "\"";
            if (f.old == Old::hubs || f.old == Old::others)
            {
                out << ", ";
                writeEntry (out, f.oldEntry);
            }
            if (f.old == Old::others)
            {
                out << ", ";
                PlacedManifest::writeString (out, f.oldOwner);
            }
            out << "]";
            first = false;
        }
        out << "],\r\n      \"wholes\": ";
        writeList (out, root.wholes, [&] (const Whole& w)
        {
            out << "[";
            PlacedManifest::writeString (out, w.path);
            // A whole item as [path, isFolder, hadOther], the three-element form fromVar requires.
            out << ", " << (w.isFolder ? "true" : "false") << ", " << (w.hadOther ? "true" : "false") << "]";
        });
        out << ",\r\n      \"create\": ";
        writeStrings (out, root.create);
        out << ",\r\n      \"folders\": ";
        writeStrings (out, root.folders);
        out << ",\r\n      \"keep\": ";
        writeList (out, root.keep, [&] (const Entry& e) { writeEntry (out, e); });
        out << ",\r\n      \"drops\": ";
        writeList (out, root.drops, [&] (const Entry& e) { writeEntry (out, e); });
        out << ",\r\n      \"dropFolders\": ";
        writeStrings (out, root.dropFolders);
        out << "\r\n    }";
    }
    out << "]\r\n}";
}

bool InstallPlan::fromVar (const juce::var& value, InstallPlan& out, juce::String& why)
{
    using namespace installplan_detail;
    using ownership::PlacedManifest;
    // out is cleared first, so nothing of an earlier plan stays in it. Every failure returns false
    // with a short reason in why.
    out = {};
    const auto fail = [&why] (const juce::String& text) { why = text; return false; };

    juce::int64 format = 0;
    if (value.getDynamicObject() == nullptr || value.isArray())
        return fail ("not a JSON object");
    // The format must be an integer equal to formatNumber; a journal of any other form is refused
    // whole rather than read in part.
    if (! PlacedManifest::readInteger (value.getProperty ("format", {}), 1, 1000000, format) || format != formatNumber)
        return fail ("not an install journal of this version's form");
    if (value.getProperty ("action", {}).toString() != "install")
        return fail ("not an install");
    // All five keys must be strings before any of them is read.
    for (const auto* key : { "product", "version", "installedAt", "tag", "phase" })
        if (! value.getProperty (key, {}).isString())
            return fail (juce::String ("no \"") + key + "\"");
    out.product = value.getProperty ("product", {}).toString();
    out.version = value.getProperty ("version", {}).toString();
    out.installedAt = value.getProperty ("installedAt", {}).toString();
    out.tag = value.getProperty ("tag", {}).toString();
    const auto phase = value.getProperty ("phase", {}).toString();
    if (phase != "placing" && phase != "placed")
        return fail ("an unknown phase");
    out.placed = phase == "placed";
    // The tag is checked because it ends up in hidden file names; an empty install time is refused
    // as well.
    if (! isSafeTag (out.tag) || out.installedAt.isEmpty())
        return fail ("no usable tag or time");
    if (! InstallFolders::fromVar (value.getProperty ("folders", {}), out.folders))
        return fail ("no \"folders\"");
    if (! readStrings (value.getProperty ("record", {}), out.recordPaths, false)
        || ! readStrings (value.getProperty ("recordRemoved", {}), out.recordRemoved, false)
        || ! readStrings (value.getProperty ("gainers", {}), out.gainers, false))
        return fail ("no readable record lists");
    // Only the record's own paths must be plain absolute paths; recordRemoved and gainers are
    // accepted as any strings.
    for (const auto& path : out.recordPaths)
        if (! platform::isPlainAbsolutePath (path))
            return fail ("a recorded path that is not a plain absolute path");

    const auto* roots = value.getProperty ("roots", {}).getArray();
    if (roots == nullptr)
        return fail ("no \"roots\"");
    for (const auto& r : *roots)
    {
        Root root;
        const auto folder = r.getProperty ("folder", {}).toString();
        if (r.getDynamicObject() == nullptr || ! InstallFolders::kindFrom (r.getProperty ("kind", {}).toString(), root.kind)
            || ! platform::isPlainAbsolutePath (folder))
            return fail ("a root without a kind or a plain absolute folder");
        root.folder = juce::File (folder);
        // resolved and mountPoint may be missing, as in journals of earlier versions. When
        // present, each must be a string holding a plain absolute path.
        for (auto [key, member] : { std::pair<const char*, juce::File*> { "resolved", &root.resolved }, { "mountPoint", &root.mountPoint } })
        {
            if (! r.getDynamicObject()->hasProperty (key))
                continue;
            const auto text = r.getProperty (key, {});
            if (! text.isString() || ! platform::isPlainAbsolutePath (text.toString()))
                return fail (juce::String ("a root whose \"") + key + "\" is not a plain absolute path");
            *member = juce::File (text.toString());
        }
        std::vector<Entry> files;
        // Every member listed here is required. The folder lists must hold relative paths, and
        // each entry is checked by Entry::fromVar.
        if (! readTime (r.getProperty ("recordedAt", {}), root.recordedAt)
            || ! readTime (r.getProperty ("oldRecordedAt", {}), root.oldRecordedAt)
            || ! readEntries (r.getProperty ("files", {}), files) || ! readEntries (r.getProperty ("keep", {}), root.keep)
            || ! readEntries (r.getProperty ("drops", {}), root.drops)
            || ! readStrings (r.getProperty ("create", {}), root.create, true)
            || ! readStrings (r.getProperty ("folders", {}), root.folders, true)
            || ! readStrings (r.getProperty ("dropFolders", {}), root.dropFolders, true))
            return fail ("a root that cannot be read");
        // Files start as Old::none; the sparse "old" list below fills in what stood in their way.
        for (auto& e : files)
            root.files.push_back ({ std::move (e), Old::none, {} });

        const auto* old = r.getProperty ("old", {}).getArray();
        if (old == nullptr)
            return fail ("a root without \"old\"");
        for (const auto& o : *old)
        {
            const auto* a = o.getArray();
            juce::int64 n = 0;
            // n must name an existing file: with three files, [1, "user"] marks file 1 notHubs,
            // while [3, "user"] fails the journal. A later entry for the same n overwrites an
            // earlier one.
            if (a == nullptr || a->size() < 2
                || ! PlacedManifest::readInteger (a->getReference (0), 0, (juce::int64) root.files.size() - 1, n))
                return fail ("an old entry that cannot be read");
            auto& file = root.files[(size_t) n];
            const auto kind = a->getReference (1).toString();
            // Besides the right length, hub and other need an old entry whose path is the file's
            // own, and other also needs a non-empty owner.
            if (kind == "hub" && a->size() == 3 && Entry::fromVar (a->getReference (2), file.oldEntry)
                && file.oldEntry.path == file.entry.path)
                file.old = Old::hubs;
            else if (kind == "user" && a->size() == 2)
                file.old = Old::notHubs;
            else if (kind == "legacy" && a->size() == 2)
                file.old = Old::legacy;
            else if (kind == "other" && a->size() == 4 && Entry::fromVar (a->getReference (2), file.oldEntry)
                     && file.oldEntry.path == file.entry.path && a->getReference (3).isString()
                     && a->getReference (3).toString().isNotEmpty())
            {
                file.old = Old::others;
                file.oldOwner = a->getReference (3).toString();
            }
            else
                return fail ("an old entry that cannot be read");
        }

        const auto* wholes = r.getProperty ("wholes", {}).getArray();
        if (wholes == nullptr)
            return fail ("a root without \"wholes\"");
        for (const auto& w : *wholes)
        {
            const auto* a = w.getArray();
            if (a == nullptr || a->size() != 3 || ! a->getReference (0).isString() || ! a->getReference (1).isBool()
                || ! a->getReference (2).isBool())
                return fail ("a whole item that cannot be read");
            Whole whole { a->getReference (0).toString(), (bool) a->getReference (1), (bool) a->getReference (2) };
            // A whole item must be a direct child of its root: relative, with no slash at all.
            if (! PlacedManifest::isRelativePath (whole.path) || whole.path.containsChar ('/'))
                return fail ("a whole item that is not a child of its folder");
            root.wholes.push_back (whole);
        }
        out.roots.push_back (std::move (root));
    }
    return true;
}
