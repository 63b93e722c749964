#pragma once

#include <juce_core/juce_core.h>

/** Labels of the files and folders an install placed, for the library row's
    "Installation Paths" sheet. Paths use "/" as separator; "inside the home"
    is decided at a "/" boundary (platform::HomePath). Any thread. */

/** The path's extension in lower case, from its last "." when that comes
    after its last "/" ("" when none). */
juce::String installPathExtension (const juce::String& path);

/** What kind of installed file the path is ("VST3 plug-in (all users)",
    "Standalone app", "Sibelius 2024 sound set", "Sound library", ...).
    home is the user's profile folder. */
juce::String describeInstalledFile (const juce::String& path, const juce::String& home);
juce::String describeInstalledFile (const juce::String& path);

/** Sort key: programs 0, Audio Units 1, VST3 2, AAX 3, everything else 9. */
int installPathSortRank (const juce::String& path);

/** The first path element that is the word or starts with the word and a
    space ("Sibelius 2024", "Dorico 5"); the word itself when none is. */
juce::String installPathItemName (const juce::String& path, const juce::String& word);
