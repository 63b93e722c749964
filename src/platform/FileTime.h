#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** A modification time as the file system reports it (seconds and
    nanoseconds since 1970). Plain data; any thread. */
struct FileTime
{
    juce::int64 seconds = 0;
    int nanos = 0;

    bool operator== (const FileTime& o) const noexcept { return seconds == o.seconds && nanos == o.nanos; }
    bool operator!= (const FileTime& o) const noexcept { return ! operator== (o); }

    /** Nanoseconds from this time to the other (negative when it is
        earlier), saturated far beyond any step a match asks about. */
    juce::int64 nanosUntil (const FileTime& later) const noexcept;

    /** The time now (CLOCK_REALTIME). */
    static FileTime now();
};

} // namespace platform
