#pragma once

#include <juce_core/juce_core.h>

namespace ownership
{

/** The folders no automatic delete ever removes, nor anything holding them:
    the home and the standard folders, the Hub's own folders, the plug-in
    folders and the notation apps' support folders, which receive files but
    are never the Hub's. Reads the disk (the notation apps' folders). Any
    thread. */
class ProtectedFolders
{
public:
    static juce::Array<juce::File> all();

    /** The standard plug-in folders, in order: the VST3 folder under
        Program Files, the per-user VST3 folder under the local application
        data, and the AAX plug-in folder. */
    static juce::Array<juce::File> pluginFolders();
};

} // namespace ownership
