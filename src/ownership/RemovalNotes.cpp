/*
 * Turns the results of removals into lines of text. The user reads notices and failures, with the
 * home folder abbreviated; a private list, logged, keeps each of those events with its full path.
 * add() unpacks one OwnedTreeRemoval::Outcome relative to its root and passes each item to left(),
 * couldNotRemove() or the notice list. The keptAs, keptFor, gaveBack and keptForOwner helpers
 * record single-file decisions, each into both lists. lines() gives failures first and then
 * notices, while log() writes the logged lines plus the notices that have no full-path form.
 */
#include "ownership/RemovalNotes.h"

#include "platform/HomePath.h"
#include "services/HubLog.h"

#include <map>

namespace removalnotes_detail
{
// An empty relative path stands for the root itself. Otherwise the path is appended as text after
// a '/', so a multi-element path such as "a/b" is joined whole.
juce::File notedPath (const juce::File& root, const juce::String& relative)
{
    return relative.isEmpty() ? root : juce::File (root.getFullPathName() + "/" + relative);
}

// For example, count (1, "file", "files") gives "1 file", while 3 gives "3 files"; zero takes the
// plural.
juce::String count (int n, const char* one, const char* many)
{
    return juce::String (n) + " " + (n == 1 ? one : many);
}
} // namespace removalnotes_detail

juce::String RemovalNotes::shown (const juce::File& path)
{
    return platform::HomePath::abbreviateHome (path.getFullPathName());
}

void RemovalNotes::add (const juce::File& root, const ownership::OwnedTreeRemoval::Outcome& outcome)
{
    using namespace removalnotes_detail;

    if (outcome.rootProblem.isNotEmpty())
        failures.add ("Could not remove what Quorvelle Hub placed in " + shown (root) + ": " + outcome.rootProblem + ".");
    // Only the first nonzero error code across every add() call is kept, together with its root,
    // so later removals cannot replace the cause that gets reported.
    if (errorCode == 0 && outcome.errorCode != 0)
    {
        errorCode = outcome.errorCode;
        errorRoot = root;
    }

    for (const auto& [folder, counts] : outcome.added)
    {
        const auto [files, folders] = counts;
        // For example, 2 files and 1 folder give "2 files and 1 folder", and 0 files with 3
        // folders give "3 folders".
        const auto what = files > 0 && folders > 0 ? count (files, "file", "files") + " and " + count (folders, "folder", "folders")
                          : files > 0              ? count (files, "file", "files")
                                                   : count (folders, "folder", "folders");
        notices.add ("Kept " + what + " you added in " + shown (notedPath (root, folder)) + ".");
        logged.add ("kept " + what + " the user added in " + notedPath (root, folder).getFullPathName());
    }
    for (const auto& [copy, owner] : outcome.keptCopies)
        left (notedPath (root, copy), owner.isEmpty() ? juce::String ("Quorvelle Hub kept it when it placed another file there")
                                                      : "Quorvelle Hub kept it for " + owner + " when it placed another file there");
    for (const auto& mount : outcome.mounts)
        left (notedPath (root, mount), "another file system is mounted there");
    for (const auto& link : outcome.links)
        left (notedPath (root, link), "it is a link now, which Quorvelle Hub does not follow");

    // Changed files: each named, or counted per folder when there are many.
    std::map<juce::String, juce::StringArray> changedByFolder;
    // Paths are grouped by the text before their last '/', so "a/b.txt" joins folder "a". The map
    // also orders the folders, which fixes the order of the notices.
    for (const auto& path : outcome.changed)
        changedByFolder[path.upToLastOccurrenceOf ("/", false, false)].add (path);
    for (const auto& [folder, paths] : changedByFolder)
    {
        for (const auto& path : paths)
            logged.add ("kept " + notedPath (root, path).getFullPathName() + " (changed since the Hub placed it)");
        // A folder with up to three changed files names each of them; four or more collapse into
        // one counted notice. The log still lists every file either way.
        if (paths.size() <= 3)
            for (const auto& path : paths)
                notices.add ("Kept " + shown (notedPath (root, path)) + ": it changed since Quorvelle Hub placed it.");
        else
            notices.add ("Kept " + juce::String (paths.size()) + " files in " + shown (notedPath (root, folder))
                         + " that changed since Quorvelle Hub placed them.");
    }
    for (const auto& failure : outcome.failures)
    {
        // Each failure reads "path: reason" and is split at the first ": ", so a path that itself
        // contains ": " would be cut there.
        const auto path = failure.upToFirstOccurrenceOf (": ", false, false);
        couldNotRemove (notedPath (root, path), failure.fromFirstOccurrenceOf (": ", false, false));
    }
}

