#pragma once

#include "downloads/InstallFolders.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

/** One install as the pipeline sees it: which product, which version to
    record, which archive to unpack. Filled by the download worker from its
    task just before the install runs. */
struct InstallJob
{
    juce::String productId;
    juce::String version;
    juce::File archiveFile;

    /** The task's cancel flag (may be null). An install that has begun runs
        to its end, so that a library is never left half replaced; the flag
        is carried for callers that decide whether to start one. */
    const std::atomic<bool>* cancelled = nullptr;
};

/** What an install did: the task fields the pipeline writes. */
struct InstallOutcome
{
    /** True only when everything that should have been placed was placed
        and the record was written. */
    bool installed = false;

    /** Why the install failed (the first failure); empty on success. */
    juce::String error;

    /** The archive carried Sibelius files, Sibelius set-up was enabled and
        no Sibelius support folder exists. */
    bool sibeliusFolderMissing = false;

    /** Files copied into Sibelius support folders. */
    int sibeliusFilesAdded = 0;

    /** Folders copied into Dorico support folders. */
    int doricoFilesAdded = 0;

    /** Full paths placed by this install, in stage order, as recorded in
        the installed-products record; empty when the install was undone. */
    juce::StringArray installedPaths;

    /** What an update left and where, for the user: files kept under a
        visible name, files the user added that stay, mounts left, steps the
        disk refused (one sentence each). */
    juce::StringArray notices;
};

/** What the install pipeline, the sound-library stage and the notation-app
    and sample-player set-up need from the download manager. DownloadManager
    implements it; tests use a small implementation of their own.

    Threads: the pipeline calls it on a download worker thread, the set-up
    operations also on the message thread. Every setting below is read and
    changed under getSettingsLock() (recursive), held once for a change and
    the save that follows it. */
class InstallContext
{
public:
    virtual ~InstallContext() = default;

    /** Destination folders, asked afresh for every item placed (a stored
        folder that vanished falls back to its default). */
    virtual juce::File getVst3Folder() = 0;
    virtual juce::File getApplicationsFolder() = 0;
    virtual juce::File getLibraryFolder() = 0;

    /** The folder the user chose for plug-ins, programs or the library
        (empty when none is stored) and the mount point it lay on when it
        was chosen (empty when not known): an install checks its drive is
        there before it writes anything. */
    struct ChosenFolder
    {
        juce::File folder, mountPoint;
    };
    virtual ChosenFolder getChosenFolder (InstallFolders::Kind) { return {}; }

    /** The manager's recursive settings lock. */
    virtual std::recursive_mutex& getSettingsLock() = 0;

    /** The stored "instrumentDataDirectory" as it is (empty when not set),
        without the fallback of getLibraryFolder(). */
    virtual juce::File getLibraryFolderSetting() = 0;

    /** "sibeliusFolder": the Sibelius support folder the user chose. */
    virtual juce::File getSibeliusFolderSetting() = 0;
    virtual void setSibeliusFolderSetting (const juce::File& folder) = 0;

    /** "lastSyncedPluginLibrary": the instruments folder the Hub last
        pointed the sample player at. */
    virtual juce::File getLastSyncedPluginLibrary() = 0;
    virtual void setLastSyncedPluginLibrary (const juce::File& folder) = 0;

    /** Writes the download settings file. */
    virtual bool saveSettings() = 0;

    /** The install planner's answers to "Set up Sibelius?" and "Set up
        Dorico?" for this run. */
    virtual bool isInstallSibeliusFilesEnabled() = 0;
    virtual bool isInstallDoricoFilesEnabled() = 0;
};
