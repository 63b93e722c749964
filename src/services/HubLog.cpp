#include "services/HubLog.h"

#include "services/DataFolders.h"
#include "services/HubVersion.h"
#include "platform/FileOps.h"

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
        logFile = file;
}

juce::String HubLog::formatLine (const juce::String& category, const juce::String& message)
{
    return juce::Time::getCurrentTime().formatted ("%H:%M:%S") + "  [" + category + "] " + message;
}

void HubLog::writeForOtherInstance (const juce::String& category, const juce::String& message)
{
    const auto folder = getHubDataFolder();
    folder.createDirectory();
    platform::FileOps::appendText (folder.getChildFile ("hub.log"), formatLine (category, message) + "\r\n");
}

void HubLog::write (const juce::String& category, const juce::String& message)
{
    const auto line = formatLine (category, message);

    const std::lock_guard<std::mutex> guard (lock);

    lines.push_back (line);
    while ((int) lines.size() > maxKeptLines)
    {
        lines.pop_front();
        ++droppedLines;
    }

    if (logFile != juce::File())
        platform::FileOps::appendText (logFile, line + "\r\n");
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
