#include "downloads/LibraryMoveJob.h"

#include "ownership/DeleteGate.h"
#include "downloads/DownloadManager.h"
#include "downloads/LibraryMoveCleanup.h"
#include "downloads/SoundLibraryInstaller.h"
#include "platform/CheckedTreeCopy.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/MountTable.h"
#include "services/HubLog.h"

#include <juce_events/juce_events.h>

#include <vector>

using ownership::DeleteGate;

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

/** Marks a step of the move for tests that stop the Hub there. */
void step (const juce::String& what)
{
    platform::FaultInjection::step ("library move: " + what);
}
} // namespace librarymovejob_detail

using namespace librarymovejob_detail;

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
    // Read here, off the message thread, before the first change. What each
    // folder is after a remount (other device numbers) the manifests tell.
    manifests = std::make_unique<LibraryMoveManifests> (oldRoot, newRoot);
    juce::String reason;
    if (! journal.write())
        reason = "Couldn't record the move in " + LibraryMoveJournal::getFile().getFullPathName() + ".";
    else
        step ("journal saved");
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
        finishOldPlace();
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

        // A rename would carry a file system mounted inside along (a bind
        // mount of the user's samples, say) to the new place: copied
        // instead, the mount stays where it is.
        if (const auto mounts = platform::MountTable::mountPointsWithin (folder); ! mounts.isEmpty())
        {
            log (folder.getFullPathName() + " is copied: another file system is mounted at " + mounts.joinIntoString (", "));
            journal.copied.add (name);
            continue;
        }

        const auto renamed = FileOps::renameFile (folder, target);
        if (renamed)
        {
            step ("renamed " + name);
            continue;
        }
        if (! renamed.isCrossDevice())
            return "Couldn't move " + folder.getFullPathName() + " to " + newRoot.getFullPathName()
                   + ": " + renamed.error + ".";
        journal.copied.add (name);   // on disk once its folder is made
    }
    return {};
}

juce::String LibraryMoveJob::copyFolders()
{
    using platform::CheckedTreeCopy;
    juce::int64 bytesToCopy = 0;
    for (const auto& name : journal.copied)
    {
        const auto source = below (oldRoot, name);
        const auto survey = CheckedTreeCopy::survey (source);
        if (! survey.readable)
        {
            log (survey.error);
            return "Couldn't read " + source.getFullPathName() + ".";
        }
        if (survey.firstOther.isNotEmpty())
        {
            log ("neither a file, a folder nor a link: " + below (source, survey.firstOther).getFullPathName());
            return "Couldn't copy " + below (source, survey.firstOther).getFileName() + " to " + newRoot.getFullPathName() + ".";
        }
        bytesToCopy += survey.bytes;
    }

    const auto freeSpace = FileOps::getFreeSpace (newRoot);
    if (freeSpace >= 0 && freeSpace < bytesToCopy + freeSpaceMargin)
    {
        reasonNamesOldPlace = false;
        return "Not enough free space: the library needs " + SoundLibraryInstaller::describeSize (bytesToCopy)
               + ", but " + newRoot.getFullPathName() + " has " + SoundLibraryInstaller::describeSize (freeSpace)
               + " free.";
    }

    juce::int64 copiedBefore = 0;
    double lastReported = -1.0;
    auto report = [&] (juce::int64 bytesDone)
    {
        const auto fraction = bytesToCopy < 1 ? 1.0 : (double) bytesDone / (double) bytesToCopy;
        if (fraction >= lastReported + 0.01)
        {
            lastReported = fraction;
            reportProgress (juce::jmin (1.0, fraction));
        }
    };

    for (const auto& name : journal.copied)
    {
        if (isCancelled())
            return "The move was interrupted.";
        const auto source = below (oldRoot, name);
        const auto target = below (newRoot, name);
        if (auto failure = createCopyFolder (name, target); failure.isNotEmpty())
            return failure;

        juce::int64 copiedHere = 0;
        auto copy = CheckedTreeCopy::copy (source, target, &manager.libraryMoveCancelled,
                                           [&] (juce::int64 bytes) { copiedHere = bytes; report (copiedBefore + bytes); });
        if (! copy.outcome)
        {
            if (isCancelled())
                return "The move was interrupted.";
            log (copy.outcome.error);
            return "Couldn't copy " + (copy.failedName.isNotEmpty() ? copy.failedName : name) + " to "
                   + newRoot.getFullPathName() + ".";
        }
        copiedBefore += copiedHere;
        for (const auto& mount : copy.mounts)
            log ("left " + below (source, mount).getFullPathName() + " (another file system is mounted there)");
        journal.copies[name] = { std::move (copy.files), std::move (copy.links), std::move (copy.mounts) };
        step ("copied " + name);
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

    const auto making = LibraryMoveCleanup::makingFolder (newRoot, name, journal.tag);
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
    step ("copy folder recorded");

    if (FileOps::existsWithoutFollowing (target))
        return target.getFullPathName() + " already exists. Choose an empty folder.";
    if (const auto named = FileOps::renameFile (making, target); ! named)
    {
        log (named.error);
        return "Couldn't copy " + name + " to " + newRoot.getFullPathName() + ".";
    }
    return {};
}

juce::String LibraryMoveJob::finishAfterCopy()
{
    // Nothing old may go before the new place is on the disk.
    if (const auto flushed = FileOps::flushFileSystem (newRoot); ! flushed)
        return "Couldn't write the library to " + newRoot.getFullPathName() + ": " + flushed.error + ".";

    journal.state = LibraryMoveJournal::State::committed;
    if (! journal.write())
    {
        journal.state = LibraryMoveJournal::State::moving;
        return "Couldn't record the move in " + LibraryMoveJournal::getFile().getFullPathName() + ".";
    }
    step ("committed");
    return {};
}

void LibraryMoveJob::finishOldPlace()
{
    const auto outcome = LibraryMoveCleanup::finishAtOldPlace (journal, *manifests, keepJournal);
    if (! outcome.notices.isEmpty())
        postNotices (outcome.notices);
}

juce::String LibraryMoveJob::rollBack()
{
    if (manifests == nullptr)
        manifests = std::make_unique<LibraryMoveManifests> (oldRoot, newRoot);
    const auto outcome = LibraryMoveCleanup::undo (journal, *manifests);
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

void LibraryMoveJob::postNotices (const juce::StringArray& notices)
{
    juce::MessageManager::callAsync ([owner = &manager, notices, stillAlive = std::weak_ptr<bool> (alive)]
                                     {
                                         const auto flag = stillAlive.lock();
                                         if (flag != nullptr && *flag)
                                             owner->tellLibraryMoveNotices (notices);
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
