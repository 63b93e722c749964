#pragma once

#include "downloads/LibraryMoveJournal.h"
#include "downloads/LibraryMoveManifests.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class DownloadManager;

/** One move of the sound library ("SamplerInstruments" and "Sibelius" of
    the library folder) to another folder, run on the manager's library-move
    thread.

    Each folder is first renamed into the new folder (one rename, whatever
    its size, when both lie on one file system); what cannot be renamed
    (another file system, or a folder where something is mounted inside) is
    copied after a free-space check (platform::CheckedTreeCopy: each file
    hashed as it passes, its times kept, what was read and written recorded;
    links recreated as links, empty folders kept, mounts left where they
    are; progress reported inside large files, cancellable between and
    inside files). Then the new place is flushed to disk, the journal says
    "committed" with the copy's record and the manager commits on the
    message thread (settings, manifests, record, sample player). Only after
    that is the old copy deleted, file by file where the new copy holds the
    same bytes; what stays is said (the manager's libraryMoveNotices). A
    failure, a cancel or a commit that could not be saved rolls back, so the
    library is always whole in one place; a roll-back step that fails is
    reported with where each part lies.

    Threads: run() on the move thread; decideCommit() on the message thread;
    wake() from the manager's destructor. The callbacks are posted to the
    message thread and dropped once the manager is gone. */
class LibraryMoveJob
{
public:
    /** A copy starts only with at least the bytes to copy plus this free. */
    static constexpr juce::int64 freeSpaceMargin = 67108864;

    using ProgressCallback = std::function<void (double)>;
    using CompletionCallback = std::function<void (const juce::String&)>;

    /** journal: the one written before the move began (its folders exist
        under oldRoot, "SamplerInstruments" first, their identities recorded).
        alive: the manager's flag, read on the message thread only. */
    LibraryMoveJob (DownloadManager& manager, std::shared_ptr<bool> alive,
                    const LibraryMoveJournal& journal,
                    ProgressCallback onProgress, CompletionCallback onComplete);

    /** The whole move (move thread). The journal must already say "moving". */
    void run();

    /** The manager's answer once it tried to commit (message thread): on
        success the old copies go; otherwise the move is undone and the text
        (why the commit failed) is reported. recordRewritten false keeps the
        journal so the next start rewrites the record again. */
    void decideCommit (bool committed, bool recordRewritten, const juce::String& failure);

    /** Wakes a job waiting for the commit (the manager's destructor, after
        setting the cancel flag). */
    void wake();

    /** True when the copy is complete and committed on disk but the manager
        never answered (it was destroyed): the destructor commits then. */
    bool isAwaitingCommit() const { return stage == Stage::awaitingCommit; }


    const juce::File& getOldRoot() const noexcept { return oldRoot; }
    const juce::File& getNewRoot() const noexcept { return newRoot; }
    const CompletionCallback& getCompletionCallback() const noexcept { return onComplete; }

    /** What the move has done so far, as its journal on disk says. */
    const LibraryMoveJournal& getJournal() const noexcept { return journal; }

    /** The manifests of the library, read when the move began (the move
        thread; the message thread only while the job waits for the commit). */
    LibraryMoveManifests& getManifests() noexcept { return *manifests; }

private:
    enum class Stage { moving, awaitingCommit, finishing, done };

    juce::String moveFolders();
    juce::String copyFolders();
    juce::String createCopyFolder (const juce::String& name, const juce::File& target);
    juce::String finishAfterCopy();
    void finishOldPlace();
    juce::String rollBack();
    juce::String failureText (const juce::String& reason, const juce::String& rollBackReport) const;

    void reportProgress (double fraction);
    void postCommitRequest();
    void postCompletion (const juce::String& text);
    void postNotices (const juce::StringArray& notices);
    bool isCancelled() const;

    DownloadManager& manager;
    std::shared_ptr<bool> alive;
    const juce::File oldRoot, newRoot;
    LibraryMoveJournal journal;   // as on disk; changed on the move thread only
    std::unique_ptr<LibraryMoveManifests> manifests;
    const ProgressCallback onProgress;
    const CompletionCallback onComplete;

    bool reasonNamesOldPlace = true;   // the failure text ends "The library is still in ..."

    std::atomic<Stage> stage { Stage::moving };

    std::mutex decisionLock;
    std::condition_variable decisionChanged;
    bool decided = false, commitOk = false, keepJournal = false, woken = false;
    juce::String commitFailure;

    JUCE_DECLARE_NON_COPYABLE (LibraryMoveJob)
};
