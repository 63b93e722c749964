#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

/** The VST3 folder under Program Files ("Common Files/VST3"), with no test
    of whether it exists or is writable. Any thread. */
juce::File defaultVst3Folder();

/** The user's install preferences, kept in "download_settings.json" in the
    Hub data folder, and the install folders derived from them.

    Read on the message thread (pages, install planner, report) and on
    download workers (the install pipeline), written by both (the sample
    player set-up runs inside an install). Every read, write and save holds
    one recursive lock, so a change and the save that follows can share one
    hold (see getLock). Thread-safe. */
class DownloadSettings
{
public:
    DownloadSettings() = default;

    /** "download_settings.json" in the Hub data folder; creates nothing. */
    static juce::File getSettingsFile();

    /** Replaces the defaults with what the file holds. A file that cannot be
        read, or is no JSON object, is damaged: kept as
        "download_settings.json.bad", logged, and every default stays (nothing
        is written until a setting changes). A setting of the wrong type (a
        folder that is no text, a switch that is not true or false) keeps its
        default; the file is kept as ".bad" and the settings that could be
        read are saved anew. */
    void load();
    /** Writes all nine settings (multi-line JSON, "\r\n" line ends) through a
        temporary file; false when the file could not be written, in which
        case the old file stays as it was. */
    bool save();
    /** Saves only when a setting is held that is not on disk yet (its own
        save failed); true when nothing is left unsaved. */
    bool saveIfChanged();

    // Install folders: a stored folder wins while something exists at its
    // path, otherwise the built-in default. A stored folder whose drive is
    // missing (the mount point it lay on has nothing mounted, or it is a
    // link that leads nowhere) stays the folder: nothing is to be written
    // in its place, and an install there says so (getRememberedMountPoint).
    // Never report an error.
    juce::File getDownloadsFolder();       // creates the default folder
    juce::File getVst3Folder();
    juce::File getApplicationsFolder();
    juce::File getLibraryFolder();

    /** The mount point the stored VST3, applications or library folder lay
        on when it was chosen (empty when not known or not set). */
    enum class Chosen { vst3, applications, library };
    juce::File getRememberedMountPoint (Chosen which);
    /** The stored folder as it is (empty when not set). */
    juce::File getStoredFolder (Chosen which);

    bool isLibraryLocationChosen();
    /** True when the library's "SamplerInstruments" folder directly holds at
        least one "*.spc" file (any case, hidden files count). */
    bool isLibraryInstalled();

    // Setters store without any test and save at once. The four the user
    // changes report whether the save succeeded; a failed save puts the
    // previous value back.
    bool setLibraryFolder (const juce::File& folder);   // also marks the location chosen

    /** Points the library at a folder that already holds it (a finished
        move): kept for this run even when the save fails (false), and saved
        with the next change or at the end of the run. */
    bool useLibraryFolder (const juce::File& folder);

    /** Like setLibraryFolder, but a save that fails puts the previous values
        back and returns false: after a library move the settings must name
        the new place on disk, or the old one in memory and on disk. */
    bool moveLibraryFolderTo (const juce::File& folder);
    bool setVst3Folder (const juce::File& folder);
    bool setApplicationsFolder (const juce::File& folder);
    bool setSibeliusNoticeSuppressed (bool suppressed);
    void setSibeliusFolder (const juce::File& folder);
    void setLastSyncedPluginLibrary (const juce::File& folder);

    // The stored values as they are (empty File when not set).
    juce::File getStoredLibraryFolder();
    juce::File getSibeliusFolder();
    juce::File getLastSyncedPluginLibrary();
    bool isSibeliusNoticeSuppressed();

    /** The lock every operation above takes; hold it to make a change and its
        save one step. No other lock may be taken while it is held. */
    std::recursive_mutex& getLock() noexcept { return lock; }

    static constexpr const char* fileName = "download_settings.json";

private:
    static juce::File storedFolder (const juce::String& path);
    static bool existsAt (const juce::String& path);
    /** The stored folder, unless nothing is at its path while its drive is
        there (then empty: the default applies). */
    static juce::File storedUnlessAbsent (const juce::String& path, const juce::String& mount);
    static juce::String mountPointText (const juce::File& folder);
    static juce::String pathText (const juce::File& folder);
    template <typename Value>
    bool changeAndSave (Value& setting, const Value& value);

    std::recursive_mutex lock;
    bool unsavedChanges = false;   // a value is held that the file does not have yet

    // In the order in which they are saved; folders as full path texts,
    // empty when not set.
    juce::String downloadsDirectory;
    juce::String vst3Directory;
    juce::String auDirectory;
    juce::String instrumentDataDirectory;
    juce::String applicationsDirectory;
    bool instrumentDataDirectoryChosen = false;
    juce::String sibeliusFolder;
    bool sibeliusNoticeSuppressed = false;
    juce::String lastSyncedPluginLibrary;

    // The mount point each chosen folder lay on, remembered as it is chosen
    // (saved only when known, after the nine settings).
    juce::String vst3Mount, applicationsMount, libraryMount;
};
