#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Where the start's recovery of interrupted work stands, for the window.
    Reported on the recovery's thread. */
struct RecoveryProgress
{
    enum class Kind { install, update, uninstall, libraryMove };
    Kind kind = Kind::update;    // update: the interrupted install replaced an installed version
    juce::String productId;      // empty for a library move
    juce::int64 done = 0;        // entries (files) settled so far
    juce::int64 total = 0;       // of this many; 0 while not known
};

/** Called on the recovery's thread, once when a journal's work begins
    (done 0) and then as entries are settled (as often as you like: the
    manager coalesces them for the message thread). Returns quickly. */
using RecoveryProgressCallback = std::function<void (const RecoveryProgress&)>;
