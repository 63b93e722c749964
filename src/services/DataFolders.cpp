/*
 * Builds the brand and Hub folder paths under the roaming application data; only the brand folder
 * is created here.
 */
#include "services/DataFolders.h"

#include "platform/KnownFolders.h"

juce::File getBrandDataFolder()
{
    auto folder = platform::KnownFolders::getRoamingAppData().getChildFile ("Quorvelle");
    folder.createDirectory();
    return folder;
}

juce::File getHubDataFolder()
{
    return platform::KnownFolders::getRoamingAppData().getChildFile ("Quorvelle").getChildFile ("Hub");
}
