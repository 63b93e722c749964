#include "downloads/StartupCleanup.h"

#include "ownership/DeleteGate.h"
#include "downloads/InstallPipeline.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"

#include <cstring>

using ownership::DeleteGate;

namespace startupcleanup_detail
{
constexpr const char* logCategory = "install";
constexpr const char* extractionPrefix = "Quorvelle_Install_";
constexpr const char* newCopyPrefix = ".quorvelle-new-";

/** Removes a leftover through the gate: it must lie in the folder the rule
    looks in and carry the name the Hub gives such leftovers. */
bool removeEntry (const juce::File& entry, const juce::File& folder, const juce::String& prefix,
                  juce::StringArray& removed)
{
    DeleteGate::Request request;
    request.path = entry;
    request.roots = { folder };
    request.namePrefix = prefix;
    if (DeleteGate::remove (request, logCategory, "left by an interrupted run") != DeleteGate::Result::deleted)
        return false;
    removed.add (entry.getFullPathName());
    return true;
}

/** Every placement of a notation file (the settings page's reinstall, and
    an install's journal) copies it beside its target under this prefix and
    renames it into place; a kill before the rename leaves the copy. No
    roll-back needs such a copy (a journal's recovery removes what it
    placed and puts back what it set aside), and this runs after recovery,
    before any install: every one goes, without reading any journal. */
void removeNotationCopies (const juce::Array<juce::File>& placementFolders, juce::StringArray& removed)
{
    for (const auto& folder : placementFolders)
        if (folder.isDirectory())
            for (const auto& entry : platform::FileOps::listChildren (folder))
                if (entry.getFileName().startsWith (newCopyPrefix))
                    removeEntry (entry, folder, newCopyPrefix, removed);
}
} // namespace startupcleanup_detail

StartupCleanup::Folders StartupCleanup::standardFolders (const juce::File& downloadsFolder,
                                                         const juce::Array<juce::File>& notationFolders)
{
    Folders folders;
    folders.notation = notationFolders;
    folders.downloads = downloadsFolder;
    folders.temporary = platform::KnownFolders::getPrivateTempFolder();
    folders.savedFiles = { getBrandDataFolder(), getHubDataFolder() };
    folders.menu = platform::KnownFolders::getApplicationsMenu();
    return folders;
}

juce::File StartupCleanup::partialArchiveFor (const juce::File& archive)
{
    return archive.getSiblingFile (partialArchivePrefix + archive.getFileName());
}

juce::StringArray StartupCleanup::run (const Folders& folders)
{
    using namespace startupcleanup_detail;
    juce::StringArray removed;

    // Only the Hub's own hidden names: the downloads folder may be the
    // user's, where a file of any name and content is theirs.
    const juce::String partialPrefix (partialArchivePrefix);
    if (folders.downloads.isDirectory())
        for (const auto& entry : platform::FileOps::listChildren (folders.downloads))
            if (const auto name = entry.getFileName(); name.startsWith (partialPrefix) && name.endsWith (".zip")
                && InstallPipeline::isSafeProductId (name.substring (partialPrefix.length()).dropLastCharacters (4))
                && entry.existsAsFile() && ! entry.isSymbolicLink())
                removeEntry (entry, folders.downloads, partialPrefix, removed);

    if (folders.temporary.isDirectory())
        for (const auto& entry : platform::FileOps::listChildren (folders.temporary))
            if (entry.getFileName().startsWith (extractionPrefix)
                && InstallPipeline::isSafeProductId (entry.getFileName().substring ((int) std::strlen (extractionPrefix))))
                removeEntry (entry, folders.temporary, extractionPrefix, removed);

    for (const auto& folder : folders.savedFiles)
        if (folder.isDirectory())
            for (const auto& entry : platform::FileOps::listChildren (folder))
                if (platform::FileOps::isAbandonedSaveFile (entry.getFileName()) && ! entry.isDirectory())
                    removeEntry (entry, folder, ".", removed);

    if (folders.menu.isDirectory())
        for (const auto& entry : platform::FileOps::listChildren (folders.menu))
            if (entry.getFileName().startsWith (".quorvelle-") && entry.getFileName().contains (".desktop.tmp-")
                && platform::FileOps::isAbandonedSaveFile (entry.getFileName()) && ! entry.isDirectory())
                removeEntry (entry, folders.menu, ".quorvelle-", removed);

    removeNotationCopies (folders.notation, removed);
    return removed;
}
