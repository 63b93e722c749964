#pragma once

#include "downloads/InstallFolders.h"

#include <juce_core/juce_core.h>
#include <map>
#include <memory>
#include <mutex>

/** The record of installed products: "installed_plugins.json" in the brand
    folder, one JSON object whose properties are product ids, each holding
    { "version", "installedAt", "files" } (full paths of every file and folder
    the Hub placed). It is the only source of install states: a product counts
    as installed while one of its recorded paths exists.

    Stateless: every call reads the file afresh and every change rewrites it
    whole (single-line JSON, no line end, through an atomic replace). One
    process-wide recursive lock, and with it a lock file beside the record
    ("installed_plugins.json.lock", flock), is held by each operation from its
    first load to its last save, so installs finishing on several worker
    threads or in two processes at once and the pages on the message thread
    never lose each other's changes.

    Callable from any thread. Paths follow the platform's rules: "absolute"
    is juce::File::isAbsolutePath, comparisons are those of juce::File (case-
    sensitive on Linux), file-name patterns such as "*.exe" ignore case.

    A record file that cannot be read or is not a JSON object counts as empty.
    It is set aside at start (setAsideIfDamaged, once signed in) and in any
    case before the next change replaces it: kept beside it as
    "installed_plugins.json.bad" (or ".bad.2", ".bad.3", ... when older ones
    exist: none is ever overwritten) and logged. */
class InstalledRecord
{
public:
    /** Product id -> recorded version, ordered by plain text comparison. */
    using VersionMap = std::map<juce::String, juce::String>;

    static constexpr const char* fileName = "installed_plugins.json";

    /** "installed_plugins.json" in the brand folder (the folder is created). */
    static juce::File getFile();

    /** The record: always a JSON object (empty when the file is missing,
        unreadable or not an object). Never touches the file. */
    static juce::var load();

    /** When the record file cannot be read or is not a JSON object: keeps it
        as ".bad", logs it and returns the kept copy (to be told to the user).
        An empty File when the record is fine or missing, or could not be
        set aside. */
    static juce::File setAsideIfDamaged();

    /** Writes the record (a damaged old file is first kept as ".bad").
        False when nothing was written; the previous file then stays. */
    static bool save (const juce::var& record);

    /** Sets the product's entry to this version, the time (installedAt, or
        the current time when empty) and exactly these paths; an existing
        entry keeps its place, a new one goes last. False when the record
        could not be written. */
    static bool addEntry (const juce::String& productId, const juce::String& version,
                          const juce::StringArray& paths, const juce::String& installedAt = {});

    /** Adds an install to the product's entry: the recorded paths followed by
        the new ones, without repeats; an empty version keeps the old one.
        Called by the install pipeline on its worker thread, with the time
        its journal names (so the next start can tell whether this write
        happened) and the recorded paths the install removed (files the new
        version no longer carries), which leave the entry. False when the
        record could not be written. */
    static bool recordInstall (const juce::String& productId, const juce::String& version,
                               const juce::StringArray& paths, const juce::String& installedAt = {},
                               const juce::StringArray& removedPaths = {});

    /** The "installedAt" text of the product's entry (empty when none). */
    static juce::String getInstalledAt (const juce::String& productId);

    /** A time text for "installedAt" (ISO 8601, milliseconds, local offset). */
    static juce::String makeInstallTime();

    /** Every product with at least one existing recorded path, with its
        recorded version; also takes over the known plug-in bundles found in
        the standard plug-in folders without a record (which writes the file). */
    static VersionMap getInstalledProducts();

    /** Takes over known plug-in bundles (child folders of the folder) whose
        product is not in the map yet: adds them to the map with an empty
        version and records the bundle's path. */
    static void adoptPluginsInFolder (const juce::File& folder, VersionMap& installed);

    /** The standard plug-in folders searched for known bundles, in order: the
        VST3 folder under Program Files, the per-user VST3 folder under the
        local application data, and the AAX plug-in folder. */
    static juce::Array<juce::File> getPluginSearchFolders();

    /** The product's recorded paths that exist, in record order, each once. */
    static juce::Array<juce::File> getExistingFiles (const juce::String& productId);

    /** The product's standalone program: the first existing recorded "*.exe"
        whose name (as a slug) contains the product name's slug, else the first
        existing recorded "*.exe", else an empty File. */
    static juce::File findProductExecutable (const juce::String& productId,
                                             const juce::String& productName);

    /** The same within a record already loaded (load()), so a list of many
        products reads the file once. */
    static juce::File findProductExecutable (const juce::var& record, const juce::String& productId,
                                             const juce::String& productName);

    /** Removes the product: its recorded items, then its entry, as one
        transaction (InstallJournal::uninstall) that the next start finishes
        or undoes after a kill. Removes only items of the kinds the Hub
        installs inside the Hub's install folders (the given ones; the
        standard ones without them); when the entry names anything else that
        exists, nothing at all is removed. Paths another product's entry also
        records stay (a folder holding another product's recorded paths loses
        only the rest of its content). False when the product has no entry,
        an entry that is not an object with a "files" list (left as it is),
        a path that is not the Hub's, or when the record could not be saved
        (everything is put back then); whyNot (when given) receives why, as
        a sentence for the user. True with whyNot set when a folder where a
        drive is mounted was left: whyNot says which. Files on a drive that
        is missing refuse it, unless forgetOnMissingDrive (the user's answer
        to "Remove it from the list?"): they then stay and it is forgotten. */
    static bool uninstallProduct (const juce::String& productId, const InstallFolders& folders,
                                  juce::String* whyNot = nullptr, bool forgetOnMissingDrive = false);
    static bool uninstallProduct (const juce::String& productId, juce::String* whyNot = nullptr);

    /** Removes the product's entry (nothing on disk); false when the record
        could not be written. */
    static bool removeEntry (const juce::String& productId);

    /** True when the record has an entry for the product. */
    static bool hasEntry (const juce::String& productId);

    /** True when a record file is there that cannot be read as a JSON object. */
    static bool isDamaged();

    /** Rewrites every recorded absolute path equal to or below oldFolder to
        the same place below newFolder (after a sound-library move). The file
        is written only when something changed; false when that write failed. */
    static bool relocatePaths (const juce::File& oldFolder, const juce::File& newFolder);

    /** Holds the record's lock (the process-wide one and the lock file) for
        its lifetime: the per-product manifests beside the record change
        under it too. Recursive; any thread. */
    class Hold
    {
    public:
        Hold();
        ~Hold();
        Hold (const Hold&) = delete;
        Hold& operator= (const Hold&) = delete;

    private:
        struct Impl;
        std::unique_ptr<Impl> impl;
    };

private:
    static std::recursive_mutex& getLock();
    /** Why the file is damaged; empty when it is missing or a JSON object. */
    static juce::String findDamage (const juce::File& file);
    static juce::StringArray readFiles (const juce::var& entry);
};

/** Known plug-in bundles (name without extension, compared with case) and the
    product each belongs to. */
const std::map<juce::String, juce::String>& knownPluginBundleIds();

/** The text in lower case, keeping only the ASCII letters and digits. */
juce::String makeNameSlug (const juce::String& text);
