#pragma once

#include "downloads/InstallFolders.h"
#include "ownership/PlacedManifest.h"

#include <map>
#include <set>

/** The manifests of installed products: one file per product beside the
    installed-products record, "installed_manifest_<id>.json" in the brand
    folder, listing every file the Hub placed for it and every folder it
    created (ownership::PlacedManifest). The record keeps its own list of
    top-level items; the manifest adds what it placed, file by file, and is
    what an update, an uninstall and a recovery remove by.

    Saved whole (temporary file, flushed, renamed, folder flushed). A file
    that cannot be read is kept as ".bad" and logged (never read again to
    act on); the product then counts as one recorded before manifests
    existed only when its record predates every manifest (predatesManifests);
    otherwise its list was lost or damaged and nothing inside it counts as
    the Hub's. Changes are made under the record's lock. Any thread. */
class InstalledManifest
{
public:
    static constexpr const char* filePrefix = "installed_manifest_";

    /** The manifest file of the product (the id must be a safe one). */
    static juce::File getFile (const juce::String& productId);

    enum class Read { ok, missing, damaged };

    /** Reads the product's manifest. A damaged one is kept as ".bad" and
        logged; keptAs (when given) names the copy. */
    static Read load (const juce::String& productId, ownership::PlacedManifest& out, juce::File* keptAs = nullptr);

    /** What loadChecked found, with the reason chosen before a damaged or
        refused list was set aside. */
    struct Loaded
    {
        Read read = Read::missing;
        juce::File keptAs;   // the ".bad" copy, when one was made
        juce::String why;    // why the list is not used
    };

    /** Reads the product's manifest and accepts it only when every root is
        one of the Hub's folders of its kind (whyRootRefused); a manifest
        naming any other folder is kept as ".bad" (logged) like an
        unreadable one, and nothing in it is touched. */
    static Loaded loadChecked (const juce::String& productId, const InstallFolders& now, ownership::PlacedManifest& out);

    /** The folders a manifest or journal of the product may name: the Hub's
        folders now (settings, standard places, notation folders it set up)
        and, for every kind but notation files, the folders the product's
        record entry holds an item of that kind in (an install folder the
        settings moved away from). */
    static InstallFolders allowedFolders (const juce::String& productId, const InstallFolders& now);

    /** Why the root is not one of the allowed folders of its kind; empty
        when it is. */
    static juce::String whyRootRefused (const juce::String& kind, const juce::File& folder, const InstallFolders& allowed);

    /** True when the product's record entry was written before this Hub
        kept any manifest (the time the first manifest was saved, and its
        product, are kept beside the record, "installed_manifests.json"): a
        product without a manifest then was installed before lists existed;
        otherwise its list was lost. */
    static bool predatesManifests (const juce::String& productId);

    /** Notes copies the Hub just kept under a visible name in the folder
        (relative paths; read where actingFolder leads) in the product's
        manifest, when it has one: they are said as the Hub's from then on. */
    static void noteKept (const juce::String& productId, const juce::String& kind, const juce::File& folder,
                          const juce::File& actingFolder, const juce::StringArray& relativePaths);

    /** True when the product's files lie in a folder whose drive is not
        connected, or behind a link that leads nowhere (RootPresence): it is
        still installed there, out of reach for now. */
    static bool isOnMissingDrive (const juce::String& productId);

    /** Writes the manifest whole; false when it could not be written (the
        previous file stays). */
    static bool save (const ownership::PlacedManifest& manifest);

    /** Deletes the product's manifest; true when none is left. */
    static bool remove (const juce::String& productId);

    /** The ids of the products that have a manifest file. */
    static juce::StringArray listProducts();

    /** Full paths of the files the manifests of every other product list. */
    static std::set<juce::String> filesListedByOthers (const juce::String& productId);

    /** A file another product's manifest lists: whose, and what it placed. */
    struct Listing
    {
        juce::String product;
        ownership::PlacedManifest::Entry entry;   // path relative to its root
        platform::FileTime recordedAt;
    };

    /** The same with the owner and the entry, by full path; with folders,
        also the folders their manifests list (full path -> owner). */
    static std::map<juce::String, Listing> entriesListedByOthers (const juce::String& productId,
                                                                 std::map<juce::String, juce::String>* folders = nullptr);

    /** The file that records when the first manifest was kept. */
    static juce::File getSinceFile();

    /** After a library move: every manifest's "library" roots at the old
        folder now name the new one, and say where the library was moved
        from (movedFrom). False when a manifest could not be written. */
    static bool relocateLibrary (const juce::File& oldLibraryFolder, const juce::File& newLibraryFolder);

    /** Once the old copy's cleanup finished: the manifests whose library is
        at the folder no longer say where it came from. */
    static bool clearMovedFrom (const juce::File& libraryFolder);

    /** The kind name a manifest root carries for the library. */
    static constexpr const char* libraryKind = "library";
};