void RemovalNotes::keptAs (const juce::File& original, const juce::String& keptName, bool placedByHub)
{
    // placedByHub picks the reason: true means the Hub's own file changed, false means the Hub
    // never placed it.
    const auto why = placedByHub ? juce::String ("changed since Quorvelle Hub placed it") : juce::String ("Quorvelle Hub did not place it");
    notices.add ("Kept " + shown (original) + " as \"" + keptName + "\" (" + why + ").");
    logged.add ("kept " + original.getFullPathName() + " as " + keptName + " (" + why + ")");
}

void RemovalNotes::keptUnproven (const juce::File& original, const juce::String& keptName)
{
    const juce::String why ("Quorvelle Hub placed it, but without its list of files it cannot tell whether you changed it");
    notices.add ("Kept " + shown (original) + " as \"" + keptName + "\" (" + why + ").");
    logged.add ("kept " + original.getFullPathName() + " as " + keptName + " (placed by the Hub, its list lost)");
}

void RemovalNotes::keptFor (const juce::File& original, const juce::String& keptName, const juce::String& owner)
{
    const auto why = "Quorvelle Hub placed it for " + owner;
    notices.add ("Kept " + shown (original) + " as \"" + keptName + "\" (" + why + ").");
    logged.add ("kept " + original.getFullPathName() + " as " + keptName + " (" + why + ")");
}

void RemovalNotes::gaveBack (const juce::File& file, const juce::String& owner, const juce::String& keptName)
{
    notices.add ("Put back " + owner + "'s own " + shown (file) + " (Quorvelle Hub had kept it as \"" + keptName + "\").");
    logged.add ("put back " + owner + "'s " + file.getFullPathName() + " from " + keptName);
}

void RemovalNotes::keptForOwner (const juce::File& file, const juce::String& owner)
{
    notices.add ("Kept " + shown (file) + ": " + owner + " lists it too, and its own version of it is gone.");
    logged.add ("kept " + file.getFullPathName() + " for " + owner + ", which lists it too");
}

void RemovalNotes::left (const juce::File& folder, const juce::String& why)
{
    notices.add ("Left " + shown (folder) + " (" + why + ").");
    logged.add ("left " + folder.getFullPathName() + " (" + why + ")");
}

void RemovalNotes::couldNotRemove (const juce::File& path, const juce::String& reason)
{
    failures.add ("Could not remove " + shown (path) + ": " + reason + ".");
    logged.add ("could not remove " + path.getFullPathName() + ": " + reason);
}

juce::StringArray RemovalNotes::lines() const
{
    // Failures come first so that what is still left of the Hub's leads the window.
    auto all = failures;
    all.addArray (notices);
    return all;
}

// Notices that begin with "Kept " or "Left " are skipped because their full-path forms are already
// in logged. Every other notice, including those from note() and gaveBack(), is written as the
// user sees it.
void RemovalNotes::log (const juce::String& category, const juce::String& what) const
{
    auto& hubLog = HubLog::getInstance();
    for (const auto& line : logged)
        hubLog.write (category, what + ": " + line);
    for (const auto& line : notices)
        if (! line.startsWith ("Kept ") && ! line.startsWith ("Left "))
            hubLog.write (category, what + ": " + line);
}
