#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

/** The Hub's activity log: "hub.log" in the Hub data folder plus the most
    recent 4000 lines in memory.

    Created on first use, when the previous run's "hub.log" is rotated to
    "hub-previous.log" and a start line is written; lives until process exit
    (deliberately leaked: detached workers may still write to it). When the
    file cannot be opened the log keeps working in memory only.

    Lines are "HH:MM:SS  [category] message"; the file ends each with "\r\n"
    and is flushed after every line.

    Some lines are caused from outside (a web page refusing things on every
    task), so the log cannot grow without bound:
    - A line given again within repeatWindowMs of being written is counted,
      not written; the count follows as the same line with
      " (repeated N times until HH:MM:SS)" once that time has passed (or
      when the line leaves the few kept track of, or at exit), under the time
      of the first one counted, so a reader sees when they began and ended;
      then the count starts anew.
    - Once "hub.log" holds maxFileBytes it is moved to "hub-previous.log"
      (replacing what was there) and a new one begins, saying so: the two
      files never hold much more than twice that.

    Callers must never pass secrets: no tokens, passwords, request header texts
    or reply bodies that may hold them. The log goes into diagnostic reports.

    Any thread. */
class HubLog
{
public:
    static HubLog& getInstance();

    /** Formats, keeps and appends one line, or counts it when it was written
        a moment ago; times > 1 records it that often (events counted
        elsewhere already). Never fails visibly. */
    void write (const juce::String& category, const juce::String& message, int times = 1);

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

    /** Writes the counts of repeated lines not written yet (also done at exit). */
    void flushRepeats();

    static constexpr int maxKeptLines = 4000;
    static constexpr juce::int64 maxFileBytes = 4 * 1024 * 1024;
    static constexpr int repeatWindowMs = 60000;
    /** How many different recent lines are watched for repeats. */
    static constexpr int watchedLines = 32;

    /** Tests only: a shorter time before a count is written (0: every line
        is written). Test programs start with 0, so a test that looks for the
        same line after each step finds it; the tests of the counts set theirs. */
    static void setRepeatWindowForTesting (int milliseconds);

    /** The platform text of the start line, e.g. "Linux (Desktop)". */
    static juce::String getPlatformDescription();

private:
    using Clock = std::chrono::steady_clock;

    struct Repeat
    {
        juce::String category, message;
        juce::int64 pending = 0;      // given since it was last written
        Clock::time_point writtenAt;  // the line, or its last count
        Clock::time_point lastGiven;
        juce::Time firstPendingTime, lastPendingTime;  // the span of the ones counted
    };

    HubLog();
    ~HubLog() = default;  // never called: the instance is deliberately leaked

    void openLogFile();
    static juce::String formatLine (const juce::String& category, const juce::String& message,
                                    juce::Time at = juce::Time::getCurrentTime());
    static juce::String repeatedLine (const Repeat& repeat);

    /** Keeps and appends one formatted line, moving a full file aside first.
        Under the lock. */
    void appendLine (const juce::String& line);
    /** Writes the counts of lines whose time has passed (all when asked). Under the lock. */
    void writeDueCounts (Clock::time_point now, bool all);
    void runCountWriter();

    mutable std::mutex lock;
    std::deque<juce::String> lines;
    juce::int32 droppedLines = 0;
    juce::File logFile;   // empty when it could not be started
    juce::int64 fileBytes = 0;

    std::vector<Repeat> repeats;
    static std::atomic<int> repeatWindowNowMs;
    static std::chrono::milliseconds repeatWindow() { return std::chrono::milliseconds (repeatWindowNowMs.load()); }
    std::condition_variable countsPending;
    bool countWriterStarted = false;
};
