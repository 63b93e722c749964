#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <memory>
#include <mutex>

/** The Hub's activity log: "hub.log" in the Hub data folder plus the most
    recent 4000 lines in memory.

    Created on first use, when the previous run's "hub.log" is rotated to
    "hub-previous.log" and a start line is written; lives until process exit
    (deliberately leaked: detached workers may still write to it). When the
    file cannot be opened the log keeps working in memory only.

    Lines are "HH:MM:SS  [category] message"; the file ends each with "\r\n"
    and is flushed after every line.

    Callers must never pass secrets: no tokens, passwords, request header texts
    or reply bodies that may hold them. The log goes into diagnostic reports.

    Any thread. */
class HubLog
{
public:
    static HubLog& getInstance();

    /** Formats, keeps and appends one line; never fails visibly. */
    void write (const juce::String& category, const juce::String& message);

    /** Appends one line to "hub.log" without starting this process's log:
        for a start that ends because another Hub runs on the same folders and
        owns the file. Lines are appended at the file's end, so the running
        Hub's lines and this one never overwrite each other. */
    static void writeForOtherInstance (const juce::String& category, const juce::String& message);

    /** The kept lines joined by "\n", oldest first, preceded by a note when
        older lines were dropped from memory. */
    juce::String getRecentText() const;

    /** Number of lines kept in memory (at most maxKeptLines). */
    int getLineCount() const;

    static constexpr int maxKeptLines = 4000;

    /** The platform text of the start line, e.g. "Linux (Desktop)". */
    static juce::String getPlatformDescription();

private:
    HubLog();
    ~HubLog() = default;  // never called: the instance is deliberately leaked

    void openLogFile();
    static juce::String formatLine (const juce::String& category, const juce::String& message);

    mutable std::mutex lock;
    std::deque<juce::String> lines;
    juce::int32 droppedLines = 0;
    juce::File logFile;   // empty when it could not be started
};
