#include "services/HubLog.h"

#include "services/DataFolders.h"
#include "services/HubVersion.h"
#include "platform/FileOps.h"

#include <cstdlib>
#include <thread>

namespace
{
/** "1,000": a count as a person reads it. */
juce::String withThousands (juce::int64 n)
{
    auto digits = juce::String (n);
    juce::String out;
    for (int i = 0; i < digits.length(); ++i)
    {
        if (i > 0 && (digits.length() - i) % 3 == 0)
            out << ",";
        out << digits[i];
    }
    return out;
}
} // namespace

HubLog& HubLog::getInstance()
{
    // Leaked on purpose: detached workers may log while static destructors run.
    static HubLog* const instance = []
    {
        auto* log = new HubLog();
        // Counts still waiting are written as the program ends.
        std::atexit ([] { getInstance().flushRepeats(); });
        return log;
    }();
    return *instance;
}

juce::String HubLog::getPlatformDescription()
{
   #if JUCE_WINDOWS
    return "Windows (Desktop)";
   #elif JUCE_MAC
    return "macOS (Desktop)";
   #elif JUCE_LINUX
    return "Linux (Desktop)";
   #else
    return "Unknown (Desktop)";
   #endif
}

HubLog::HubLog()
{
    openLogFile();

    write ("hub", juce::String (HubVersion::name) + " " + HubVersion::version
                      + " starting on " + juce::SystemStats::getOperatingSystemName()
                      + " (" + getPlatformDescription() + ")");
}

void HubLog::openLogFile()
{
    const auto folder = getHubDataFolder();
    const auto file = folder.getChildFile ("hub.log");
    const auto previousFile = folder.getChildFile ("hub-previous.log");

    // Keep the previous run's log for the diagnostic report. Failures only
    // mean that this run appends to the old file.
    if (file.existsAsFile())
    {
        previousFile.deleteFile();
        file.moveFileTo (previousFile);
    }

    folder.createDirectory();

    // Appended line by line (O_APPEND): a second start that finds this Hub
    // running adds its line without overwriting ours.
    if (platform::FileOps::appendText (file, {}))
    {
        logFile = file;
        fileBytes = file.getSize();
    }
}

juce::String HubLog::formatLine (const juce::String& category, const juce::String& message, juce::Time at)
{
    return at.formatted ("%H:%M:%S") + "  [" + category + "] " + message;
}

juce::String HubLog::repeatedLine (const Repeat& repeat)
{
    // Under the time of the first one counted, ending with the last one's
    // (left out when both fall in the same second).
    const auto until = repeat.lastPendingTime.formatted ("%H:%M:%S");
    const bool oneMoment = until == repeat.firstPendingTime.formatted ("%H:%M:%S");
    return formatLine (repeat.category,
                       repeat.message + " (repeated " + withThousands (repeat.pending)
                           + (repeat.pending == 1 ? " time" : " times") + (oneMoment ? juce::String() : " until " + until) + ")",
                       repeat.firstPendingTime);
}

void HubLog::writeForOtherInstance (const juce::String& category, const juce::String& message)
{
    const auto folder = getHubDataFolder();
    folder.createDirectory();
    platform::FileOps::appendText (folder.getChildFile ("hub.log"), formatLine (category, message) + "\r\n");
}

void HubLog::write (const juce::String& category, const juce::String& message, int times)
{
    if (times < 1)
        return;
    const auto wallNow = juce::Time::getCurrentTime();
    const auto line = formatLine (category, message, wallNow);
    const auto now = Clock::now();

    const std::lock_guard<std::mutex> guard (lock);
    writeDueCounts (now, false);

    for (auto& repeat : repeats)
    {
        if (repeat.message == message && repeat.category == category)
        {
            // Written a moment ago (the counts due went out above).
            if (repeat.pending == 0)
                repeat.firstPendingTime = wallNow;
            repeat.pending += times;
            repeat.lastGiven = now;
            repeat.lastPendingTime = wallNow;
            if (! countWriterStarted)
            {
                countWriterStarted = true;
                std::thread ([this] { runCountWriter(); }).detach();
            }
            countsPending.notify_one();
            return;
        }
    }

    if ((int) repeats.size() >= watchedLines)
    {
        // The line given longest ago makes room, its count written first.
        auto oldest = repeats.begin();
        for (auto it = repeats.begin(); it != repeats.end(); ++it)
            if (it->lastGiven < oldest->lastGiven)
                oldest = it;
        if (oldest->pending > 0)
            appendLine (repeatedLine (*oldest));
        repeats.erase (oldest);
    }

    appendLine (line);
    repeats.push_back ({ category, message, 0, now, now, wallNow, wallNow });
    if (times > 1)
    {
        repeats.back().pending = times - 1;
        if (! countWriterStarted)
        {
            countWriterStarted = true;
            std::thread ([this] { runCountWriter(); }).detach();
        }
        countsPending.notify_one();
    }
}

