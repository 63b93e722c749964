#pragma once

#include "ownership/OwnedTreeRemoval.h"

/** What an update, an uninstall or a recovery left, in the words the user
    reads (home folders abbreviated) and, in full, in the log: one line per
    folder of files the user added ("Kept 12 files you added in ..."), per
    mount ("Left ... (another file system is mounted there)."), per file
    kept because it changed, per step the disk refused ("Could not remove
    ...: ..."). Failures are told apart from notices: a notice leaves the
    product done; a failure leaves something of the Hub's. Any thread. */
class RemovalNotes
{
public:
    /** Adds what one removal below root left. */
    void add (const juce::File& root, const ownership::OwnedTreeRemoval::Outcome& outcome);

    /** A file kept under a visible name beside where it was. */
    void keptAs (const juce::File& original, const juce::String& keptName, bool placedByHub);

    /** A file inside an item the Hub installed but has no usable list of,
        kept under a visible name: the Hub placed it, but cannot tell
        whether it changed since. */
    void keptUnproven (const juce::File& original, const juce::String& keptName);

    /** Another product's file kept under a visible name beside where it
        was: it is that product's (it holds the bytes the Hub placed for it). */
    void keptFor (const juce::File& original, const juce::String& keptName, const juce::String& owner);

    /** A file two products list, given back to the other's bytes. */
    void gaveBack (const juce::File& file, const juce::String& owner, const juce::String& keptName);

    /** A file two products list, kept for the other (its bytes are gone). */
    void keptForOwner (const juce::File& file, const juce::String& owner);

    /** A folder left as it is, with the reason. */
    void left (const juce::File& folder, const juce::String& why);

    /** A step the disk refused. */
    void couldNotRemove (const juce::File& path, const juce::String& reason);

    /** A line of its own. */
    void note (const juce::String& line) { notices.add (line); }

    bool hasFailures() const noexcept { return ! failures.isEmpty(); }
    bool isEmpty() const noexcept { return notices.isEmpty() && failures.isEmpty(); }

    /** Every line, failures first, for the window. */
    juce::StringArray lines() const;

    /** Writes every line to the log, each path in full. */
    void log (const juce::String& category, const juce::String& what) const;

    juce::StringArray notices, failures;

    /** The system's reason for the first step a removal's disk refused, and
        the folder it was below (0 and none when unknown): the cause told in
        the sentence installs use. */
    int errorCode = 0;
    juce::File errorRoot;

private:
    juce::StringArray logged;
    static juce::String shown (const juce::File& path);
};
