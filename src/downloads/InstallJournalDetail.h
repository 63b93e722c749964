#pragma once

// Shared by the install journal's files (placing, recovery, uninstall); not
// for use elsewhere.

#include "platform/FaultInjection.h"
#include "platform/FileOps.h"

#include <juce_core/juce_core.h>

namespace installjournal_detail
{
inline constexpr const char* filePrefix = "install_journal_";
inline constexpr const char* oldPrefix = ".quorvelle-old-";
inline constexpr const char* newPrefix = ".quorvelle-new-";
inline constexpr const char* logCategory = "install";
inline constexpr const char* uninstallAction = "uninstall";

inline bool isSafeId (const juce::String& id)
{
    return id.isNotEmpty() && id != "." && id != ".."
           && id.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-");
}

inline bool exists (const juce::File& path)
{
    return path != juce::File() && platform::FileOps::existsWithoutFollowing (path);
}

/** A path the journal may name: absolute, written out in full. */
inline bool isUsablePath (const juce::String& text)
{
    if (text.isEmpty() || text.startsWithChar ('~') || ! juce::File::isAbsolutePath (text))
        return false;
    juce::StringArray elements;
    elements.addTokens (text, "/", {});
    return ! elements.contains (".") && ! elements.contains ("..");
}

/** An aside or staging path must be a hidden sibling of its target made by
    this class: a damaged journal must never name anything else to delete. */
inline bool isHiddenSiblingText (const juce::String& text, const juce::File& target, const char* prefix)
{
    if (text.isEmpty())
        return true;
    if (! isUsablePath (text))
        return false;
    const juce::File file (text);
    return file.getParentDirectory() == target.getParentDirectory() && file.getFileName().startsWith (prefix);
}

inline void step (const char* what)
{
    platform::FaultInjection::step (what);
}
} // namespace installjournal_detail
