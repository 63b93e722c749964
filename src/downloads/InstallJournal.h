#pragma once

#include "platform/FileOps.h"

#include <functional>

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

    At the next start, recoverAll() reads every journal left behind: when the
    record carries the journal's time the install was recorded and what was
    set aside goes; otherwise every item is put back as it was (new items
    and half-made copies removed, old ones renamed back).

    One object per install, used by the download worker that runs it;
    recoverAll() on the message thread before any task runs. Journals of
    different products are separate files, so installs of different groups
    may run at once. */
class InstallJournal
{
public:
    InstallJournal (const juce::String& productId, const juce::String& version);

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

    /** Places an item that make() writes itself (a menu entry): an existing
        target is set aside first; make() returns true when target exists. */
    bool placeMade (const juce::File& target, const std::function<bool()>& make);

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
        done (category "install"). Call once at start, before any task. */
    static void recoverAll();

    /** The journal file of a product: "install_journal_<id>.json" in the
        brand folder, beside "installed_plugins.json". */
    static juce::File getFile (const juce::String& productId);

private:
    struct Item
    {
        juce::File target;
        juce::File aside;     // where the old item is (or goes); empty: there was none
        juce::File staging;   // where a copy is made before its rename
    };

    enum class Outcome { recorded, undone };

    bool save();
    void finish (Outcome outcome);
    int indexOf (const juce::File& target) const;
    bool addItem (const juce::File& target, bool needsStaging);

    static juce::File hiddenSibling (const juce::File& target, const char* kind);
    static juce::String putBack (const Item& item);
    static juce::String dropSetAside (const Item& item);
    static void recover (const juce::File& journalFile);

    juce::String productId, version, installedAt;
    juce::Array<Item> items;
    juce::StringArray removedPaths;   // set aside without a replacement
    bool finished = false;
    bool begun = false;   // the file on disk is this install's (not one left by an earlier run)

    JUCE_DECLARE_NON_COPYABLE (InstallJournal)
};
