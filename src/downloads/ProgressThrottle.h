#pragma once

#include <juce_core/juce_core.h>

/** Decides when a running download tells its listeners about its bytes: the
    first bytes at once; then at most once per intervalMs while bytes
    arrive, so the task lock and the message queue see about ten updates a
    second per download; bytes held back are told once intervalMs has
    passed even when nothing more arrives (the transfer asks again while it
    waits for data), and bytes that end a pause at once. Used by one worker
    thread. */
class ProgressThrottle
{
public:
    static constexpr juce::int64 intervalMs = 100;

    ProgressThrottle() noexcept = default;

    /** True (and the report moves on) when bytes, received by nowMs, are
        to be told now. */
    bool shouldReport (juce::int64 nowMs, juce::int64 bytes) noexcept
    {
        if (bytes == reportedBytes)
            return false;
        if (reported && nowMs - lastReportMs < intervalMs)
            return false;
        reported = true;
        lastReportMs = nowMs;
        reportedBytes = bytes;
        return true;
    }

private:
    bool reported = false;
    juce::int64 lastReportMs = 0;
    juce::int64 reportedBytes = 0;
};
