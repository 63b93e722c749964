#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Where the start's settling of work a killed Hub left stands (an install,
    update or uninstall journal, a library move), for the window. */
struct RecoveryProgress
{
    enum class Kind
    {
        install,       // a first install of the product
        update,        // an install that replaced an installed version
        uninstall,
        libraryMove
    };

    Kind kind = Kind::update;
    juce::String productId;   // empty for a library move
    juce::int64 done = 0;     // entries (files) settled so far
    juce::int64 total = 0;    // of this many; 0 while not known
    /** An install or update cut short before everything was placed: it is
        put back to what was there before, not finished. */
    bool undoing = false;

    /** The last report of a journal's work: it ended. */
    bool ended = false;
    /** With ended: nothing is left to do (else the journal stays for the
        next start, and a notice says what blocks it). */
    bool settled = false;
    /** With ended: the product's version in the installed-products record
        now; empty when it is not recorded. */
    juce::String versionNow;
};

/** Called on the recovery's thread: once when a journal's work begins (done
    0), then as its entries are settled, as often as the recovery likes (the
    download manager passes on only the latest to the message thread), and
    for installs, updates and uninstalls once more when it ended. Must
    return quickly and never call back into the recovery. */
using RecoveryProgressCallback = std::function<void (const RecoveryProgress&)>;
