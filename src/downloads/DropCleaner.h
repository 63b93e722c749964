#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Runs an install's deletes of what its old version left (the files set
    aside, each judged and named by the install's journal, which stays until
    they are gone) on a thread of its own, so the install is done when the
    new version is recorded. A kill before they end leaves the journal to
    the next start, which settles it; nothing is deleted for its name.

    Any thread. waitForAll() lets a caller (tests, the manager going away,
    the next operation on the same folders) wait until every run started in
    this process has ended: one deleter at a time. */
class DropCleaner
{
public:
    static void waitForAll();

    /** Runs the work on a thread of its own, counted like the deletes
        (waitForAll waits for it too); here when no thread can be had. */
    static void run (std::function<void()> work);

};
