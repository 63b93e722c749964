#pragma once

#include "downloads/InstallContext.h"
#include "downloads/InstallJournal.h"

/** The sound-library stage of an install: the "SamplerInstruments" folders
    an archive carries go into the library folder. A folder with sample
    containers ("*.spc") is a full library: placed whole where none is
    installed, else file by file into the installed one, where what the old
    version placed and the new one no longer carries goes (by the old
    version's manifest) and everything the Hub did not place stays (the
    sample player's presets, the user's own folders and files, mounts). A
    folder without containers is a patch, merged file by file: it only adds
    and replaces. After a full library was placed the sample player is
    pointed at it.

    The stage adds the items to the install's journal; the journal places
    them all as one transaction. Runs on the download worker thread inside
    the install turn, no lock held (the library setting is read under the
    context's settings lock). */
class SoundLibraryInstaller
{
public:
    struct Stage
    {
        juce::StringArray& installedPaths;   // appended to once placed
        bool& anythingInstalled;             // set once placed
        juce::String& firstError;            // set when still empty
        InstallJournal& journal;             // takes the items
        juce::File extractionFolder;
        const ArchiveExtractor::Listing* listing = nullptr;   // what the extraction wrote there
        bool pointSamplePlayer = false;      // a full library is among them
        int sourceCount = 0;                 // containers the archive carries
        juce::File target;                   // the library's "SamplerInstruments"
        bool replacing = false;              // one is placed as a library, not merged
    };

    /** Adds the found "SamplerInstruments" folders, in order. False when
        the install must stop (firstError then holds why, unless an earlier
        failure already did). */
    static bool addItems (InstallContext& context, const juce::Array<juce::File>& sources, Stage& stage);

    /** After the journal placed everything (or failed to): logs the copy
        line, counts the containers placed; false (firstError) when fewer
        arrived than the archive carries; false alone when the placing
        failed (its caller says why, by the folder it failed in). */
    static bool finishPlacing (Stage& stage, bool placed);

    /** "1 byte", "12 bytes", then one decimal with " KB", " MB" or " GB". */
    static juce::String describeSize (juce::int64 bytes);

    /** Why the library could not be written to target (errorCode: the
        system's reason, 0 when unknown). */
    static juce::String writeFailure (const juce::File& target, int errorCode = 0);

private:
    static bool checkLocation (InstallContext& context, Stage& stage);
    static void fail (Stage& stage, const juce::String& text);
};
