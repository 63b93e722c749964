#pragma once

#include "ownership/PlacedManifest.h"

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
    existed. Changes are made under the record's lock. Any thread. */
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

    /** Writes the manifest whole; false when it could not be written (the
        previous file stays). */
    static bool save (const ownership::PlacedManifest& manifest);

    /** Deletes the product's manifest; true when none is left. */
    static bool remove (const juce::String& productId);

    /** The ids of the products that have a manifest file. */
    static juce::StringArray listProducts();

    /** Full paths of the files the manifests of every other product list. */
    static std::set<juce::String> filesListedByOthers (const juce::String& productId);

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
