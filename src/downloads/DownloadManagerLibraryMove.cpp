// DownloadManager's side of the sound-library move: the checks before a
// move starts, the commit (settings, manifests, record, sample player), the
// commit of a move that completed while the manager was being destroyed,
// and settling a move that a killed Hub left behind. The move itself is
// LibraryMoveJob.

#include "downloads/DownloadManager.h"
#include "downloads/DropCleaner.h"

#include "downloads/InstalledRecord.h"
#include "downloads/InstallPlan.h"
#include "downloads/JournalLock.h"
#include "ownership/RootPresence.h"
#include "downloads/LibraryMoveCleanup.h"
#include "downloads/LibraryMoveJob.h"
#include "downloads/LibraryMoveManifests.h"
#include "downloads/NotationSetup.h"
#include "downloads/WriteFailureText.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/HomePath.h"
#include "platform/KnownFolders.h"
#include "platform/MountTable.h"
#include "platform/PathResolver.h"
#include "services/HubLog.h"


namespace managerlibrarymove
{
void log (const juce::String& text)
{
    HubLog::getInstance().write ("install", "library move: " + text);
}

void step (const juce::String& what)
{
    platform::FaultInjection::step ("library move: " + what);
}

juce::String shown (const juce::File& path)
{
    return platform::HomePath::abbreviateHome (path.getFullPathName());
}

bool sameFolder (const juce::File& a, const juce::File& b)
{
    using platform::PathResolver;
    return a != juce::File() && b != juce::File() && PathResolver::resolveLinks (a) == PathResolver::resolveLinks (b);
}

/** The library folders the installed record names: the folders holding a
    recorded "SamplerInstruments" or "Sibelius" or anything inside them. */
juce::Array<juce::File> recordedLibraryFolders()
{
    juce::Array<juce::File> folders;
    const auto record = InstalledRecord::load();
    auto* object = record.getDynamicObject();
    if (object == nullptr)
        return folders;
    for (const auto& entry : object->getProperties())
        if (const auto* files = entry.value.getProperty ("files", {}).getArray())
            for (const auto& file : *files)
            {
                const auto text = file.toString();
                if (! file.isString() || ! juce::File::isAbsolutePath (text))
                    continue;
                for (const auto& name : LibraryMoveJournal::libraryFolderNames())
                {
                    const auto at = text.indexOf ("/" + name);
                    const auto end = at + 1 + name.length();
                    if (at > 0 && (end == text.length() || text[end] == '/'))
                        folders.addIfNotAlreadyThere (juce::File (text.substring (0, at)));
                }
            }
    return folders;
}
} // namespace managerlibrarymove

//==============================================================================
bool DownloadManager::isCurrentLibraryFolder (const juce::File& folder)
{
    return managerlibrarymove::sameFolder (folder, getLibraryFolder());
}

