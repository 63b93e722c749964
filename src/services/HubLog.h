#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <memory>
#include <mutex>

/** The Hub's activity log: "hub.log" in the Hub data folder plus the most
    recent 4000 lines in memory. Created on first use (when the previous
    run's log is rotated to "hub-previous.log"); lives until process exit,
    since detached workers may still write to it. Any thread. */
class HubLog
{
public:
    static HubLog& getInstance();

    void write (const juce::String& category, const juce::String& message);
    juce::String getRecentText() const;
    int getLineCount() const;

    static constexpr int maxKeptLines = 4000;

private:
    HubLog();
    ~HubLog() = default;  // never called: the instance is deliberately leaked

    mutable std::mutex lock;
    std::deque<juce::String> lines;
    juce::int32 droppedLines = 0;
    std::unique_ptr<juce::FileOutputStream> stream;
};
