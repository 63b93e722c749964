#pragma once

#include "downloads/InstalledRecord.h"
#include "platform/KnownFolders.h"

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
    for (auto& p : record.getDynamicObject()->getProperties())
        ids.add (p.name.toString());
    return ids;
}

} // namespace recordtest
