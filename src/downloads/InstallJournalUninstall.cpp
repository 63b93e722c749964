// InstallJournal: an uninstall as one transaction.

#include "downloads/InstallJournal.h"

#include "downloads/DeleteGate.h"
#include "downloads/InstallJournalDetail.h"
#include "downloads/InstalledRecord.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"

// Sets path aside unless another product records it; a real folder holding others' recorded paths
// is gone through child by child. Example: others record Lib/b.wav, so Lib/a.wav is set aside
// while Lib/b.wav and Lib itself stay.
bool InstallJournal::setAsideTree (const juce::File& path, const juce::Array<juce::File>& othersRecorded)
{
    bool holdsOthers = false;
    for (const auto& other : othersRecorded)
    {
        if (other == path)
            return true;   // another product records it too: it stays theirs
        holdsOthers = holdsOthers || other.isAChildOf (path);
    }

    // A symbolic link is set aside as the link, never followed into.
    if (! holdsOthers || path.isSymbolicLink() || ! path.isDirectory())
        return setAside (path);

    // A shared folder (a library another product merged files into): our
    // part goes, what the other product recorded stays.
    for (const auto& child : platform::FileOps::listChildren (path))
        if (! setAsideTree (child, othersRecorded))
            return false;
    return true;
}

bool InstallJournal::uninstall (const juce::String& productId, const juce::StringArray& recordedPaths,
                                const juce::Array<juce::File>& othersRecorded, const InstallFolders& folders,
                                juce::String& whyNot)
{
    using namespace installjournal_detail;
    auto& log = HubLog::getInstance();

    // Every item is judged before any is touched: an uninstall happens
    // whole, or not at all.
    juce::Array<juce::File> toGo;
    for (const auto& text : recordedPaths)
    {
        if (text.isEmpty())
            continue;
        juce::String why;
        juce::File path;
        if (! isUsablePath (text))
        {
            why = "not a plain absolute path";
        }
        else
        {
            path = juce::File (text);
            // Paths already gone, and those another product records, are skipped rather than
            // refused.
            if (! exists (path) || othersRecorded.contains (path))
                continue;
            why = folders.whyNotAnItem (path);
            if (why.isEmpty())
            {
                DeleteGate::Request request;
                request.path = path;
                request.roots = folders.rootsFor (path);
                // DeleteGate has the last word on an item the folders accept.
                why = DeleteGate::whyKept (request);
            }
        }

        if (why.isNotEmpty())
        {
            log.write (logCategory, "kept " + text + " (not made by the Hub: " + why + "); the uninstall of " + productId
                                        + " removed nothing");
            whyNot = "Its list of installed files names " + text
                     + ", which is not something Quorvelle Hub installs in its install folders (" + why + "). Nothing was removed.";
            // The first refusal ends the uninstall before its journal begins, so nothing has been
            // touched.
            return false;
        }
        toGo.add (path);
    }

    // A drive mounted inside a recorded folder is no part of the product:
    // it stays where it is mounted, with the folders that lead to it.
    auto stays = othersRecorded;
    juce::StringArray leftMounts;
    for (const auto& path : toGo)
        for (const auto& mount : platform::FileOps::findMountPoints (path))
        {
            // The mount joins stays, so setAsideTree leaves it and the folders that lead to it.
            stays.add (juce::File (mount));
            leftMounts.add (mount);
            log.write (logCategory, "left " + mount + " (another file system is mounted there)");
        }

    // The journal is begun only after every path was judged; it carries no version.
    InstallJournal journal (productId, {}, folders);
    journal.uninstalling = true;
    if (! journal.begin())
    {
        whyNot = "The uninstall could not be started: its journal could not be written in "
                 + getBrandDataFolder().getFullPathName() + ". Nothing was removed.";
        return false;
    }

    for (const auto& path : toGo)
    {
        if (! journal.setAsideTree (path, stays))
        {
            // Everything set aside so far is put back.
            journal.rollBack();
            whyNot = path.getFullPathName() + " could not be removed (is it in use?). Everything was put back.";
            log.write (logCategory, "could not uninstall " + productId + ": " + whyNot);
            return false;
        }
    }

    step ("recording");
    // A failed save still counts when the entry is gone anyway.
    if (! InstalledRecord::removeEntry (productId) && InstalledRecord::hasEntry (productId))
    {
        journal.rollBack();
        whyNot = "The list of installed products could not be saved, so its files were put back. Nothing was removed.";
        return false;
    }
    step ("recorded");

    // Finished only once the record no longer lists the product.
    journal.finish (Outcome::recorded);
    if (leftMounts.isEmpty())
    {
        log.write (logCategory, "uninstalled " + productId);
        return true;
    }
    log.write (logCategory, "uninstalled " + productId + " except " + juce::String (leftMounts.size())
                                + (leftMounts.size() == 1 ? " folder" : " folders") + " where another file system is mounted: "
                                + leftMounts.joinIntoString (", "));
    // Still a success: whyNot here only tells the user which mounts were left.
    whyNot = "Its files were removed, but " + leftMounts.joinIntoString (", ")
             + (leftMounts.size() == 1 ? " was" : " were") + " left as it is: another drive is mounted there.";
    return true;
}
