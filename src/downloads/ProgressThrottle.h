#pragma once

#include <juce_core/juce_core.h>

/** Decides when a running download tells its listeners about progress: only
    when more than 100 ms have passed since the previous report (or since the
    connection was made), so the task lock and the message queue see at most
    about ten updates a second per download. Used by one worker thread. */
class ProgressThrottle
{
public:
    static constexpr juce::int64 intervalMs = 100;

    explicit ProgressThrottle (juce::int64 startMs) noexcept : lastReportMs (startMs) {}

    /** True (and the report time moves on) when a report is due at nowMs. */
    bool shouldReport (juce::int64 nowMs) noexcept
    {
        if (nowMs - lastReportMs <= intervalMs)
            return false;
        lastReportMs = nowMs;
        return true;
    }

private:
    juce::int64 lastReportMs;
};
