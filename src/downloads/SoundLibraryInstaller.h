#pragma once

#include "downloads/InstallContext.h"
#include "downloads/InstallJournal.h"

#include <functional>

/** The sound-library stage of an install: places the "SamplerInstruments"
    folders an archive carries into the library folder. A folder with sample
    containers ("*.spc") is a full library and replaces the installed one:
    into an existing "SamplerInstruments" it is placed file by file, the
    old containers it no longer carries go, and every other file stays (the
    sample player saves its presets there, the user may keep folders of
    their own; a drive mounted inside is not walked); the log says what was
    kept. A folder without containers is a patch, merged file by file into
    an installed library (and then only the merged files are recorded, so
    that uninstalling the patch leaves the library alone). What is replaced
    is set aside, not deleted, until the new library is whole and recorded
    (InstallJournal). After a full library was placed the sample player is
    pointed at it.

    Runs on the download worker thread inside the install turn, no lock held
    (the library setting is read under the context's settings lock). */
class SoundLibraryInstaller
{
public:
    struct Stage
    {
        juce::StringArray& installedPaths;   // appended to
        bool& anythingInstalled;             // set when something was placed
        juce::String& firstError;            // set when still empty
        std::function<bool (const juce::File&)> mayMove;  // may this source be renamed into place?
        InstallJournal& journal;             // places every item (the old one set aside)
    };

    /** Places the found "SamplerInstruments" folders, in order. False when
        the install must stop (firstError then holds why, unless an earlier
        failure already did). */
    static bool run (InstallContext& context, const juce::Array<juce::File>& sources, Stage& stage);

    /** "1 byte", "12 bytes", then one decimal with " KB", " MB" or " GB". */
    static juce::String describeSize (juce::int64 bytes);

private:
    static bool checkLocation (InstallContext& context, Stage& stage);
    static bool merge (const juce::File& source, const juce::File& target, Stage& stage);
    static bool placeFiles (const juce::File& source, const juce::File& target, Stage& stage, juce::StringArray& placedPaths);
    static bool replaceInside (const juce::File& source, const juce::File& target, Stage& stage);
    static bool replace (const juce::File& source, const juce::File& target, Stage& stage, bool& pointSamplePlayer);
    static juce::String writeFailure (const juce::File& target);
    static void fail (Stage& stage, const juce::String& text);
};
