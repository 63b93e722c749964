#include "downloads/LibraryMoveManifests.h"

LibraryMoveManifests::LibraryMoveManifests (const juce::File& oldRoot, const juce::File& newRoot)
{
    juce::ignoreUnused (oldRoot, newRoot);
}

juce::String LibraryMoveManifests::listedHash (const juce::String& folderName, const juce::String& relativePath) const
{
    const auto folder = listed.find (folderName);
    if (folder == listed.end())
        return {};
    const auto file = folder->second.find (relativePath);
    return file != folder->second.end() ? file->second : juce::String();
}

bool LibraryMoveManifests::holdsListedFiles (const juce::String& folderName, const juce::File& folder) const
{
    juce::ignoreUnused (folderName, folder);
    return false;
}

bool LibraryMoveManifests::relocate (const LibraryMoveJournal& journal)
{
    juce::ignoreUnused (journal);
    return true;
}

bool LibraryMoveManifests::relocateBack (const LibraryMoveJournal& journal)
{
    juce::ignoreUnused (journal);
    return true;
}

bool LibraryMoveManifests::clearMovedFrom (const juce::File& oldRoot)
{
    juce::ignoreUnused (oldRoot);
    return true;
}

void LibraryMoveManifests::clearLeftoverMovedFrom()
{
}
