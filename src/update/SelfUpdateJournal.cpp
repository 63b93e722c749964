#include "update/SelfUpdateJournal.h"

#include "platform/FileOps.h"
#include "platform/JsonReader.h"
#include "services/DamagedFile.h"

namespace selfupdatejournal_detail
{
constexpr int formatVersion = 1;

const char* phaseName (SelfUpdateJournal::Phase phase)
{
    return phase == SelfUpdateJournal::Phase::staging ? "staging" : "swapping";
}
} // namespace selfupdatejournal_detail


bool SelfUpdateJournal::isPlainRelativePath (const juce::String& path)
{
    if (path.isEmpty() || path.startsWithChar ('/') || path.containsChar ('\\') || path.containsChar (0))
        return false;
    juce::StringArray elements;
    elements.addTokens (path, "/", {});
    for (const auto& e : elements)
        if (e.isEmpty() || e == "." || e == "..")
            return false;
    return true;
}

bool SelfUpdateJournal::write (const juce::File& file, juce::String& reason) const
{
    auto* root = new juce::DynamicObject();
    root->setProperty ("format", selfupdatejournal_detail::formatVersion);
    root->setProperty ("phase", selfupdatejournal_detail::phaseName (phase));
    root->setProperty ("installFolder", installFolder);
    root->setProperty ("build", build.toString());
    root->setProperty ("aside", aside.toString());

    juce::Array<juce::var> list;
    for (const auto& e : entries)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty ("path", e.path);
        item->setProperty ("placed", e.placed.toString());
        item->setProperty ("previous", e.previous.toString());
        item->setProperty ("kept", e.kept.toString());
        list.add (juce::var (item));
    }
    root->setProperty ("files", list);

    const auto result = platform::FileOps::replaceFileAtomically (file, juce::JSON::toString (juce::var (root)));
    if (! result)
        reason = result.error;
    return result.ok;
}

SelfUpdateJournal::ReadResult SelfUpdateJournal::read (const juce::File& file, SelfUpdateJournal& journal,
                                                       juce::String& reason)
{
    const auto parsed = platform::JsonReader::readFile (file, 1 << 20);
    if (parsed.status == platform::JsonReader::Status::missing)
        return ReadResult::none;
    if (! parsed.ok())
    {
        reason = DamagedFile::describe (parsed);
        return ReadResult::damaged;
    }

    auto damaged = [&reason] (const juce::String& why) { reason = why; return ReadResult::damaged; };
    const auto& v = parsed.value;
    if (! v.isObject() || (int) v.getProperty ("format", 0) != selfupdatejournal_detail::formatVersion)
        return damaged ("not a journal of this format");

    SelfUpdateJournal j;
    const auto phase = v.getProperty ("phase", {}).toString();
    if (phase == "staging")
        j.phase = Phase::staging;
    else if (phase == "swapping")
        j.phase = Phase::swapping;
    else
        return damaged ("unknown phase");

    j.installFolder = v.getProperty ("installFolder", {}).toString();
    j.build = platform::FileIdentity::fromString (v.getProperty ("build", {}).toString());
    j.aside = platform::FileIdentity::fromString (v.getProperty ("aside", {}).toString());
    if (! juce::File::isAbsolutePath (j.installFolder) || ! j.build.isKnown() || ! j.aside.isKnown())
        return damaged ("folders missing");

    const auto* files = v.getProperty ("files", {}).getArray();
    if (files == nullptr)
        return damaged ("no file list");
    for (const auto& item : *files)
    {
        Entry e;
        e.path = item.getProperty ("path", {}).toString();
        e.placed = platform::FileIdentity::fromString (item.getProperty ("placed", {}).toString());
        e.previous = platform::FileIdentity::fromString (item.getProperty ("previous", {}).toString());
        e.kept = platform::FileIdentity::fromString (item.getProperty ("kept", {}).toString());
        if (! isPlainRelativePath (e.path) || ! e.placed.isKnown() || e.previous.isKnown() != e.kept.isKnown())
            return damaged ("a file entry is not usable");
        j.entries.push_back (e);
    }
    if (j.phase == Phase::swapping && j.entries.empty())
        return damaged ("no files to swap");

    journal = std::move (j);
    return ReadResult::ok;
}