juce::String DownloadManager::sameLibraryFolderNotice (const juce::File& chosen)
{
    const auto folder = getLibraryFolder().getFullPathName();
    HubLog::getInstance().write ("install", "library move: the folder chosen, " + chosen.getFullPathName()
                                                + ", is the library's own, " + folder + "; nothing to move");
    return "The sound library is already in " + folder + ".";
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

        // A drive mounted as the library folder itself is the user's to move.
        if (platform::MountTable::isMountPoint (subfolder))
            return subfolder.getFullPathName() + " is where another file system is mounted. It can't be moved.";

        names.add (name);
    }

    // The previous move may still be deleting its old copy: wait for it.
    if (libraryMoveThread.joinable())
        libraryMoveThread.join();

    // An earlier move that waits for a drive keeps its record: a new move
    // would write over it.
    if (FileOps::existsWithoutFollowing (LibraryMoveJournal::getFile()))
        return "An interrupted move of the library is not finished yet (its record is "
               + LibraryMoveJournal::getFile().getFullPathName()
               + "). Connect the drive it was moving to, then start Quorvelle Hub again to finish it.";

    // The folders made here are the move's: an undo removes them when empty.
    juce::File madeFrom;
    for (auto folder = newFolder; ! FileOps::existsWithoutFollowing (folder) && folder != folder.getParentDirectory();
         folder = folder.getParentDirectory())
        madeFrom = folder;
    // A folder the library cannot go to is said in the Hub's words, by its
    // true cause, and logged.
    using Cause = platform::WriteFailureCause::Cause;
    const auto shownNew = managerlibrarymove::shown (newFolder);
    const auto whyNotFolder = [&] (const juce::String& verb, int errorCode, const juce::String& systemText)
    {
        // Judged at the deepest folder that stands (the rest was to be made).
        const auto judged = madeFrom != juce::File() ? madeFrom.getParentDirectory() : newFolder;
        auto cause = platform::WriteFailureCause::of (errorCode, judged);
        if (cause == Cause::unknown && errorCode == 0)
            cause = Cause::permissions;   // no write access, and no other reason to be seen
        if (cause == Cause::permissions)
            return "Quorvelle Hub may not " + verb + " " + shownNew + ". Choose a folder you may write to, or change its permissions.";
        if (cause != Cause::unknown)
            return "Quorvelle Hub can't " + verb + " " + shownNew + ". " + WriteFailureText::sentenceFor (cause);
        return "Quorvelle Hub can't " + verb + " " + shownNew + " (" + systemText + ").";
    };

    // Before the first change, the new folder included, so that a kill can
    // be put right; with the folders' identities, so that only these very
    // folders are ever put back or deleted.
    LibraryMoveJournal journal { LibraryMoveJournal::State::moving, oldRoot, newFolder, names, {} };
    journal.madeFrom = madeFrom;
    journal.tag = InstallPlan::makeTag();
    journal.newMountPoint = ownership::RootPresence::mountPointToRemember (newFolder);
    journal.recordSources();
    if (! journal.write())
        return "Couldn't start moving the library: " + LibraryMoveJournal::getFile().getFullPathName()
               + " could not be written.";
    platform::FaultInjection::step ("library move: journal written");

    const auto giveUp = [&] (const juce::String& why)
    {
        LibraryMoveCleanup::removeMadeFolders (newFolder, madeFrom);
        LibraryMoveJournal::remove();
        managerlibrarymove::log ("not moved to " + newFolder.getFullPathName() + ": " + why);
        return why;
    };
    if (const auto made = FileOps::createFolder (newFolder); ! made)
        return giveUp (whyNotFolder ("create", made.errorCode, made.error));
    if (! FileOps::hasWriteAccess (newFolder))
        return giveUp (whyNotFolder ("write to", 0, {}));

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
        // An install's old files may still be going inside the library: first they go.
        libraryMoveThread = workerLauncher ([job] { DropCleaner::waitForAll(); job->run(); });
    }
    catch (const std::exception& e)
    {
        libraryMoveInProgress = false;
        LibraryMoveJournal::remove();
        LibraryMoveCleanup::removeMadeFolders (newFolder, madeFrom);
        return "Couldn't start moving the library: " + juce::String (e.what());
    }
    libraryMoveJob = std::move (job);
    postLibraryMoveChanged (true, 0.0);
    return {};
}

