/*
 * Keeps a text file in the roaming application-data folder that holds the running executable's
 * full path. writeHubLocationFile passes the real file and path to writeHubLocationFileFor, which
 * does the comparing and writing. The file is rewritten only when its trimmed text differs from
 * that path.
 */
#include "app/HubLocationFile.h"

#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "platform/Utf8Text.h"

juce::File getHubLocationFile()
{
    return platform::KnownFolders::getRoamingAppData().getChildFile ("Quorvelle").getChildFile ("hub_location.txt");
}

bool writeHubLocationFileFor (const juce::File& locationFile, const juce::String& executablePath)
{
    // Without a known executable there is nothing worth recording.
    if (executablePath.isEmpty())
        return false;

    juce::MemoryBlock bytes;
    // A missing or unreadable file counts as empty text, so any non-empty path differs from it and
    // gets written. Trimming lets a stored trailing line end still match.
    const auto stored = locationFile.existsAsFile() && locationFile.loadFileAsData (bytes)
                            ? platform::Utf8Text::decodeLossy (bytes.getData(), bytes.getSize()).trim()
                            : juce::String();
    if (stored == executablePath)
        return false;

    // The result is whatever the atomic replace reports; a failed write is returned, not retried.
    return platform::FileOps::replaceFileAtomically (locationFile, executablePath).ok;
}

void writeHubLocationFile()
{
    writeHubLocationFileFor (getHubLocationFile(),
                             platform::KnownFolders::getExecutableFile().getFullPathName());
}
