#include "update/SelfUpdateSwap.h"

#include "platform/FileLock.h"
#include "platform/FileOps.h"
#include "update/SelfUpdate.h"

#include <algorithm>
#include <cstring>

using platform::FileOps;

namespace
{
constexpr const char* incomingSuffix = ".quorvelle-incoming";
constexpr const char* stagedSuffix = ".quorvelle-staged";
constexpr const char* asideSuffix = ".quorvelle-old";
constexpr const char* trashSuffix = ".quorvelle-trash-";

/** Joined by hand: getChildFile would read a leading '~' as the home folder. */
juce::File childOf (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + "/" + name);
}

bool exists (const juce::File& f) { return FileOps::existsWithoutFollowing (f); }

/** Deletes a folder that a running update script might still rename: it is
    first renamed out of the way whole, so the script finds it whole or not
    at all, never half deleted. */
bool removeWhole (const juce::File& folder, const SelfUpdateSwap::Folders& folders)
{
    if (! exists (folder))
        return true;

    const auto trash = childOf (folders.parent, "." + folders.install.getFileName() + trashSuffix
                                                    + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    if (! FileOps::renameFile (folder, trash))
        return false;
    FileOps::deleteTree (trash);
    return true;
}

/** Folders of killed deletions. */
void removeTrash (const SelfUpdateSwap::Folders& folders)
{
    const auto prefix = "." + folders.install.getFileName() + trashSuffix;
    for (const auto& child : FileOps::listChildren (folders.parent))
        if (child.getFileName().startsWith (prefix))
            FileOps::deleteTree (child);
}

bool hasLeftovers (const SelfUpdateSwap::Folders& folders)
{
    if (exists (folders.incoming) || exists (folders.staged) || exists (folders.aside) || ! exists (folders.install))
        return true;
    const auto prefix = "." + folders.install.getFileName() + trashSuffix;
    for (const auto& child : FileOps::listChildren (folders.parent))
        if (child.getFileName().startsWith (prefix))
            return true;
    return false;
}

/** Every signed file becomes executable: archives made elsewhere do not
    carry the bit, and the programs must start. */
void makeSignedFilesExecutable (const juce::File& folder)
{
    std::vector<FileOps::TreeEntry> entries;
    FileOps::listTree (folder, entries);
    for (const auto& e : entries)
    {
        if (e.kind != FileOps::TreeEntry::Kind::file || e.relativePath.endsWith (platform::CodeSignature::signatureSuffix))
            continue;
        const auto file = childOf (folder, e.relativePath);
        if (platform::CodeSignature::getSignatureFile (file).existsAsFile())
            file.setExecutePermission (true);
    }
}
} // namespace

SelfUpdateSwap::Folders SelfUpdateSwap::foldersFor (const juce::File& folder)
{
    Folders f;
    f.parent = folder.getParentDirectory();

    auto installName = folder.getFileName();
    for (const auto* suffix : { incomingSuffix, stagedSuffix, asideSuffix })
    {
        const auto suffixLength = (int) std::strlen (suffix);
        if (installName.startsWithChar ('.') && installName.endsWith (suffix) && installName.length() > suffixLength + 1)
        {
            installName = installName.substring (1, installName.length() - suffixLength);
            break;
        }
    }

    f.install = childOf (f.parent, installName);
    f.incoming = childOf (f.parent, "." + installName + incomingSuffix);
    f.staged = childOf (f.parent, "." + installName + stagedSuffix);
    f.aside = childOf (f.parent, "." + installName + asideSuffix);
    return f;
}

void SelfUpdateSwap::discardStaged (const Folders& folders)
{
    removeWhole (folders.incoming, folders);
    removeWhole (folders.staged, folders);
}

