// DownloadManager's side of the sound-library move: the checks before a
// move starts, the commit on the message thread, the commit of a move that
// completed while the manager was being destroyed, and putting right a move
// that a killed Hub left behind. The move itself is LibraryMoveJob.

#include "downloads/DownloadManager.h"

#include "downloads/InstalledRecord.h"
#include "downloads/LibraryMoveCleanup.h"
#include "downloads/LibraryMoveJob.h"
#include "downloads/NotationSetup.h"
#include "platform/FileOps.h"
#include "platform/PathResolver.h"
#include "services/HubLog.h"

//==============================================================================
bool DownloadManager::isCurrentLibraryFolder (const juce::File& folder)
{
    using platform::PathResolver;
    return folder != juce::File() && PathResolver::resolveLinks (folder) == PathResolver::resolveLinks (getLibraryFolder());
}

juce::String DownloadManager::startLibraryMove (const juce::File& newFolder, LibraryMoveProgress onProgress,
                                                LibraryMoveCompletion onComplete)
{
    using platform::FileOps;
    using platform::PathResolver;

    if (libraryMoveInProgress)
        return "The library is already being moved.";
    if (hasActiveDownloads())
        return "Wait for downloads to finish before moving the library.";
    if (const auto wait = whyWaitForInterruptedWork(); wait.isNotEmpty())
        return wait;
    if (newFolder == juce::File())
        return "Choose a folder for the library.";

    const auto oldRoot = getLibraryFolder();
    if (isCurrentLibraryFolder (newFolder))
        return {};

    // Real paths: through a link the new folder could lie inside the library,
    // which would copy the library into itself and then delete both.
    const auto realNew = PathResolver::resolveLinks (newFolder);
    juce::StringArray names;
    for (const auto& name : LibraryMoveJournal::libraryFolderNames())
    {
        const auto subfolder = oldRoot.getChildFile (name);
        if (! subfolder.isDirectory())
            continue;

        const auto realSubfolder = PathResolver::resolveLinks (subfolder);
        if (realNew == realSubfolder || realNew.isAChildOf (realSubfolder))
            return "The new location can't be inside the library itself.";

        const auto child = newFolder.getChildFile (name);
        if (FileOps::existsWithoutFollowing (child))
            return child.getFullPathName() + " already exists. Choose an empty folder.";

        names.add (name);
    }

    if (const auto made = FileOps::createFolder (newFolder); ! made)
        return "Couldn't create " + newFolder.getFullPathName() + ": " + made.error;
    if (! FileOps::hasWriteAccess (newFolder))
        return "Couldn't write to " + newFolder.getFullPathName() + ": Permission denied";

    // The previous move may still be deleting its old copy: wait for it.
    if (libraryMoveThread.joinable())
        libraryMoveThread.join();

    // Before the first change, so that a kill can be put right; with the
    // folders' identities, so that only these very folders are ever put back
    // or deleted.
    LibraryMoveJournal journal { LibraryMoveJournal::State::moving, oldRoot, newFolder, names, {} };
    journal.recordSources();
    if (! journal.write())
        return "Couldn't start moving the library: " + LibraryMoveJournal::getFile().getFullPathName()
               + " could not be written.";

    libraryMoveInProgress = true;
    libraryMoveCancelled = false;

    // Every listener hears of the move, not only the page that started it.
    auto progressForAll = [this, pageProgress = std::move (onProgress)] (double fraction)
    {
        if (pageProgress)
            pageProgress (fraction);
        listeners.call ([fraction] (Listener& l) { l.libraryMoveChanged (true, fraction); });
    };
    auto job = std::make_shared<LibraryMoveJob> (*this, alive, journal, std::move (progressForAll), std::move (onComplete));
    try
    {
        libraryMoveThread = workerLauncher ([job] { job->run(); });
    }
    catch (const std::exception& e)
    {
        libraryMoveInProgress = false;
        LibraryMoveJournal::remove();
        return "Couldn't start moving the library: " + juce::String (e.what());
    }
    libraryMoveJob = std::move (job);
    postLibraryMoveChanged (true, 0.0);
    return {};
}

void DownloadManager::finishLibraryMove (LibraryMoveJob& job)
{
    bool recordRewritten = true;
    if (commitLibraryMove (job.getOldRoot(), job.getNewRoot(), recordRewritten))
        job.decideCommit (true, recordRewritten, {});
    else
        job.decideCommit (false, true, "Couldn't save the new library location in "
                                           + getSettingsFile().getFullPathName() + ".");
}

void DownloadManager::endLibraryMove (const juce::String& text, const LibraryMoveCompletion& onComplete)
{
    libraryMoveInProgress = false;
    if (onComplete)
        onComplete (text);
    listeners.call ([] (Listener& l) { l.libraryMoveChanged (false, 0.0); });
}

void DownloadManager::postLibraryMoveChanged (bool moving, double progress)
{
    // Never from inside startLibraryMove: the caller is still on its way out.
    juce::MessageManager::callAsync ([this, moving, progress, stillAlive = std::weak_ptr<bool> (alive)]
                                     {
                                         const auto flag = stillAlive.lock();
                                         if (flag != nullptr && *flag)
                                             listeners.call ([&] (Listener& l) { l.libraryMoveChanged (moving, progress); });
                                     });
}