void DownloadManager::finishLibraryMove (LibraryMoveJob& job)
{
    bool recordsRewritten = true;
    if (commitLibraryMove (job.getJournal(), job.getManifests(), recordsRewritten))
        job.decideCommit (true, recordsRewritten, {});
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

void DownloadManager::tellLibraryMoveNotices (const juce::StringArray& notices)
{
    listeners.call ([&notices] (Listener& l) { l.libraryMoveNotices (notices); });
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

bool DownloadManager::commitLibraryMove (const LibraryMoveJournal& journal, LibraryMoveManifests& manifests,
                                         bool& recordsRewritten)
{
    using managerlibrarymove::step;
    const auto& oldRoot = journal.oldRoot;
    const auto& newRoot = journal.newRoot;
    if (! settings.moveLibraryFolderTo (newRoot))
        return false;
    step ("settings saved");

    // The manifests name the old place as "movedFrom" until the old copy is
    // settled: the next start knows it as the library's from them.
    recordsRewritten = manifests.relocate (journal);
    step ("manifests relocated");
    for (const auto& name : LibraryMoveJournal::libraryFolderNames())
        recordsRewritten = InstalledRecord::relocatePaths (oldRoot.getChildFile (name), newRoot.getChildFile (name))
                           && recordsRewritten;
    step ("record relocated");

    if (isLibraryInstalled())
        NotationSetup::writeSamplePlayerSettings (*this, oldRoot.getChildFile ("SamplerInstruments"));
    return true;
}

void DownloadManager::completeLibraryMoveAtExit (LibraryMoveJob& job)
{
    auto journal = job.getJournal();
    const auto& oldRoot = journal.oldRoot;
    const auto& newRoot = journal.newRoot;
    bool recordsRewritten = true;
    if (commitLibraryMove (journal, job.getManifests(), recordsRewritten))
    {
        LibraryMoveCleanup::finishAtOldPlace (journal, job.getManifests(), ! recordsRewritten);
        managerlibrarymove::log ("moved from " + oldRoot.getFullPathName() + " to " + newRoot.getFullPathName() + " while quitting");
        return;
    }

    // The old copies are all still there: undo.
    journal.state = LibraryMoveJournal::State::moving;
    if (! journal.write())
        LibraryMoveJournal::remove();
    const auto outcome = LibraryMoveCleanup::undo (journal, job.getManifests());
    LibraryMoveCleanup::settleJournal (outcome);
    const auto report = outcome.report();
    managerlibrarymove::log ("the new location could not be saved while quitting. "
                             + (report.isEmpty() ? "The library is still in " + oldRoot.getFullPathName() + "." : report));
}

//==============================================================================
juce::String DownloadManager::whyNotThisLibrarysMove (const LibraryMoveJournal& journal, const LibraryMoveManifests& manifests)
{
    using managerlibrarymove::sameFolder;

    // A journal alone proves nothing (a restored settings folder, a hand
    // edit). Before its commit its old place must be the library folder of
    // the settings; after it, a place the Hub's own records know the library
    // in (the settings, the installed record, the manifests and the place
    // they say it was moved from), and one of the two places must be the
    // library folder of the settings (the old one when the commit was cut
    // short before the settings were saved).
    const auto current = getLibraryFolder();
    const auto stored = settings.getStoredLibraryFolder();
    auto isSettingsFolder = [&] (const juce::File& root) { return sameFolder (root, current) || sameFolder (root, stored); };
    const auto setting = " is not the library folder of the settings (" + current.getFullPathName() + ")";

    if (journal.state == LibraryMoveJournal::State::moving)
        return isSettingsFolder (journal.oldRoot) ? juce::String() : "its old place " + journal.oldRoot.getFullPathName() + setting;

    // The default library folder is the Hub's own too: a library that never
    // moved before has no other record of it once the move's commit has
    // rewritten the record.
    juce::Array<juce::File> known { current, stored, platform::KnownFolders::getMusic().getChildFile ("Quorvelle") };
    known.addArray (managerlibrarymove::recordedLibraryFolders());
    known.addArray (manifests.knownLibraryFolders());
    bool oldIsKnown = false;
    for (const auto& place : known)
        oldIsKnown = oldIsKnown || sameFolder (journal.oldRoot, place);

    if (! oldIsKnown)
        return "its old place " + journal.oldRoot.getFullPathName() + " is not a place the Hub knows the library in";
    if (! isSettingsFolder (journal.oldRoot) && ! isSettingsFolder (journal.newRoot))
        return "neither " + journal.oldRoot.getFullPathName() + " nor " + journal.newRoot.getFullPathName() + setting;
    return {};
}

juce::StringArray DownloadManager::recoverLibraryMove (const RecoveryProgressCallback& progress)
{
    using managerlibrarymove::log;
    using managerlibrarymove::shown;
    juce::StringArray notices;

    // Another Hub's start may be settling it: read once that one is done.
    const JournalLock hold (LibraryMoveJournal::getFile());
    juce::File setAside;
    const auto journal = LibraryMoveJournal::read (&setAside);
    if (! journal.has_value())
    {
        if (setAside != juce::File())
            notices.add ("The record of an interrupted library move could not be read. It was kept as "
                         + shown (setAside) + "; the library is used from " + shown (getLibraryFolder()) + ".");
        return notices;
    }

    if (progress)
        progress ({ RecoveryProgress::Kind::libraryMove, {}, 0, 0 });

    if (journal->state == LibraryMoveJournal::State::settled)
    {
        // Only the manifests' note of the old place was left to drop.
        LibraryMoveManifests manifests (journal->oldRoot, journal->newRoot);
        LibraryMoveCleanup::dropJournal (*journal, manifests);
        return notices;
    }

    const auto& oldRoot = journal->oldRoot;
    const auto& newRoot = journal->newRoot;
    const auto move = "the move from " + oldRoot.getFullPathName() + " to " + newRoot.getFullPathName();
    LibraryMoveManifests manifests (oldRoot, newRoot);

    if (const auto why = whyNotThisLibrarysMove (*journal, manifests); why.isNotEmpty())
    {
        const bool committedHere = journal->state == LibraryMoveJournal::State::committed && isCurrentLibraryFolder (newRoot);
        if (committedHere && isLibraryInstalled())
            NotationSetup::writeSamplePlayerSettings (*this, {});   // follows only a folder the Hub set itself

        // Committed to the library folder of the settings, and nothing of
        // the library left at the old place: there is nothing to act on.
        if (committedHere && LibraryMoveCleanup::holdsNoLibraryFolder (oldRoot))
        {
            log (move + " was committed and its old place holds nothing of the library; its record goes");
            LibraryMoveJournal::remove();
            return notices;
        }

        log (move + " was left as it is: " + why);
        const auto kept = LibraryMoveJournal::keepAsBad (why);
        const auto keptText = kept != juce::File() ? " (the record of the move was kept as " + shown (kept) + ")" : juce::String();
        if (committedHere)
            notices.add ("The library is in " + shown (newRoot) + ". Whatever is left in " + shown (oldRoot)
                         + " stays there: nothing the Hub keeps shows the library was there" + keptText + ".");
        else
            notices.add ("A record of an interrupted library move from " + shown (oldRoot) + " to " + shown (newRoot)
                         + " does not fit where the Hub keeps the library, so nothing was changed" + keptText
                         + ". The library is used from " + shown (getLibraryFolder()) + ".");
        return notices;
    }

    // The new place on a drive that is missing holds what is to be put
    // right (a partial copy, or the library itself): the record waits.
    // (A new place the move was to make, cut short before it made it, is
    // judged by the folder it was to be made in.)
    const auto newPlace = journal->madeFrom != juce::File() ? journal->madeFrom.getParentDirectory() : newRoot;
    if (const auto missing = ownership::RootPresence::of (newPlace, journal->newMountPoint); missing.isMissing())
    {
        log (move + " waits for " + newRoot.getFullPathName() + " (" + missing.describe() + "); left as it is until then");
        notices.add ("An interrupted move of the library to " + shown (newRoot) + " waits for its drive: " + missing.describe()
                     + ". Connect it, and Quorvelle Hub " + (journal->state == LibraryMoveJournal::State::moving ? "puts it right" : "finishes it")
                     + " at its next start.");
        return notices;
    }

    if (journal->state == LibraryMoveJournal::State::moving)
    {
        const auto outcome = LibraryMoveCleanup::undo (*journal, manifests);
        LibraryMoveCleanup::settleJournal (outcome);
        const auto report = outcome.report();
        log (move + " was interrupted; " + (report.isEmpty() ? juce::String ("undone, the library is in the old place") : report));
        if (report.isNotEmpty())
            notices.add (report);
        else
            notices.add ("An interrupted move of the library was undone: the library is in " + shown (oldRoot) + ".");
        return notices;
    }

    notices.addArray (settleCommittedLibraryMove (*journal, manifests, progress));
    return notices;
}

juce::StringArray DownloadManager::settleCommittedLibraryMove (const LibraryMoveJournal& journal, LibraryMoveManifests& manifests,
                                                              const RecoveryProgressCallback& progress)
{
    using managerlibrarymove::log;
    using managerlibrarymove::shown;
    using Place = LibraryMoveCleanup::Place;
    const auto& oldRoot = journal.oldRoot;
    const auto& newRoot = journal.newRoot;
    const auto move = "the move from " + oldRoot.getFullPathName() + " to " + newRoot.getFullPathName();
    juce::StringArray notices;

    if (const auto why = LibraryMoveCleanup::whyNotFinishable (journal); why.isNotEmpty())
    {
        log (move + " was committed but " + why + "; nothing was changed");
        const auto kept = LibraryMoveJournal::keepAsBad (why);
        notices.add ("A record of an interrupted library move from " + shown (oldRoot) + " to " + shown (newRoot)
                     + " does not fit what is on disk (" + why + "), so nothing was changed"
                     + (kept != juce::File() ? " (the record was kept as " + shown (kept) + ")" : juce::String())
                     + ". The library is used from " + shown (getLibraryFolder()) + ".");
        return notices;
    }

    const auto found = LibraryMoveCleanup::findLibrary (journal, manifests);
    if (found.place == Place::neither)
    {
        // The new place is not there now (a drive not plugged in): nothing
        // is changed, and the next start looks again.
        log (move + " was committed, but " + found.missing + " is missing; left as it is until the next start");
        notices.add ("The library was being moved to " + shown (newRoot) + ", but " + shown (juce::File (found.missing))
                     + " cannot be found. Nothing was changed; the Hub finishes the move when it is there again.");
        return notices;
    }

    if (found.place == Place::oldPlace)
    {
        // The new place no longer holds all of it, the old one still does.
        bool recordsRewritten = true;
        if (! settings.moveLibraryFolderTo (oldRoot))
            settings.useLibraryFolder (oldRoot);
        recordsRewritten = manifests.relocateBack (journal);
        for (const auto& name : LibraryMoveJournal::libraryFolderNames())
            recordsRewritten = InstalledRecord::relocatePaths (newRoot.getChildFile (name), oldRoot.getChildFile (name))
                               && recordsRewritten;
        if (isLibraryInstalled())
            NotationSetup::writeSamplePlayerSettings (*this, newRoot.getChildFile ("SamplerInstruments"));
        if (recordsRewritten)
            LibraryMoveJournal::remove();
        log (move + " was committed, but the new place no longer holds the whole library; it stays in the old place");
        notices.add ("The library stays in " + shown (oldRoot) + ": its copy in " + shown (newRoot)
                     + (found.missing.isNotEmpty() ? " lacks " + shown (juce::File (found.missing))
                                                   : " has " + juce::String (found.differing) + " changed or missing library "
                                                         + (found.differing == 1 ? "file" : "files"))
                     + ". What is in " + shown (newRoot) + " was left as it is.");
        return notices;
    }

    bool recordsRewritten = true;
    if (! commitLibraryMove (journal, manifests, recordsRewritten))
    {
        // The library is whole in the new place; use it there this run
        // even when the settings cannot be saved (they are saved again with
        // the next change), and try the rest again at the next start.
        settings.useLibraryFolder (newRoot);
        log (move + " finished, but the settings could not be saved");
        notices.add ("The library was moved to " + shown (newRoot) + ", but the settings could not be saved. "
                     "The Hub tries again at its next start.");
        return notices;
    }

    const auto outcome = LibraryMoveCleanup::finishAtOldPlace (journal, manifests, ! recordsRewritten,
                                                               [&progress] (juce::int64 done, juce::int64 total)
                                                               {
                                                                   if (progress)
                                                                       progress ({ RecoveryProgress::Kind::libraryMove, {}, done, total });
                                                               });
    log (move + " was interrupted after it was complete; finished now");
    notices.add ("An interrupted move of the library was finished: the library is in " + shown (newRoot) + ".");
    if (found.differing > 0)
        notices.add (juce::String (found.differing) + " library " + (found.differing == 1 ? "file is" : "files are")
                     + " missing or changed in " + shown (newRoot) + "; reinstall the library to repair "
                     + (found.differing == 1 ? "it." : "them."));
    notices.addArray (outcome.notices);
    return notices;
}
