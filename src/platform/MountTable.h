#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** The process's mount table (/proc/self/mountinfo): where file systems are
    mounted, bind mounts included, found without walking any folder. Any
    thread; read afresh on every call. */
class MountTable
{
public:
    /** The mount points at or below the folder (links in its path resolved
        first), as the table names them; empty when there are none or the
        table cannot be read. */
    static juce::StringArray mountPointsWithin (const juce::File& folder);
};

} // namespace platform
