#pragma once

#include "downloads/InstallFolders.h"
#include "downloads/RecoveryProgress.h"
#include "platform/FileIdentity.h"
#include "platform/FileOps.h"
#include "platform/ItemFingerprint.h"


/** One install or update as a transaction, kept on disk so that a Hub killed
    at any moment leaves either the old version whole and recorded or the new
    one whole and recorded.

    Before an installed item (file or folder) is touched, the journal
    "install_journal_<id>.json" beside the installed-products record is saved
    whole, naming the item, the hidden name in its own folder that the old
    item is renamed to (".quorvelle-old-<name>-<tag>") and the hidden name a
    copy is made under before it is renamed into place
    (".quorvelle-new-<name>-<tag>"). The new item is placed by one rename:
    from the extraction folder when both lie on one file system, else from
    the copy beside it. commit() writes the record with the journal's
    "installedAt" time, then deletes what was set aside and the journal;
    rollBack() removes what was placed and renames the old items back.

    The journal also names the Hub's install folders it was written for
    and, before an item is renamed into place, the item's fingerprint
    (platform::ItemFingerprint) and its device and inode: what it is, which
    a remount or a reboot does not change, with the numbers as extra
    certainty on the same mount. What was set aside is told by the hidden
    name the journal gave it (a delete cut short leaves part of it).

    At the next start, recoverAll() reads every journal left behind: when the
    record carries the journal's time the install was recorded and what was
    set aside goes; otherwise every item is put back as it was (new items
    and half-made copies removed, old ones renamed back). It acts only on
    items of the kinds the Hub installs inside recorded folders that are
    still the Hub's for that kind, and removes a placed item only while it is
    the very item placed, unchanged (every delete asks DeleteGate). A placed
    item that is no longer what was placed (rewritten in place, or another
    item that took its name) is never deleted: it is kept under a visible
    name beside it ("<name> (changed, kept by Quorvelle Hub)") and the old
    item put back, so one whole version stands; the user is told. A step
    the file system refuses now (in use, read-only) keeps the journal, and
    the next start tries again. Only a journal that cannot be read, or that
    names items outside the Hub's folders, is kept as ".bad" (nothing is
    changed then). A journal written before fingerprints is judged by the
    device, inode and shape it recorded; one of an earlier version still
    (no folders, no identities) is judged against the Hub's folders now and
    never removes a placed item.

    An uninstall is the same transaction the other way round (uninstall()):
    every recorded item is set aside by rename, the record written without
    the product, then what was set aside deleted; the next start finishes it
    when the record no longer has the product, else renames everything back.

    One object per install, used by the download worker that runs it;
    recoverAll() on the message thread before any task runs. Journals of
    different products are separate files, so installs of different groups
    may run at once. */
class InstallJournal
{
public:
    /** folders: the Hub's install folders now (InstallFolders::current);
        every item placed or set aside must be an item of its kind in one. */
    InstallJournal (const juce::String& productId, const juce::String& version, InstallFolders folders = {});

    /** Undoes whatever was not committed (an install that returned early). */
    ~InstallJournal();

    /** Saves the journal before anything is touched; false when it cannot
        be written (then nothing may be installed). A journal of the product
        that an earlier run could not finish is put right first; while it
        stays, nothing is installed either. */
    bool begin();

    /** Puts source at target. An existing target is first set aside; the
        source is renamed into place when mayMove is set and both lie on one
        file system, else copied beside the target and renamed. A target this
        install placed already is replaced (its original stays set aside).
        On failure the target is as it was before this call, or absent when
        this install had placed it. */
    platform::FileResult place (const juce::File& source, const juce::File& target, bool mayMove);

    /** Sets an item aside that the new version no longer carries: deleted at
        commit, renamed back at roll-back. */
    bool setAside (const juce::File& target);

    /** True when the install has touched anything on disk. */
    bool hasChanges() const noexcept { return ! items.isEmpty(); }

    /** Records the paths with the version (InstalledRecord::recordInstall),
        then deletes what was set aside and the journal. False when the record
        could not be written: everything is rolled back then. */
    bool commit (const juce::StringArray& paths);

