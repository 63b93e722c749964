#pragma once

#include "platform/CodeSignature.h"

#include <juce_core/juce_core.h>

/** The small file steps the self-update's swap and the start that settles a
    swap cut short share. Files are told by their content (a hash of their
    bytes), which a remount, a reboot or a renumbered inode does not change;
    a partial copy is only ever written under a hidden name of its own
    (isPartName) and renamed to its real name once whole. Any thread. */
class SelfUpdateFiles
{
public:
    static constexpr const char* logCategory = "update";

    /** Joined by hand: getChildFile would read a leading '~' as the home folder. */
    static juce::File childOf (const juce::File& folder, const juce::String& relative);

    static bool exists (const juce::File& path);
    static bool isRealFolder (const juce::File& path);
    static bool isRealFile (const juce::File& path);

    static void log (const juce::String& line);
    /** "kept <path> (<what>) (not made by the Hub: <why>)" */
    static void logKept (const juce::File& path, const juce::String& what, const juce::String& why);
    /** "left <path> (<why>)": something the settling did not touch. */
    static void logLeft (const juce::File& path, const juce::String& why);

    /** Sets the problem; false. */
    static bool fail (juce::String& problem, const juce::String& why);

    static bool isSignature (const juce::String& relativePath);

    /** The hash of a regular file's bytes; empty when nothing readable is there. */
    static juce::String hashOf (const juce::File& file);
    /** True when the file is there and its bytes have the recorded hash. */
    static bool holds (const juce::File& file, const juce::String& hash);
    /** True when both are readable files with the same bytes. */
    static bool sameContent (const juce::File& a, const juce::File& b);

    /** The hidden name a copy is written under beside its target. */
    static juce::File partNameFor (const juce::File& target);
    static bool isPartName (const juce::String& fileName);

    /** Renames the file to the target (making the target's folder when
        missing) and makes the new name reach the disk. */
    static bool moveFile (const juce::File& from, const juce::File& to, juce::String& problem);

    /** Gives the source a second name at the target (replacing what is
        there), the source staying as it is: a hard link where allowed and
        the file system has links, else a checked copy. Either is made under
        the part name of partBeside (a path in one of the update's own hidden
        folders, so a kill never leaves a part among the user's files) and
        renamed over the target. */
    static bool placeSecondName (const juce::File& source, const juce::File& target, const juce::File& partBeside,
                                 bool mayLink, juce::String& problem);

    /** True when the file (relative to the folder) is one of the Hub's own:
        a regular file that verifies with the key, or the signature beside
        one. */
    static bool isBuildFile (const juce::File& folder, const juce::String& relative,
                             const platform::CodeSignature::PublicKey& key);

    /** Every regular file below the folder, by relative path, part names
        left out; false when the folder cannot be read. */
    static bool listFiles (const juce::File& folder, juce::StringArray& files);

    /** The order the swap places files in: every other file by name, then
        the program's signature, then the program, so the program's path
        names a whole build at every moment. */
    static juce::StringArray placingOrder (const juce::StringArray& files, const juce::String& programName);
};
