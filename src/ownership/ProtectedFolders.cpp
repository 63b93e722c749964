/*
 * Builds the list of folders that automatic deletes must never remove. The entries are fixed
 * standard and per-user locations from KnownFolders, the Hub's own data and download folders, and
 * the plug-in folders. Two vendor folders in roaming application data are also scanned for support
 * folders whose names match a wildcard. Because of that scan, all() reads the disk on every call,
 * and its list holds only the support folders present at that moment.
 */
#include "ownership/ProtectedFolders.h"

#include "platform/KnownFolders.h"
#include "services/DataFolders.h"

namespace protectedfolders_detail
{
// Looks only one level down, not recursively, and tests each name with case ignored. A folder with
// no subfolders adds nothing.
void addChildFoldersMatching (juce::Array<juce::File>& out, const juce::File& folder, const juce::String& pattern)
{
    // The "*" gathers every subfolder; the real pattern is applied afterwards, to the bare file
    // name.
    for (auto& child : folder.findChildFiles (juce::File::findDirectories, false, "*"))
        if (child.getFileName().matchesWildcard (pattern, true))
            out.add (child);
}
} // namespace protectedfolders_detail

namespace ownership
{

juce::Array<juce::File> ProtectedFolders::pluginFolders()
{
    using platform::KnownFolders;
    // Common Files is taken below whatever getProgramFiles reports, so the shared plug-in folders
    // move with it.
    const auto commonFiles = KnownFolders::getProgramFiles().getChildFile ("Common Files");
    return {
        commonFiles.getChildFile ("VST3"),
        KnownFolders::getLocalAppData().getChildFile ("Programs").getChildFile ("Common").getChildFile ("VST3"),
        commonFiles.getChildFile ("Avid").getChildFile ("Audio").getChildFile ("Plug-Ins"),
    };
}

// The list holds both containers (roaming, local, Program Files) and folders inside them. By the
// class's rule, anything holding a listed folder is protected too, so each deep entry also shields
// every folder above it.
juce::Array<juce::File> ProtectedFolders::all()
{
    using platform::KnownFolders;
    const auto roaming = KnownFolders::getRoamingAppData();
    const auto local = KnownFolders::getLocalAppData();
    const auto programFiles = KnownFolders::getProgramFiles();
    const auto commonFiles = programFiles.getChildFile ("Common Files");
    const auto programs = local.getChildFile ("Programs");
    const auto brand = roaming.getChildFile ("Quorvelle");

    juce::Array<juce::File> folders {
        juce::File::getSpecialLocation (juce::File::userHomeDirectory),
        KnownFolders::getProfile(),
        roaming,
        local,
        KnownFolders::getMusic(),
        KnownFolders::getDesktop(),
        programFiles,
        KnownFolders::getApplicationsMenu(),
        KnownFolders::getPrivateTempFolder(),
        brand,
        getHubDataFolder(),
        brand.getChildFile ("Downloads"),
        commonFiles,
        programs,
        programs.getChildFile ("Quorvelle"),
        KnownFolders::getMusic().getChildFile ("Quorvelle"),
        roaming.getChildFile ("Avid"),
        roaming.getChildFile ("Steinberg"),
        roaming.getChildFile ("SamplePlayer"),
    };
    // These come from the same function that callers use on their own, so the two lists cannot
    // drift apart.
    folders.addArray (pluginFolders());

    // The notation apps' own support folders receive files but are never ours.
    protectedfolders_detail::addChildFoldersMatching (folders, roaming.getChildFile ("Avid"), "Sibelius*");
    // Support folders created after this call stay unlisted until all() is called again.
    protectedfolders_detail::addChildFoldersMatching (folders, roaming.getChildFile ("Steinberg"), "Dorico*");
    return folders;
}

} // namespace ownership