void HubLog::writeDueCounts (Clock::time_point now, bool all)
{
    for (auto it = repeats.begin(); it != repeats.end();)
    {
        const bool due = now - it->writtenAt >= repeatWindow();
        if (due && it->pending == 0)
        {
            // Not given again in its time: a later one is written as new.
            it = repeats.erase (it);
            continue;
        }
        if ((! due && ! all) || it->pending == 0)
        {
            ++it;
            continue;
        }
        appendLine (repeatedLine (*it));
        it->pending = 0;
        it->writtenAt = now;
        ++it;
    }
}

void HubLog::flushRepeats()
{
    const std::lock_guard<std::mutex> guard (lock);
    writeDueCounts (Clock::now(), true);
}

std::atomic<int> HubLog::repeatWindowNowMs { HubLog::repeatWindowMs };

void HubLog::setRepeatWindowForTesting (int milliseconds)
{
    // Set before the lines it concerns are written; a count writer already
    // waiting reads the new time when it next wakes.
    repeatWindowNowMs = milliseconds;
}

void HubLog::runCountWriter()
{
    // Sleeps until the first count waiting is due; without any, until one is.
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        auto due = Clock::time_point::max();
        for (const auto& repeat : repeats)
            if (repeat.pending > 0)
                due = std::min (due, repeat.writtenAt + repeatWindow());

        if (due == Clock::time_point::max())
            countsPending.wait (guard);
        else if (Clock::now() < due)
            countsPending.wait_until (guard, due);
        else
            writeDueCounts (Clock::now(), false);
    }
}

void HubLog::appendLine (const juce::String& line)
{
    auto keep = [this] (const juce::String& kept)
    {
        lines.push_back (kept);
        while ((int) lines.size() > maxKeptLines)
        {
            lines.pop_front();
            ++droppedLines;
        }
    };

    if (logFile == juce::File())
    {
        keep (line);
        return;
    }

    const auto text = line + "\r\n";
    const auto bytes = (juce::int64) text.getNumBytesAsUTF8();
    if (fileBytes > 0 && fileBytes + bytes > maxFileBytes)
    {
        // Full: the earlier lines move aside, and the new file says so.
        if (logFile.moveFileTo (logFile.getSiblingFile ("hub-previous.log")))
        {
            fileBytes = 0;
            const auto note = formatLine ("hub", "The log reached " + juce::String (maxFileBytes / (1024 * 1024))
                                                     + " MiB; its earlier lines are in hub-previous.log");
            keep (note);
            if (platform::FileOps::appendText (logFile, note + "\r\n"))
                fileBytes += (juce::int64) note.getNumBytesAsUTF8() + 2;
        }
    }

    keep (line);
    if (platform::FileOps::appendText (logFile, text))
        fileBytes += bytes;
}

juce::String HubLog::getRecentText() const
{
    const std::lock_guard<std::mutex> guard (lock);

    juce::StringArray kept;
    kept.ensureStorageAllocated ((int) lines.size() + 1);

    if (droppedLines > 0)
        kept.add ("[" + juce::String (droppedLines) + " earlier line(s) dropped - the log keeps the most recent "
                  + juce::String (maxKeptLines) + "]");

    for (const auto& line : lines)
        kept.add (line);

    return kept.joinIntoString ("\n");
}

int HubLog::getLineCount() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return (int) lines.size();
}
