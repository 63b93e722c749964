#pragma once

#include "downloads/InstallContext.h"

class InstallJournal;

/** Sets up the notation applications Sibelius and Dorico with a product's
    files and points the sample player at the sound library's instruments
    folder. Works on plain folders and files and shows nothing.

    Threads: the install pipeline calls these on a download worker thread;
    the library move, the install planner and the settings page on the
    message thread. Settings are read and changed under the context's
    settings lock. DownloadManager forwards its members findSibeliusFolders,
    findDoricoFolders, hasSibeliusPlugins, hasDoricoFiles,
    reinstallSibeliusFiles and copySibeliusFilesTo here. */
class NotationSetup
{
public:
    /** Child folders of "Avid" in the roaming application data named
        "Sibelius*" (any case), sorted by path ignoring case, then the chosen
        "sibeliusFolder" when it is an existing folder not already listed. */
    static juce::Array<juce::File> findSibeliusFolders (InstallContext& context);

    /** Child folders of "Steinberg" in the roaming application data named
        "Dorico *" whose version after "Dorico " is 5 or more, sorted by path
        ignoring case. */
    static juce::Array<juce::File> findDoricoFolders();

    /** The folders the Hub places notation files in: the destinations of
        the Sibelius files in every Sibelius support folder and the three
        subfolders of every Dorico support folder (existing or not). */
    static juce::Array<juce::File> getPlacementFolders (InstallContext& context);

    /** The same for the support folders found without the chosen Sibelius
        folder of the settings. */
    static juce::Array<juce::File> getStandardPlacementFolders();

    /** True when the folder has a "Sounds" or a "Plugins" subfolder. */
    static bool isSibeliusFolder (const juce::File& folder);

    /** Copies a product's Sibelius files (sound sets, plug-ins, house styles,
        manuscript paper) into every support folder; appends each placed
        file to installedPaths and returns how many were placed. A file that
        could not be placed leaves its reason in firstError (when given and
        still empty). Within an install, each file becomes an item of the
        install's journal (placed with the rest as one transaction; plug-ins
        the old version placed and the new one no longer carries go by its
        manifest); without one, a file is replaced by one rename of a whole
        copy, and stale plug-ins in "Plugins/Quorvelle" go. */
    static int installSibeliusFiles (const juce::File& sibeliusFiles,
                                     const juce::Array<juce::File>& supportFolders,
                                     juce::StringArray& installedPaths,
                                     juce::String* firstError = nullptr,
                                     InstallJournal* journal = nullptr);

    /** Adds the product's "Quorvelle*" folders of the three Dorico
        subfolders, for every Dorico support folder, to the install's items;
        returns how many folders were added. */
    static int installDoricoFiles (const juce::File& doricoFiles,
                                   const juce::Array<juce::File>& supportFolders,
                                   juce::StringArray& installedPaths,
                                   InstallJournal& journal,
                                   juce::String* firstError = nullptr);

    /** True when some Sibelius support folder has a non-empty
        "Plugins/Quorvelle" folder. */
    static bool hasSibeliusPlugins (InstallContext& context);

    /** True when some Dorico support folder holds a "Quorvelle*" folder in
        one of its three subfolders. */
    static bool hasDoricoFiles();

    /** Installs the stored Sibelius files (the library's "Sibelius" folder)
        into every support folder; -1 when there are none stored. */
    static int reinstallSibeliusFiles (InstallContext& context);

    /** Remembers a support folder the user chose and installs the stored
        Sibelius files into it; -1 (and nothing changed) when the folder is
        not a Sibelius support folder. */
    static int copySibeliusFilesTo (InstallContext& context, const juce::File& folder);

    /** Points the sample player's "instrumentFolder" and "presetFolder" at
        the library's instruments folder where they are empty or hold a
        folder the Hub itself set (the default one, the one it last set, or
        previousInstruments when not empty); the user's own choices stay. */
    static void writeSamplePlayerSettings (InstallContext& context, const juce::File& previousInstruments);

    /** "settings.xml" in "SamplePlayer" in the roaming application data. */
    static juce::File getSamplePlayerSettingsFile();

    /** "SamplerInstruments" in "Quorvelle" in the Music folder. */
    static juce::File getDefaultInstrumentsFolder();

    /** The stored Sibelius files: "Sibelius" in the library folder. */
    static juce::File getStoredSibeliusFiles (InstallContext& context);
};
