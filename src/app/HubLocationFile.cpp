#include "app/HubLocationFile.h"

#include "platform/FileOps.h"
#include "platform/KnownFolders.h"

juce::File getHubLocationFile()
{
    return platform::KnownFolders::getRoamingAppData().getChildFile ("Quorvelle").getChildFile ("hub_location.txt");
}

bool writeHubLocationFileFor (const juce::File& locationFile, const juce::String& executablePath)
{
    const auto stored = locationFile.existsAsFile() ? locationFile.loadFileAsString().trim() : juce::String();
    if (stored == executablePath)
        return false;

    locationFile.getParentDirectory().createDirectory();
    return platform::FileOps::replaceFileAtomically (locationFile, executablePath).ok;
}

void writeHubLocationFile()
{
    writeHubLocationFileFor (getHubLocationFile(),
                             platform::KnownFolders::getExecutableFile().getFullPathName());
}