bool DownloadManager::commitLibraryMove (const juce::File& oldRoot, const juce::File& newRoot, bool& recordRewritten)
{
    if (! settings.moveLibraryFolderTo (newRoot))
        return false;

    recordRewritten = true;
    for (const auto& name : LibraryMoveJournal::libraryFolderNames())
        recordRewritten = InstalledRecord::relocatePaths (oldRoot.getChildFile (name), newRoot.getChildFile (name))
                          && recordRewritten;

    if (isLibraryInstalled())
        NotationSetup::writeSamplePlayerSettings (*this, oldRoot.getChildFile ("SamplerInstruments"));
    return true;
}

void DownloadManager::completeLibraryMoveAtExit (LibraryMoveJob& job)
{
    auto journal = job.getJournal();
    const auto& oldRoot = journal.oldRoot;
    const auto& newRoot = journal.newRoot;
    bool recordRewritten = true;
    if (commitLibraryMove (oldRoot, newRoot, recordRewritten))
    {
        const auto outcome = LibraryMoveCleanup::deleteOldCopies (journal);
        LibraryMoveCleanup::removeEmptyDefaultLibraryFolder (oldRoot, newRoot);
        LibraryMoveCleanup::settleJournal (outcome, ! recordRewritten);
        HubLog::getInstance().write ("install", "library move: moved from " + oldRoot.getFullPathName() + " to "
                                                    + newRoot.getFullPathName() + " while quitting");
        return;
    }

    // The old copies are all still there: undo.
    journal.state = LibraryMoveJournal::State::moving;
    if (! journal.write())
        LibraryMoveJournal::remove();
    const auto outcome = LibraryMoveCleanup::undo (journal);
    LibraryMoveCleanup::settleJournal (outcome);
    const auto report = outcome.report();
    HubLog::getInstance().write ("install", "library move: the new location could not be saved while quitting. "
                                                + (report.isEmpty() ? "The library is still in " + oldRoot.getFullPathName() + "."
                                                                    : report));
}

juce::String DownloadManager::whyNotThisLibrarysMove (const LibraryMoveJournal& journal)
{
    // A journal alone proves nothing (a restored settings folder, a hand
    // edit): its roots must be the library folder of the settings, before
    // the move (the old place) or after its commit (the new place).
    const auto current = getLibraryFolder();
    const auto stored = settings.getStoredLibraryFolder();
    auto isLibraryFolder = [&] (const juce::File& root)
    {
        using platform::PathResolver;
        const auto real = PathResolver::resolveLinks (root);
        return real == PathResolver::resolveLinks (current)
               || (stored != juce::File() && real == PathResolver::resolveLinks (stored));
    };

    const auto setting = " is not the library folder of the settings (" + current.getFullPathName() + ")";
    if (journal.state == LibraryMoveJournal::State::moving && ! isLibraryFolder (journal.oldRoot))
        return "its old place " + journal.oldRoot.getFullPathName() + setting;
    if (journal.state == LibraryMoveJournal::State::committed && ! isLibraryFolder (journal.oldRoot)
        && ! isLibraryFolder (journal.newRoot))
        return "neither " + journal.oldRoot.getFullPathName() + " nor " + journal.newRoot.getFullPathName() + setting;
    return {};
}

void DownloadManager::recoverLibraryMove (const RecoveryProgressCallback& progress)
{
    const auto journal = LibraryMoveJournal::read();
    if (! journal.has_value())
        return;

    if (progress)
        progress ({ RecoveryProgress::Kind::libraryMove, {}, 0, 0 });

    auto& log = HubLog::getInstance();
    const auto& oldRoot = journal->oldRoot;
    const auto& newRoot = journal->newRoot;
    const auto move = "library move from " + oldRoot.getFullPathName() + " to " + newRoot.getFullPathName();

    if (const auto why = whyNotThisLibrarysMove (*journal); why.isNotEmpty())
    {
        log.write ("install", move + " left as it is: " + why);
        LibraryMoveJournal::keepAsBad (why);
        return;
    }

    if (journal->state == LibraryMoveJournal::State::committed)
    {
        if (const auto why = LibraryMoveCleanup::whyNotFinishable (*journal); why.isNotEmpty())
        {
            log.write ("install", move + " was committed but " + why + "; nothing was changed");
            LibraryMoveJournal::keepAsBad (why);
            return;
        }

        bool recordRewritten = true;
        if (! commitLibraryMove (oldRoot, newRoot, recordRewritten))
        {
            // The library is whole in the new place; use it there this run
            // even when the settings cannot be saved (they are saved again with
            // the next change), and try the rest again at the next start.
            settings.useLibraryFolder (newRoot);
            log.write ("install", "library move to " + newRoot.getFullPathName()
                                      + " finished, but the settings could not be saved");
            return;
        }

        const auto outcome = LibraryMoveCleanup::deleteOldCopies (*journal);
        if (! journal->withoutIdentities)
            LibraryMoveCleanup::removeEmptyDefaultLibraryFolder (oldRoot, newRoot);
        LibraryMoveCleanup::settleJournal (outcome, ! recordRewritten);
        log.write ("install", move + " was interrupted after it was complete; finished now");
        return;
    }

    const auto outcome = LibraryMoveCleanup::undo (*journal);
    LibraryMoveCleanup::settleJournal (outcome);
    const auto report = outcome.report();
    log.write ("install", move + " was interrupted; "
                              + (report.isEmpty() ? juce::String ("undone, the library is in the old place") : report));
}
