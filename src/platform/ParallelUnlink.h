#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace platform
{

/** Deletes many files below one folder with several threads at once. On a
    disk mounted to discard freed blocks, each delete waits for the disk
    (about a millisecond a file); the waits of many threads overlap. Every
    delete works relative to folders opened without following links
    (FolderCursor): a folder swapped for a link or a mount is not entered.
    Any thread. */
class ParallelUnlink
{
public:
    struct Failure
    {
        juce::String path;   // relative to the root
        juce::String reason;
    };

    /** Removes each file of the list (relative paths, best in walking
        order: each thread takes a run of neighbours). A file already gone
        counts as removed. Returns what could not be removed. */
    static std::vector<Failure> removeFiles (const juce::File& root, const std::vector<juce::String>& paths);
};

} // namespace platform
