#include "services/HubLog.h"

#include "services/DataFolders.h"
#include "services/HubVersion.h"

HubLog& HubLog::getInstance()
{
    // Leaked on purpose: detached workers may log while static destructors run.
    static HubLog* const instance = new HubLog();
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
    const auto logFile = folder.getChildFile ("hub.log");
    const auto previousFile = folder.getChildFile ("hub-previous.log");

    // Keep the previous run's log for the diagnostic report. Failures only
    // mean that this run appends to the old file.
    if (logFile.existsAsFile())
    {
        previousFile.deleteFile();
        logFile.moveFileTo (previousFile);
    }

    folder.createDirectory();

    auto output = std::make_unique<juce::FileOutputStream> (logFile, 16384);
    if (output->openedOk())
        stream = std::move (output);
}

void HubLog::write (const juce::String& category, const juce::String& message)
{
    const auto line = juce::Time::getCurrentTime().formatted ("%H:%M:%S")
                      + "  [" + category + "] " + message;

    const std::lock_guard<std::mutex> guard (lock);

    lines.push_back (line);
    while ((int) lines.size() > maxKeptLines)
    {
        lines.pop_front();
        ++droppedLines;
    }

    if (stream != nullptr)
    {
        stream->writeText (line + "\r\n", false, false, nullptr);
        stream->flush();
    }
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