bool SelfUpdateSwap::stage (const juce::File& newProgramFolder, const Folders& folders, const juce::File& tempFolder,
                            const platform::CodeSignature::PublicKey& key, juce::String& reason)
{
    // Held while the folders change, so a Hub starting meanwhile leaves them alone.
    platform::FileLock lock (tempFolder.getChildFile (lockFileName));
    if (! lock.tryLock())
    {
        reason = "another update is being installed";
        return false;
    }

    // Leftovers of an earlier update; the running Hub is in the install folder.
    discardStaged (folders);
    removeWhole (folders.aside, folders);
    removeTrash (folders);
    if (exists (folders.incoming) || exists (folders.staged) || exists (folders.aside))
    {
        reason = "an earlier update's folders cannot be removed";
        return false;
    }

    auto fail = [&] (const juce::String& why)
    {
        reason = why;
        discardStaged (folders);
        return false;
    };

    if (auto copied = FileOps::copyDirectory (newProgramFolder, folders.incoming); ! copied)
        return fail ("the new build could not be copied beside the install folder: " + copied.error);

    // Whole: the same entries as the new build, nothing missing.
    std::vector<FileOps::TreeEntry> wanted, copied;
    if (! FileOps::listTree (newProgramFolder, wanted) || ! FileOps::listTree (folders.incoming, copied))
        return fail ("the copied build cannot be listed");
    auto isCopied = [] (const FileOps::TreeEntry& e) { return e.kind == FileOps::TreeEntry::Kind::file
                                                              || e.kind == FileOps::TreeEntry::Kind::folder; };
    wanted.erase (std::remove_if (wanted.begin(), wanted.end(), [&] (const auto& e) { return ! isCopied (e); }), wanted.end());
    auto byPath = [] (const FileOps::TreeEntry& a, const FileOps::TreeEntry& b) { return a.relativePath < b.relativePath; };
    std::sort (wanted.begin(), wanted.end(), byPath);
    std::sort (copied.begin(), copied.end(), byPath);
    if (! std::equal (wanted.begin(), wanted.end(), copied.begin(), copied.end(),
                      [] (const auto& a, const auto& b) { return a.relativePath == b.relativePath && a.kind == b.kind; }))
        return fail ("the copied build differs from the new build");

    makeSignedFilesExecutable (folders.incoming);

    if (auto flushed = FileOps::flushFileSystem (folders.incoming); ! flushed)
        return fail ("the new build could not be written to the disk: " + flushed.error);

    // Checked where it will run from: the copy is what gets renamed into place.
    if (! SelfUpdate::verifyProgramFolder (folders.incoming, key, reason))
        return fail ("the copied build failed its check: " + reason);

    if (auto renamed = FileOps::renameFile (folders.incoming, folders.staged); ! renamed)
        return fail (renamed.error);
    FileOps::syncFolder (folders.parent);
    return true;
}

juce::String SelfUpdateSwap::exchangeIntoPlace (const Folders& folders)
{
    if (auto exchanged = FileOps::exchangePaths (folders.staged, folders.install); ! exchanged)
        return "folders not exchanged (" + exchanged.error + "); the update script renames them";

    // The staged name now holds the old build: a kill from here on leaves the
    // new build in place, and whatever stays under the hidden names is removed
    // by the next start or by the script.
    FileOps::syncFolder (folders.parent);
    if (auto renamed = FileOps::renameFile (folders.staged, folders.aside); ! renamed)
        return "new version in place; the previous one stays beside it: " + renamed.error;
    FileOps::syncFolder (folders.parent);
    return "new version in place; the previous one is removed after the restart";
}

SelfUpdateSwap::RecoveryOutcome SelfUpdateSwap::recover (const juce::File& executable, const juce::File& tempFolder)
{
    const auto running = executable.getParentDirectory();
    const auto folders = foldersFor (running);

    if (! hasLeftovers (folders))
        return {};

    // The script holds this while it waits for the old Hub and swaps.
    platform::FileLock lock (tempFolder.getChildFile (lockFileName));
    if (! lock.tryLock())
        return { Recovery::busy, "an update is being installed by its script; its folders were left alone" };

    RecoveryOutcome outcome;
    removeWhole (folders.incoming, folders);

    if (! exists (folders.install))
    {
        // Stopped between the two renames (or this Hub was started from one
        // of the hidden folders): put one whole build back in place, the one
        // running if it is one of them, else the new one.
        const auto& source = running == folders.aside ? folders.aside
                           : exists (folders.staged)   ? folders.staged
                                                       : folders.aside;
        if (! exists (source))
            return { Recovery::failed, "no build was found to put back at " + folders.install.getFullPathName() };

        if (auto renamed = FileOps::renameFile (source, folders.install); ! renamed)
            return { Recovery::failed, "the interrupted update could not be completed: " + renamed.error };
        FileOps::syncFolder (folders.parent);

        outcome.result = source == folders.staged ? Recovery::finished : Recovery::undone;
        outcome.description = source == folders.staged ? "an interrupted update was completed: the new version is in place"
                                                       : "an interrupted update was undone: the previous version is back in place";
    }

    // The install folder is whole: whatever else is left goes, except the
    // folder this Hub itself runs from.
    juce::StringArray removed;
    for (const auto& leftover : { folders.staged, folders.aside })
    {
        if (! exists (leftover) || leftover == running)
            continue;
        if (removeWhole (leftover, folders))
            removed.add (leftover == folders.staged ? "the unused new version" : "the previous version");
    }
    removeTrash (folders);

    if (outcome.result == Recovery::nothing)
    {
        outcome.result = Recovery::cleanedUp;
        outcome.description = removed.isEmpty() ? "leftovers of an update were removed"
                                                : "removed " + removed.joinIntoString (" and ") + " left by an update";
    }
    else if (! removed.isEmpty())
    {
        outcome.description << "; removed " << removed.joinIntoString (" and ");
    }
    return outcome;
}
