#pragma once

#include "downloads/InstallFolders.h"
#include "downloads/RecoveryProgress.h"
#include "ownership/RootPresence.h"
#include "ownership/RemovalNotes.h"

/** Uninstalls a product by its manifest, forward only: a journal naming the
    product is saved, the files the manifest lists that are still what the
    Hub placed are removed through opened folders and the folders it made
    that are left empty go (ownership::OwnedTreeRemoval), then the record
    entry and the manifest go, then the journal. A kill anywhere: the next
    start finishes it.

    What is not listed stays (the user's files, mounts, links), and so do
    files another product lists or records; a listed file that changed
    stays where it is. All of that is said. A Hub file that could not be
    removed keeps the product recorded, its manifest listing what remains,
    so the user can try again.

    Files on a drive that is missing (a folder that is not there, a mount
    point with nothing mounted, a link that leads nowhere) are not "gone":
    the uninstall is refused, the product stays recorded, and an
    interrupted one waits for the drive. At the user's word
    (forgetOnMissingDrive) the rest is removed, the product forgotten and
    what is on that drive stays where it is, said.

    A product recorded before manifests existed has its recorded single
    files removed (each through DeleteGate) and its recorded folders left,
    which is said: no list is made from what is on disk now.

    Called with the record's lock held (InstalledRecord::uninstallProduct),
    or by the start's recovery. Any thread. */
class ProductUninstall
{
public:
    /** True when the product is no longer recorded (whyNot then says what
        was left, if anything); false when nothing or not everything was
        removed (whyNot says why, and what remains). */
    static bool run (const juce::String& productId, const juce::StringArray& recordedPaths,
                     const juce::Array<juce::File>& othersRecorded, const InstallFolders& folders, juce::String& whyNot,
                     bool forgetOnMissingDrive = false);

    /** The first folder holding the product's files (by its manifest, else
        its recorded items) whose drive is missing (RootPresence); a present
        result when there is none. */
    static ownership::RootPresence::Result findMissingDrive (const juce::String& productId, const InstallFolders& folders);

    /** Finishes an uninstall whose journal a killed Hub left ({ "action":
        "uninstall", "product", "tag" }). False (why) when the journal is not
        one; the caller keeps it as ".bad" then. */
    static bool recover (const juce::var& journal, const InstallFolders& now, juce::StringArray& notices,
                         const RecoveryProgressCallback& progress, juce::String& why);

    static bool isSafeId (const juce::String& id);
};
