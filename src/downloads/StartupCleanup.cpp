#include "downloads/StartupCleanup.h"

#include "downloads/InstallJournal.h"
#include "downloads/InstallPipeline.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"

#include <cstring>

namespace startupcleanup_detail
{
constexpr const char* logCategory = "install";
constexpr const char* extractionPrefix = "Quorvelle_Install_";
constexpr const char* newCopyPrefix = ".quorvelle-new-";
constexpr int endRecordBytes = 22;                       // without its comment
constexpr int maxEndSearchBytes = endRecordBytes + 65535;  // the longest comment

bool removeEntry (const juce::File& entry, juce::StringArray& removed)
{
    const bool gone = entry.isDirectory() && ! entry.isSymbolicLink() ? platform::FileOps::deleteTree (entry)
                                                                     : entry.deleteFile();
    auto& log = HubLog::getInstance();
    if (gone)
    {
        removed.add (entry.getFullPathName());
        log.write (logCategory, "removed " + entry.getFullPathName() + ", left by an interrupted run");
    }
    else
    {
        log.write (logCategory, "could not remove " + entry.getFullPathName() + ", left by an interrupted run");
    }
    return gone;
}
/** A placement without a journal (the settings page's reinstall) copies
    each file beside its target under this prefix and renames it into place;
    a kill mid-copy leaves the copy. Journals name their copies with the same
    prefix: while one names a path, its install owns it. */
void removeNotationCopies (const juce::Array<juce::File>& placementFolders, juce::StringArray& removed)
{
    juce::Array<juce::File> copies;
    for (const auto& folder : placementFolders)
        if (folder.isDirectory())
            for (const auto& entry : platform::FileOps::listChildren (folder))
                if (entry.getFileName().startsWith (newCopyPrefix))
                    copies.add (entry);
    if (copies.isEmpty())
        return;

    juce::StringArray owned;
    if (! InstallJournal::findNamedPaths (owned))
    {
        HubLog::getInstance().write (logCategory, "kept " + juce::String (copies.size())
                                                      + " hidden notation copies: an install journal that cannot be "
                                                        "read may own them");
        return;
    }

    for (const auto& copy : copies)
        if (! owned.contains (copy.getFullPathName()))
            removeEntry (copy, removed);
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

bool StartupCleanup::endsLikeWholeZip (const juce::File& file)
{
    using namespace startupcleanup_detail;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    const auto size = in.getTotalLength();
    if (size < endRecordBytes)
        return false;

    const auto tailBytes = (int) juce::jmin ((juce::int64) maxEndSearchBytes, size);
    juce::HeapBlock<unsigned char> tail ((size_t) tailBytes);
    if (! in.setPosition (size - tailBytes) || in.read (tail.get(), tailBytes) != tailBytes)
        return false;

    // The record: "PK\5\6", 16 bytes, a 2-byte comment length, the comment,
    // then the end of the file.
    for (int at = tailBytes - endRecordBytes; at >= 0; --at)
    {
        if (tail[at] != 'P' || tail[at + 1] != 'K' || tail[at + 2] != 5 || tail[at + 3] != 6)
            continue;
        const int commentBytes = tail[at + 20] | (tail[at + 21] << 8);
        if (at + endRecordBytes + commentBytes == tailBytes)
            return true;
    }
    return false;
}

juce::StringArray StartupCleanup::run (const Folders& folders)
{
    using namespace startupcleanup_detail;
    juce::StringArray removed;

    // Archives are written straight to "<id>.zip": one that does not end in
    // its directory was cut off mid-download and can never be installed.
    if (folders.downloads.isDirectory())
        for (const auto& entry : platform::FileOps::listChildren (folders.downloads))
            if (entry.getFileName().endsWith (".zip") && InstallPipeline::isSafeProductId (entry.getFileNameWithoutExtension())
                && entry.existsAsFile() && ! entry.isSymbolicLink() && ! endsLikeWholeZip (entry))
                removeEntry (entry, removed);

    if (folders.temporary.isDirectory())
        for (const auto& entry : platform::FileOps::listChildren (folders.temporary))
            if (entry.getFileName().startsWith (extractionPrefix)
                && InstallPipeline::isSafeProductId (entry.getFileName().substring ((int) std::strlen (extractionPrefix))))
                removeEntry (entry, removed);

    for (const auto& folder : folders.savedFiles)
        if (folder.isDirectory())
            for (const auto& entry : platform::FileOps::listChildren (folder))
                if (platform::FileOps::isAbandonedSaveFile (entry.getFileName()) && ! entry.isDirectory())
                    removeEntry (entry, removed);

    if (folders.menu.isDirectory())
        for (const auto& entry : platform::FileOps::listChildren (folders.menu))
            if (entry.getFileName().startsWith (".quorvelle-") && entry.getFileName().contains (".desktop.tmp-")
                && platform::FileOps::isAbandonedSaveFile (entry.getFileName()) && ! entry.isDirectory())
                removeEntry (entry, removed);

    removeNotationCopies (folders.notation, removed);
    return removed;
}
