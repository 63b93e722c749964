#pragma once

#include <juce_core/juce_core.h>

/** Removes what runs cut short (a kill, a power loss) left behind, once at
    start before any task runs:
    - partial product archives: a download is written under a hidden name
      only the Hub gives (partialArchiveFor) and renamed to "<id>.zip" once
      whole, so such a name in the downloads folder is a download that never
      finished. Nothing else there is touched, whatever its name or content:
      the downloads folder may be the user's own;
    - extraction folders "Quorvelle_Install_<id>" in the private temporary
      folder;
    - the hidden temporary files of whole-file saves whose process is gone,
      in the Hub's data folders, and those of menu entries
      (".quorvelle-*.desktop.tmp-*") in the menu folder;
    - the hidden copies (".quorvelle-new-*") a notation-file placement makes
      beside its target before renaming it into place, in the folders the
      Hub places notation files in. No roll-back needs one, so no journal
      is read for them; what a journal set aside (".quorvelle-old-*") is
      its recovery's to settle and stays here.
    Every removal asks DeleteGate (the folder it lies in, the Hub's name
    prefix) and is logged. Runs once at start, after the recovery of
    interrupted installs and before any task; its cost is one listing of
    each folder. */
class StartupCleanup
{
public:
    struct Folders
    {
        juce::File downloads;
        juce::File temporary;
        juce::Array<juce::File> savedFiles;   // folders of whole-file saves
        juce::File menu;
        juce::Array<juce::File> notation;     // where notation files are placed
    };

    /** The Hub's own folders, with the downloads folder and the notation
        placement folders given. */
    static Folders standardFolders (const juce::File& downloadsFolder, const juce::Array<juce::File>& notationFolders);

    /** Removes the leftovers; returns the paths removed. */
    static juce::StringArray run (const Folders& folders);

    /** The hidden name a download of the archive is written under until it
        is whole: ".quorvelle-partial-<archive's name>" beside it. */
    static juce::File partialArchiveFor (const juce::File& archive);

    static constexpr const char* partialArchivePrefix = ".quorvelle-partial-";
};
