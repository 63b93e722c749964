#include "downloads/LibraryMoveJob.h"

#include "downloads/DeleteGate.h"
#include "downloads/DownloadManager.h"
#include "downloads/LibraryMoveCleanup.h"
#include "downloads/SoundLibraryInstaller.h"
#include "platform/FileOps.h"
#include "platform/ItemFingerprint.h"
#include "services/HubLog.h"

#include <juce_events/juce_events.h>

#include <vector>

using platform::FileOps;

namespace librarymovejob_detail
{
void log (const juce::String& text)
{
    HubLog::getInstance().write ("install", "library move: " + text);
}

/** The child as the file system names it (a name beginning with '~' or made
    only of dots is an ordinary name here). */
juce::File below (const juce::File& folder, const juce::String& relativePath)
{
    return juce::File (folder.getFullPathName() + "/" + relativePath);
}
} // namespace librarymovejob_detail

using namespace librarymovejob_detail;

struct LibraryMoveJob::Item
{
    juce::File source, target;
    FileOps::TreeEntry::Kind kind;
    juce::int64 size = 0;
    juce::String topName;   // set for a library folder itself
};

LibraryMoveJob::LibraryMoveJob (DownloadManager& owner, std::shared_ptr<bool> aliveFlag,
                                const LibraryMoveJournal& startJournal,
                                ProgressCallback progress, CompletionCallback completion)
    : manager (owner), alive (std::move (aliveFlag)), oldRoot (startJournal.oldRoot), newRoot (startJournal.newRoot),
      journal (startJournal), onProgress (std::move (progress)), onComplete (std::move (completion))
{
}

//==============================================================================
void LibraryMoveJob::run()
{
    // What each folder is, so that a start after a remount (other device
    // numbers) still knows them; read here, off the message thread, before
    // the first change.
    journal.recordSourceFingerprints();
    juce::String reason;
    if (! journal.write())
        reason = "Couldn't record the move in " + LibraryMoveJournal::getFile().getFullPathName() + ".";
    if (reason.isEmpty())
        reason = moveFolders();
    if (reason.isEmpty() && ! journal.copied.isEmpty())
        reason = copyFolders();
    if (reason.isEmpty())
        reason = finishAfterCopy();

    if (reason.isNotEmpty())
    {
        const auto report = rollBack();
        log (reason + (report.isEmpty() ? juce::String (" Rolled back.") : " " + report));
        stage = Stage::done;
        postCompletion (failureText (reason, report));
        return;
    }

    // Complete and flushed in the new place: from here on the move is not
    // undone by a cancel, only by a commit that cannot be saved.
    stage = Stage::awaitingCommit;
    postCommitRequest();
    {
        std::unique_lock<std::mutex> hold (decisionLock);
        decisionChanged.wait (hold, [this] { return decided || woken; });
        if (! decided)
            return;   // the manager is being destroyed: its destructor commits
    }
    stage = Stage::finishing;

    if (commitOk)
    {
        // The library is in its new place and everything points there: say
        // so now. Deleting the old copy can take longer than the copy (large
        // files on a disk that discards freed blocks); a kill meanwhile leaves
        // the journal "committed", and the next start finishes it.
        log ("moved from " + oldRoot.getFullPathName() + " to " + newRoot.getFullPathName());
        postCompletion ({});
        const auto outcome = LibraryMoveCleanup::deleteOldCopies (journal);
        LibraryMoveCleanup::removeEmptyDefaultLibraryFolder (oldRoot, newRoot);
        LibraryMoveCleanup::settleJournal (outcome, keepJournal);
        if (outcome.failed || outcome.refused)
            log ("the old copy in " + oldRoot.getFullPathName() + " could not be deleted completely");
        stage = Stage::done;
        return;
    }

    journal.state = LibraryMoveJournal::State::moving;
    if (! journal.write())
        LibraryMoveJournal::remove();
    const auto report = rollBack();
    log (commitFailure + " " + report);
    stage = Stage::done;
    postCompletion (failureText (commitFailure, report));
}

