#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Runs the delete of an install's drop folders (InstallSettler::
    emptyDropFolders) on a thread of its own, so the install is done when
    the new version is recorded and what the old one left is out of sight,
    not when the disk has freed every file. The install's journal, marked
    "dropped", names those folders until the delete ends: a kill leaves
    them to the next start's recovery, which deletes them by that journal.

    One deleter per folder: a recovery of the product's journal in this
    process waits for running deletes first (waitForAll). Any thread. */
class DropCleaner
{
public:
    static void start (std::function<void()> job);
    static void waitForAll();
};
