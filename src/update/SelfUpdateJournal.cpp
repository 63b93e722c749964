/*
 * Saves and loads the self-update journal as JSON. write turns the phase, install folder, file
 * entries and any made folders into one object and replaces the file as a whole. read returns none
 * only for a missing file, damaged with a reason for anything unreadable or out of shape, and ok
 * after every field has passed its checks. The caller's journal is assigned only at the end, so a
 * damaged read leaves it unchanged. Paths in both lists must be plain relative ones, each listed
 * once.
 */
#include "update/SelfUpdateJournal.h"

#include "platform/ContentHash.h"
#include "platform/FileOps.h"
#include "platform/JsonReader.h"
#include "services/DamagedFile.h"

#include <set>

namespace selfupdatejournal_detail
{
// 1 named files by device and inode; 2 hashed with BLAKE2b, which this build no
// longer computes: such a journal cannot be judged, so it is kept as .bad and
// the files are told by their signatures instead.
constexpr int formatVersion = 3;

// Anything other than staging is written as "swapping", the second of the two names read accepts.
const char* phaseName (SelfUpdateJournal::Phase phase)
{
    return phase == SelfUpdateJournal::Phase::staging ? "staging" : "swapping";
}

bool isHash (const juce::String& text)
{
    return platform::ContentHash::isHashText (text);
}
} // namespace selfupdatejournal_detail


bool SelfUpdateJournal::isPlainRelativePath (const juce::String& path)
{
    // Absolute paths, backslashes and NUL characters are refused before splitting; "a/b" passes,
    // while "/a" and "a\b" fail.
    if (path.isEmpty() || path.startsWithChar ('/') || path.containsChar ('\\') || path.containsChar (0))
        return false;
    juce::StringArray elements;
    elements.addTokens (path, "/", {});
    // A "." or ".." element anywhere fails, so "a/../b" and "./a" are refused.
    for (const auto& e : elements)
        if (e.isEmpty() || e == "." || e == "..")
            return false;
    return true;
}

const SelfUpdateJournal::Entry* SelfUpdateJournal::find (const juce::String& path) const
{
    // A linear scan returning the first match; in a journal produced by read, paths are unique.
    for (const auto& e : entries)
        if (e.path == path)
            return &e;
    return nullptr;
}

bool SelfUpdateJournal::write (const juce::File& file, juce::String& reason) const
{
    // The object is handed to a var below, which holds the reference from then on.
    auto* root = new juce::DynamicObject();
    root->setProperty ("format", selfupdatejournal_detail::formatVersion);
    root->setProperty ("phase", selfupdatejournal_detail::phaseName (phase));
    root->setProperty ("installFolder", installFolder);

    juce::Array<juce::var> list;
    for (const auto& e : entries)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty ("path", e.path);
        item->setProperty ("placed", e.placed);
        item->setProperty ("previous", e.previous);
        list.add (juce::var (item));
    }
    root->setProperty ("files", list);
    // The list is written only when it has entries, and read treats its absence as an empty list.
    if (! madeFolders.isEmpty())
    {
        juce::Array<juce::var> folders;
        for (const auto& folder : madeFolders)
            folders.add (folder);
        root->setProperty ("madeFolders", folders);
    }

    const auto result = platform::FileOps::replaceFileAtomically (file, juce::JSON::toString (juce::var (root)));
    // The replace's error text becomes the caller's reason.
    if (! result)
        reason = result.error;
    return result.ok;
}

using selfupdatejournal_detail::isHash;

SelfUpdateJournal::ReadResult SelfUpdateJournal::read (const juce::File& file, SelfUpdateJournal& journal,
                                                       juce::String& reason)
{
    const auto parsed = platform::JsonReader::readFile (file, 1 << 20);
    // A missing file means no update is under way and is not an error; every other read or parse
    // failure is damaged.
    if (parsed.status == platform::JsonReader::Status::missing)
        return ReadResult::none;
    if (! parsed.ok())
    {
        reason = DamagedFile::describe (parsed);
        return ReadResult::damaged;
    }

    auto damaged = [&reason] (const juce::String& why) { reason = why; return ReadResult::damaged; };
    const auto& v = parsed.value;
    // A value that is not an object, or any other format number such as 2, is damaged.
    if (! v.isObject() || platform::JsonReader::intIn (v.getProperty ("format", {})) != selfupdatejournal_detail::formatVersion)
        return damaged ("not a journal of this format");

    // Fields go into a local journal so that a failure partway leaves the caller's journal as it
    // was.
    SelfUpdateJournal j;
    const auto phase = v.getProperty ("phase", {}).toString();
    if (phase == "staging")
        j.phase = Phase::staging;
    else if (phase == "swapping")
        j.phase = Phase::swapping;
    else
        return damaged ("unknown phase");

    j.installFolder = v.getProperty ("installFolder", {}).toString();
    // An empty or relative install folder is refused.
    if (! juce::File::isAbsolutePath (j.installFolder))
        return damaged ("no install folder");

    const auto* files = v.getProperty ("files", {}).getArray();
    if (files == nullptr)
        return damaged ("no file list");
    // Each path once, told in time linear in the journal's size.
    std::set<juce::String> paths;
    for (const auto& item : *files)
    {
        Entry e;
        e.path = item.getProperty ("path", {}).toString();
        e.placed = item.getProperty ("placed", {}).toString();
        e.previous = item.getProperty ("previous", {}).toString();
        // placed must be a hash; previous may be empty, for a file that had nothing before it. A
        // second entry for the same path fails the set insert and damages the journal.
        if (! isPlainRelativePath (e.path) || ! isHash (e.placed) || ! (e.previous.isEmpty() || isHash (e.previous))
            || ! paths.insert (e.path).second)
            return damaged ("a file entry is not usable");
        j.entries.push_back (e);
    }
    // An empty file list is damaged as well.
    if (j.entries.empty())
        return damaged ("no files");

    // Older journals have none.
    const auto madeFolders = v.getProperty ("madeFolders", {});
    // An absent list is accepted; a present one must be an array of distinct plain relative path
    // strings, or the journal is damaged.
    if (! madeFolders.isVoid())
    {
        const auto* folders = madeFolders.getArray();
        if (folders == nullptr)
            return damaged ("the list of folders made is not usable");
        std::set<juce::String> seen;
        for (const auto& item : *folders)
        {
            const auto folder = item.toString();
            if (! item.isString() || ! isPlainRelativePath (folder) || ! seen.insert (folder).second)
                return damaged ("the list of folders made is not usable");
            j.madeFolders.add (folder);
        }
    }

    journal = std::move (j);
    return ReadResult::ok;
}