juce::String LibraryMoveJob::moveFolders()
{
    for (const auto& name : journal.folders)
    {
        const auto folder = below (oldRoot, name);
        const auto target = below (newRoot, name);
        const auto renamed = FileOps::renameFile (folder, target);
        if (renamed)
            continue;
        if (! renamed.isCrossDevice())
            return "Couldn't move " + folder.getFullPathName() + " to " + newRoot.getFullPathName()
                   + ": " + renamed.error + ".";
        journal.copied.add (name);   // on disk once its folder is made
    }
    return {};
}

juce::String LibraryMoveJob::copyFolders()
{
    using Kind = FileOps::TreeEntry::Kind;
    std::vector<Item> items;
    juce::int64 bytesToCopy = 0;

    for (const auto& name : journal.copied)
    {
        const auto source = below (oldRoot, name);
        const auto target = below (newRoot, name);
        items.push_back ({ source, target, Kind::folder, 0, name });

        std::vector<FileOps::TreeEntry> entries;
        if (! FileOps::listTree (source, entries))
            return "Couldn't read " + source.getFullPathName() + ".";

        for (const auto& entry : entries)
        {
            Item item { below (source, entry.relativePath), below (target, entry.relativePath), entry.kind, 0 };
            if (entry.kind == Kind::file)
                bytesToCopy += (item.size = item.source.getSize());
            items.push_back (std::move (item));
        }
    }

    const auto freeSpace = FileOps::getFreeSpace (newRoot);
    if (freeSpace >= 0 && freeSpace < bytesToCopy + freeSpaceMargin)
    {
        reasonNamesOldPlace = false;
        return "Not enough free space: the library needs " + SoundLibraryInstaller::describeSize (bytesToCopy)
               + ", but " + newRoot.getFullPathName() + " has " + SoundLibraryInstaller::describeSize (freeSpace)
               + " free.";
    }

    juce::int64 copiedBytes = 0;
    double lastReported = -1.0;
    for (const auto& item : items)
    {
        if (isCancelled())
            return "The move was interrupted.";
        auto failure = item.topName.isNotEmpty() ? createCopyFolder (item.topName, item.target)
                                                 : copyOne (item, copiedBytes, bytesToCopy, lastReported);
        if (failure.isNotEmpty())
            return failure;
    }
    return {};
}

juce::String LibraryMoveJob::createCopyFolder (const juce::String& name, const juce::File& target)
{
    // An undo deletes only a folder this move made. It is made under a name
    // only the Hub gives, recorded, and only then given its own name, so a
    // kill at any moment leaves nothing a later start could not tell apart
    // from a folder of the user's.
    if (FileOps::existsWithoutFollowing (target))
        return target.getFullPathName() + " already exists. Choose an empty folder.";

    const auto making = LibraryMoveCleanup::makingFolder (newRoot, name);
    if (DeleteGate::remove ({ making, { newRoot }, {}, LibraryMoveCleanup::makingPrefix }, "install",
                            "left by an earlier move") >= DeleteGate::Result::failed)
        return "Couldn't copy " + name + " to " + newRoot.getFullPathName() + ".";
    if (const auto made = FileOps::createFolder (making); ! made)
    {
        log (made.error);
        return "Couldn't copy " + name + " to " + newRoot.getFullPathName() + ".";
    }
    journal.created[name] = platform::FileIdentity::of (making);
    if (! journal.write())
        return "Couldn't record the move in " + LibraryMoveJournal::getFile().getFullPathName() + ".";

    if (FileOps::existsWithoutFollowing (target))
        return target.getFullPathName() + " already exists. Choose an empty folder.";
    if (const auto named = FileOps::renameFile (making, target); ! named)
    {
        log (named.error);
        return "Couldn't copy " + name + " to " + newRoot.getFullPathName() + ".";
    }
    return {};
}