    /** Removes what was placed and renames the old items back, then deletes
        the journal (kept when something could not be put back, so that the
        next start tries again). */
    void rollBack();

    /** Puts right every install a killed Hub left behind, logging what was
        done (category "install"). Call once at start, before any task.
        Returns what the user must be told (items kept under another name,
        journals that could not be settled), one sentence each. progress
        hears of each journal's entries as they are settled. */
    static juce::StringArray recoverAll (const InstallFolders& now, const RecoveryProgressCallback& progress = {});

    /** Removes the product's recorded items as one transaction (see above).
        Before anything is touched, every existing recorded path must be an
        item of its kind in the folders and pass DeleteGate; otherwise nothing
        is removed and whyNot says which path and why (also logged). Paths
        another product's entry records stay, and so do folders on which
        another file system (a drive) is mounted: a folder holding some of
        them loses only the rest of its content. False when an item could
        not be set aside or the record could not be written (all put back
        then). True with whyNot set when something was left (a mounted
        drive): whyNot then says what, for the user.
        Called by InstalledRecord::uninstallProduct, which holds the record's
        lock and has checked the entry. */
    static bool uninstall (const juce::String& productId, const juce::StringArray& recordedPaths,
                           const juce::Array<juce::File>& othersRecorded, const InstallFolders& folders,
                           juce::String& whyNot);

    /** Adds to paths every path that a journal on disk names (kept ones
        that could not be read included): the hidden items it owns. False
        when some journal cannot be read, so what it owns is unknown. */
    static bool findNamedPaths (juce::StringArray& paths);

    /** The journal file of a product: "install_journal_<id>.json" in the
        brand folder, beside "installed_plugins.json". */
    static juce::File getFile (const juce::String& productId);

private:
    struct Item
    {
        juce::File target;
        juce::File aside;     // where the old item is (or goes); empty: there was none
        juce::File staging;   // where a copy is made before its rename
        platform::FileIdentity placed;   // the new item, once known (before its rename into place)
        juce::String fingerprint;        // and what it was then (platform::ItemFingerprint)
        juce::String shape;              // journals written before fingerprints: what it held
    };

    /** What a roll-back or a recovery did, for its log line and the user. */
    struct Tally
    {
        int putBack = 0;          // old items renamed back
        int deleted = 0;          // items the Hub made that were deleted
        int kept = 0;             // items not shown to be the Hub's: left or kept under another name
        juce::String failures;    // steps the file system refused: tried again later
        juce::StringArray notes;  // for the user: where an item was kept
        juce::String describe() const;
    };

    enum class Outcome { recorded, undone };
    enum class Removal { cleared, notTheHubs, failed };

    bool save();
    void finish (Outcome outcome);
    int indexOf (const juce::File& target) const;
    bool addItem (const juce::File& target, bool needsStaging);
    bool notePlaced (int index, const juce::File& item);
    juce::Array<juce::File> rootsOf (const juce::File& target) const;

    static juce::File hiddenSibling (const juce::File& target, const char* kind);
    static platform::ItemFingerprint::Hashing hashingFor (const juce::File& target);
    static void putBack (const Item& item, const juce::Array<juce::File>& roots, Tally& tally);
    static void dropSetAside (const Item& item, const juce::Array<juce::File>& roots, Tally& tally);
    static Removal removePlaced (const Item& item, const juce::Array<juce::File>& roots, Tally& tally);
    static bool keepUnderOtherName (const juce::File& target, const juce::String& why, Tally& tally);
    static void recover (const juce::File& journalFile, const InstallFolders& now, juce::StringArray& notices,
                         const RecoveryProgressCallback& progress = {});
    static void keepAsBad (const juce::File& journalFile, const juce::String& why);
    bool setAsideTree (const juce::File& path, const juce::Array<juce::File>& othersRecorded);

    juce::String productId, version, installedAt;
    InstallFolders folders;
    bool uninstalling = false;
    juce::Array<Item> items;
    juce::StringArray removedPaths;   // set aside without a replacement
    bool finished = false;
    bool begun = false;   // the file on disk is this install's (not one left by an earlier run)

    JUCE_DECLARE_NON_COPYABLE (InstallJournal)
};
