#pragma once

#include "downloads/LibraryMoveJournal.h"
#include "ownership/PlacedManifest.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <vector>

/** The manifests of what the Hub placed, as a sound-library move sees them:
    which files of a library folder are the Hub's own (listed, with the hash
    of the bytes placed), where the Hub's records know the library to have
    been, and, at a move's commit, the library's roots rewritten to the new
    place with "movedFrom" naming the old one until the old copy is settled.
    Any thread; read from disk when made. */
class LibraryMoveManifests
{
public:
    /** Reads every manifest with a root in a library folder ("SamplerInstruments",
        "Sibelius") of either folder. */
    LibraryMoveManifests (const juce::File& oldRoot, const juce::File& newRoot);

    /** True when no manifest lists anything in the library folders. */
    bool isEmpty() const { return listed.empty(); }

    /** The hash a manifest lists for the file at the path relative to the
        library folder of that name; empty when no manifest lists it. */
    juce::String listedHash (const juce::String& folderName, const juce::String& relativePath) const;

    /** True when the manifests list files in the library folder of that
        name and every one is at the folder as placed (size and time, the
        hash where they cannot tell): the folder is the library's. */
    bool holdsListedFiles (const juce::String& folderName, const juce::File& folder) const;

    /** The library folders (the folders holding "SamplerInstruments") the
        manifests name: their roots' and the places they were moved from. */
    juce::Array<juce::File> knownLibraryFolders() const { return known; }

    /** At a move's commit: the roots in oldRoot's library folders become the
        same in newRoot's, copied files listed with their copy's state, and
        "movedFrom" names oldRoot. False when a manifest could not be saved. */
    bool relocate (const LibraryMoveJournal& journal);

    /** When the start settles a committed move on the old place after all:
        the roots go back to oldRoot and "movedFrom" is dropped. */
    bool relocateBack (const LibraryMoveJournal& journal);

    /** Once the old copy is settled: drops "movedFrom" where it names oldRoot. */
    bool clearMovedFrom (const juce::File& oldRoot);

private:
    /** Applies the change to each manifest of this library as it is on disk
        now, saving those it changed; false when one could not be saved. */
    bool rewrite (const std::function<bool (ownership::PlacedManifest&)>& change);

    struct Loaded
    {
        juce::String productId;
        ownership::PlacedManifest manifest;
    };

    std::vector<Loaded> manifests;   // those of this library, or naming where a library came from
    std::map<juce::String, std::map<juce::String, juce::String>> listed;   // folder name -> relative path -> hash
    juce::Array<juce::File> known;
};