juce::String LibraryMoveJob::copyOne (const Item& item, juce::int64& copiedBytes, juce::int64 bytesToCopy,
                                      double& lastReported)
{
    using Kind = FileOps::TreeEntry::Kind;

    auto report = [&] (juce::int64 bytesDone)
    {
        const auto fraction = bytesToCopy < 1 ? 1.0 : (double) bytesDone / (double) bytesToCopy;
        if (fraction >= lastReported + 0.01)
        {
            lastReported = fraction;
            reportProgress (fraction);
        }
    };

    platform::FileResult result;
    switch (item.kind)
    {
        case Kind::folder:
            result = FileOps::createFolder (item.target);
            break;
        case Kind::link:
            result = FileOps::copyLink (item.source, item.target);
            break;
        case Kind::file:
            result = FileOps::copyFile (item.source, item.target, &manager.libraryMoveCancelled,
                                        [&] (juce::int64 inFile) { report (copiedBytes + inFile); });
            break;
        case Kind::other:
            result = platform::FileResult::failure ("neither a file, a folder nor a link: "
                                                    + item.source.getFullPathName());
            break;
    }

    if (! result)
    {
        if (isCancelled())
            return "The move was interrupted.";
        log (result.error);
        return "Couldn't copy " + item.source.getFileName() + " to " + newRoot.getFullPathName() + ".";
    }

    if (item.kind == Kind::file)
    {
        copiedBytes += item.size;
        report (copiedBytes);
    }
    return {};
}

juce::String LibraryMoveJob::finishAfterCopy()
{
    // Nothing old may go before the new place is on the disk.
    if (const auto flushed = FileOps::flushFileSystem (newRoot); ! flushed)
        return "Couldn't write the library to " + newRoot.getFullPathName() + ": " + flushed.error + ".";

    for (const auto& name : journal.copied)
        journal.copyFingerprints[name] = platform::ItemFingerprint::of (below (newRoot, name));
    journal.state = LibraryMoveJournal::State::committed;
    if (! journal.write())
        return "Couldn't record the move in " + LibraryMoveJournal::getFile().getFullPathName() + ".";
    return {};
}

juce::String LibraryMoveJob::rollBack()
{
    const auto outcome = LibraryMoveCleanup::undo (journal);
    LibraryMoveCleanup::settleJournal (outcome);   // a failed step: the next start tries again
    return outcome.report();
}

juce::String LibraryMoveJob::failureText (const juce::String& reason, const juce::String& rollBackReport) const
{
    if (rollBackReport.isNotEmpty())
        return reason + " " + rollBackReport;
    if (! reasonNamesOldPlace)
        return reason;
    return reason + " The library is still in " + oldRoot.getFullPathName() + ".";
}

//==============================================================================
void LibraryMoveJob::decideCommit (bool committed, bool recordRewritten, const juce::String& failure)
{
    {
        const std::lock_guard<std::mutex> hold (decisionLock);
        decided = true;
        commitOk = committed;
        keepJournal = ! recordRewritten;
        commitFailure = failure;
    }
    decisionChanged.notify_all();
}

void LibraryMoveJob::wake()
{
    {
        const std::lock_guard<std::mutex> hold (decisionLock);
        woken = true;
    }
    decisionChanged.notify_all();
}

bool LibraryMoveJob::isCancelled() const
{
    return manager.libraryMoveCancelled.load();
}

void LibraryMoveJob::reportProgress (double fraction)
{
    if (! onProgress)
        return;
    juce::MessageManager::callAsync ([callback = onProgress, fraction, stillAlive = std::weak_ptr<bool> (alive)]
                                     {
                                         const auto flag = stillAlive.lock();
                                         if (flag != nullptr && *flag)
                                             callback (fraction);
                                     });
}

void LibraryMoveJob::postCommitRequest()
{
    // The job waits for the answer, so it outlives this message.
    juce::MessageManager::callAsync ([this, owner = &manager, stillAlive = std::weak_ptr<bool> (alive)]
                                     {
                                         const auto flag = stillAlive.lock();
                                         if (flag != nullptr && *flag)
                                             owner->finishLibraryMove (*this);
                                     });
}

void LibraryMoveJob::postCompletion (const juce::String& text)
{
    juce::MessageManager::callAsync ([owner = &manager, text, callback = onComplete,
                                      stillAlive = std::weak_ptr<bool> (alive)]
                                     {
                                         const auto flag = stillAlive.lock();
                                         if (flag != nullptr && *flag)
                                             owner->endLibraryMove (text, callback);
                                     });
}
