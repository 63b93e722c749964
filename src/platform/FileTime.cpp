#include "platform/FileTime.h"

#include <ctime>

namespace platform
{

juce::int64 FileTime::nanosUntil (const FileTime& later) const noexcept
{
    const auto apart = juce::jlimit ((juce::int64) -1000000000, (juce::int64) 1000000000, later.seconds - seconds);
    return apart * 1000000000 + (later.nanos - nanos);
}

FileTime FileTime::now()
{
    struct timespec ts {};
    ::clock_gettime (CLOCK_REALTIME, &ts);
    return { (juce::int64) ts.tv_sec, (int) ts.tv_nsec };
}

} // namespace platform
