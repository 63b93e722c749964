#pragma once

#include "downloads/ArchiveExtractor.h"
#include "downloads/InstallPlanMaker.h"
#include "downloads/JournalLock.h"
#include "downloads/RecoveryProgress.h"
#include "ownership/RemovalNotes.h"
#include "platform/FileOps.h"

/** One install, update or uninstall as a transaction on disk, at the cost of
    the work: a Hub killed at any moment leaves the old version whole and
    recorded or the new one whole and recorded, and a recovery reads only
    what the interrupted operation wrote.

    An install's journal "install_journal_<id>.json" (beside the installed-
    products record) is its plan (InstallPlan) plus a phase mark, saved
    twice: once before anything is touched (phase "placing": every file the
    new version places, with the size, time and hash the extraction
    recorded, what stands at each path and what the old version placed that
    the new one no longer carries), and once when everything is in place and
    flushed to disk (phase "placed"). Then the product's manifest
    (InstalledManifest) and the record are written, what the old version
    left is dropped where it was set aside, and the journal deleted. There
    is no save per file. No hidden folder is ever deleted for its name: a
    start settles only what a journal names.

    A start that finds a journal (recoverAll) undoes a plan still "placing"
    and finishes one "placed" (InstallSettler). Every root and path it names
    must be one of the Hub's folders for that kind of item as the settings
    and the record know them now; a journal that cannot be read, or names
    anything else, is kept as ".bad" (logged, said), and nothing is touched.
    A step the disk refuses keeps the journal for the next start, and the
    user is told what blocks it, with the journal's path.

    An uninstall's journal names only the product and a tag: removal by the
    manifest runs forward only, and the next start finishes it.

    Whoever writes or settles a product's journal holds its lock
    (JournalLock) meanwhile: an install from begin() to its end, an
    uninstall, and a recovery, which waits for a holder in another process
    and then reads the journal again. So two Hubs started at once never
    settle one journal twice.

    One object per install, used by the download worker that runs it (its
    install turn keeps two installs of one product apart); recoverAll on the
    start's recovery thread before any install runs. */
class InstallJournal
{
public:
    /** folders: the Hub's install folders now (InstallFolders::current). */
    InstallJournal (const juce::String& productId, const juce::String& version, InstallFolders folders);

    /** Undoes whatever was not committed (an install that returned early). */
    ~InstallJournal();

    /** Settles a journal of the product that an earlier run left, if any.
        False when it stays (nothing may be installed then); whyNot says
        what blocks it, naming the journal's path. */
    bool begin (juce::String& whyNot);

    /** Adds a top-level item: the file or folder source (inside the
        extraction folder) becomes the child "name" of the install folder
        root. A later item for the same place replaces an earlier one.
        merge: a patch (what the old version placed stays). */
    void addItem (InstallFolders::Kind kind, const juce::File& root, const juce::File& source, const juce::String& name,
                  bool merge = false);

    /** The full paths the record lists for the items added so far. */
    juce::StringArray getItemPaths() const;

    /** Plans the items against the old version, saves the plan and places
        everything (InstallPlacer), then flushes what was placed to disk. On
        a failure everything placed is undone and the result says why. */
    platform::FileResult placeAll (const juce::File& extractionFolder, const ArchiveExtractor::Listing& listing);

    /** True when placeAll failed because the journal could not be written
        (nothing was touched); its error is then the text for the user. */
    bool journalUnwritable() const noexcept { return unwritable; }

    /** The install folder where placeAll stopped; nullptr when none. */
    const InstallPlan::Root* getFailedRoot() const noexcept
    {
        return failedRoot >= 0 && (size_t) failedRoot < plan.roots.size() ? &plan.roots[(size_t) failedRoot] : nullptr;
    }

    /** The plan once placeAll has made it (entries of copies updated). */
    const InstallPlan& getPlan() const noexcept { return plan; }

    /** Marks the plan placed, writes the manifest and the record, then
        drops what the old version left; notes say what was kept where. False
        (whyNot) when the mark or the record could not be written: before
        the mark everything is undone; after it the journal stays and the
        next start finishes the install. */
    bool commit (juce::String& whyNot, RemovalNotes& notes);

    /** Undoes what was placed and deletes the journal (kept when something
        could not be put back, for the next start). */
    void rollBack();

    /** Puts right every install and uninstall a killed Hub left behind,
        logging what was done (category "install"), reporting progress as
        files are settled. Returns what the user must be told, one sentence
        each. */
    static juce::StringArray recoverAll (const InstallFolders& now, const RecoveryProgressCallback& progress = {});

    /** The same for one product's journal only (an install or uninstall of
        that product is about to begin; journals of others may be in flight). */
    static juce::StringArray recover (const juce::String& productId, const InstallFolders& now,
                                      const RecoveryProgressCallback& progress = {});

    /** Removes the product by its manifest as one forward transaction (see
        ProductUninstall). */
    static bool uninstall (const juce::String& productId, const juce::StringArray& recordedPaths,
                           const juce::Array<juce::File>& othersRecorded, const InstallFolders& folders,
                           juce::String& whyNot, bool forgetOnMissingDrive = false);

    /** The sentence for work that waits for a drive: "<What> waits for its
        files, which are <where>. Connect the drive ... ; until then
        <product> can be neither installed nor uninstalled." */
    static juce::String waitingForDrive (const juce::String& what, const juce::String& productId,
                                         const ownership::RootPresence::Result& missing);

    /** The folder of the product's journal (an install's or an uninstall's)
        whose drive is missing; a present result when there is none, or no
        journal. */
    static ownership::RootPresence::Result missingDriveOfJournal (const juce::String& productId, const InstallFolders& now);

    /** Removes the lock files killed Hubs left beside journals that are
        gone (start-up). */
    static void removeLeftOverLocks();

    /** The journal file of a product: "install_journal_<id>.json" in the
        brand folder, beside "installed_plugins.json". */
    static juce::File getFile (const juce::String& productId);
    static constexpr const char* filePrefix = "install_journal_";

    /** Saves a plan (or an uninstall's mark) whole; false when it failed. */
    static bool save (const juce::String& productId, const juce::String& text);

private:
    bool savePlan();
    void holdLock();

    std::unique_ptr<JournalLock> lock;   // from begin() to the end of this install
    InstallPlan plan;
    InstallPlanMaker::Sources sources;
    std::vector<InstallItem> items;
    juce::File extraction;
    bool saved = false;      // a journal of this install is on disk
    bool unwritable = false;
    int failedRoot = -1;
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE (InstallJournal)
};
