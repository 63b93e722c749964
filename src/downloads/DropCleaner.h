#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Deletes the trash folders an install's drop filled (DropTrash) on a
    thread of its own, so the install is done when the new version is
    recorded and what the old one left is out of sight, not when the disk
    has freed every file. Nothing else refers to those folders: a kill
    before the delete ends leaves them for the next start's recovery, which
    sweeps every ".quorvelle-drop-*" folder in the Hub's install folders.

    Any thread. waitForAll() lets a caller (tests, the manager going away)
    wait until every delete started in this process has ended. */
class DropCleaner
{
public:
    static void start (const juce::Array<juce::File>& folders);
    static void waitForAll();

    /** Runs the work on a thread of its own, counted like the deletes
        (waitForAll waits for it too); here when no thread can be had. */
    static void run (std::function<void()> work);

    /** Deletes the folders now, on this thread. */
    static void deleteNow (const juce::Array<juce::File>& folders);

    /** Deletes the trash folders found directly in these folders (what a
        killed run's deletes left); returns how many went. */
    static int sweep (const juce::Array<juce::File>& installFolders);
};
