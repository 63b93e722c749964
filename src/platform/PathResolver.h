#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** Where a path really leads once symbolic links are followed. Any thread. */
class PathResolver
{
public:
    /** The path with every symbolic link of its existing part resolved
        (realpath of the nearest existing ancestor, then the missing rest).
        Returns the path unchanged when nothing of it can be resolved. */
    static juce::File resolveLinks (const juce::File& path);

    /** The file a deletion of the path would remove: the parent folder
        resolved, the last element kept as it is (a link is removed, not its
        target). */
    static juce::File resolveForDeletion (const juce::File& path);
};

} // namespace platform
