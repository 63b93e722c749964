#pragma once

#include "downloads/InstalledManifest.h"
#include "ownership/OwnedTreeRemoval.h"

#include <map>
#include <set>

/** What the other installed products hold in the Hub's folders, for the
    uninstall of one product: the files and folders their manifests list
    (with whose) and the paths their record entries name, read once. A file
    another product lists is theirs, and so is a copy the Hub kept of their
    bytes; a folder the going product made that still holds their files
    becomes theirs. Under the record's lock; any thread. */
class OtherProductsFiles
{
public:
    OtherProductsFiles (const juce::String& productId, const juce::Array<juce::File>& othersRecorded);

    /** True when another product lists or records the path (full). */
    bool holds (const juce::String& path) const;

    /** True when another product's record entry names the path (full). */
    bool records (const juce::String& path) const { return recorded.count (path) != 0; }

    /** Another product's entry of the file (full path); nullptr when none. */
    const InstalledManifest::Listing* listingOf (const juce::String& path) const;

    /** Whose bytes the file in the open folder holds, when they are the ones
        another product lists at originalPath (full): a copy the Hub kept for
        it. Empty when none. */
    juce::String keptCopyOwner (int folderFd, const char* name, const juce::String& originalPath) const;

    /** The listed folders of the root that a removal left standing for what
        other products list in them: added to the list of (one of) those
        products, so they go with the last of their files. */
    void passOnFolders (const ownership::PlacedManifest::Root& root, const ownership::OwnedTreeRemoval::Outcome& outcome) const;

private:
    /** The product that lists something below the folder (full path); empty when none. */
    juce::String listingBelow (const juce::String& folder) const;

    std::map<juce::String, InstalledManifest::Listing> listed;   // files, with whose
    std::map<juce::String, juce::String> folders;                // folders, with whose
    std::set<juce::String> recorded;                             // paths of their record entries
};
