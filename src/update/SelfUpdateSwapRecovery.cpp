#include "update/SelfUpdateSwapRecovery.h"

#include "ownership/DeleteGate.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/HomePath.h"
#include "services/DamagedFile.h"
#include "update/SelfUpdate.h"
#include "update/SelfUpdateFiles.h"
#include "update/SelfUpdateSignedLeftovers.h"
#include "update/SelfUpdateJournal.h"
#include "update/SelfUpdateSwapMoves.h"

#include <set>

using ownership::DeleteGate;

namespace selfupdateswaprecovery_detail
{
using platform::FileOps;
using Files = SelfUpdateFiles;
using Moves = SelfUpdateSwapMoves;
using Tally = SelfUpdateSwapMoves::Tally;
using R = SelfUpdateSwap::Recovery;
using Folders = SelfUpdateSwap::Folders;
using Outcome = SelfUpdateSwap::RecoveryOutcome;
using Key = platform::CodeSignature::PublicKey;

juce::String where (const juce::File& file)
{
    return platform::HomePath::abbreviateHome (file.getFullPathName());
}

/** For the user: an update cut short that stays so for now, and where its
    files are. */
juce::String notSettledNotice (const Folders& f)
{
    juce::StringArray kept;
    for (const auto& folder : { f.incoming, f.staged, f.aside })
        if (Files::exists (folder))
            kept.add (where (folder));
    return "An update of Quorvelle Hub was interrupted and could not be finished or undone yet. "
           "Quorvelle Hub tries again the next time it starts. "
           + (kept.isEmpty() ? juce::String() : "The update's files are in " + kept.joinIntoString (" and ") + ". ")
           + "The Hub's log says which files are where.";
}

/** For the user: the update's folders kept for what they hold, which later
    updates wait for. */
juce::String keptFoldersNotice (const Tally& tally)
{
    juce::StringArray lines;
    for (const auto& [folder, why] : tally.keptFolders)
        lines.add ("Quorvelle Hub kept " + where (folder) + " from an interrupted update: " + why + ".");
    if (lines.isEmpty())
        return {};
    const bool one = lines.size() == 1;
    lines.add (juce::String ("Quorvelle Hub cannot update itself while ") + (one ? "that folder is" : "those folders are")
               + " there: move what you need out of " + (one ? "it" : "them") + ", then delete " + (one ? "it." : "them."));
    return lines.joinIntoString (" ");
}

bool isBadJournalName (const Folders& f, const juce::String& name)
{
    return name.startsWith (f.journal.getFileName() + ".bad");
}

/** A save of the journal cut short: the whole-file save's hidden temporary
    name, its process gone. */
juce::String journalSavePrefix (const Folders& f) { return "." + f.journal.getFileName() + ".tmp-"; }

bool isAbandonedJournalSave (const Folders& f, const juce::File& child)
{
    return child.getFileName().startsWith (journalSavePrefix (f)) && FileOps::isAbandonedSaveFile (child.getFileName())
        && Files::isRealFile (child);
}

void removeAbandonedJournalSaves (const Folders& f, Tally& tally)
{
    for (const auto& child : FileOps::listChildren (f.parent))
        if (isAbandonedJournalSave (f, child))
        {
            DeleteGate::Request request;
            request.path = child;
            request.roots = { f.parent };
            request.namePrefix = journalSavePrefix (f);
            if (DeleteGate::remove (request, Files::logCategory, "an unfinished save of an update's journal") == DeleteGate::Result::deleted)
                ++tally.deleted;
        }
}

bool isEmptyFolder (const juce::File& folder)
{
    std::vector<FileOps::TreeEntry> entries;
    if (! Files::isRealFolder (folder) || ! FileOps::listTree (folder, entries))
        return false;
    for (const auto& e : entries)
        if (e.kind != FileOps::TreeEntry::Kind::folder)
            return false;
    return true;
}

bool verifies (const juce::File& file, const Key& key)
{
    return platform::CodeSignature::verifyFile (file, key) == platform::CodeSignature::Status::valid;
}

/** One line for the log: which build's file is at each path. */
void logWhereFilesAre (const Folders& f, const SelfUpdateJournal& j)
{
    juce::StringArray where;
    for (const auto& e : j.entries)
    {
        const auto state = Moves::stateOf (f, e);
        where.add (e.path + ": " + (state == Moves::State::placed ? "the new version's"
                                    : state == Moves::State::previous ? "the previous version's"
                                    : state == Moves::State::absent ? "none" : "neither version's"));
    }
    Files::log ("in " + f.install.getFullPathName() + " now: " + where.joinIntoString ("; ") + "; the previous version's files are kept in "
                + f.aside.getFullPathName() + ", the new version's not yet placed in " + f.staged.getFullPathName());
}

/** The swap had begun: the program in place decides, as it is placed last. */
Outcome settleSwap (const Folders& f, const SelfUpdateJournal& j, const juce::File& running, const Key& key, Tally& tally)
{
    const auto programState = Moves::stateOf (f, j.entries.back());
    const bool forward = programState == Moves::State::placed;
    const bool back = programState == Moves::State::previous
                   || (programState == Moves::State::absent && j.entries.back().previous.isEmpty());

    juce::String problem;
    bool settled = false, wentForward = forward;
    if (forward)
    {
        settled = Moves::completeForward (f, j, key, tally, problem);
        // The new build cannot be completed (its files gone): the previous
        // one is made whole again from its kept twins instead.
        if (! settled && Moves::putBack (f, j, key, tally, problem))
            settled = true, wentForward = false;
    }
    else
    {
        settled = Moves::putBack (f, j, key, tally, problem);
        if (! settled && back && tally.left == 0 && Moves::completeForward (f, j, key, tally, problem))
            settled = true, wentForward = true;
    }

    if (! settled)
    {
        logWhereFilesAre (f, j);
        return { R::failed, "an interrupted update could not be settled now (" + tally.describe() + "): " + problem
                            + "; its journal stays and it is tried again at the next start",
                 notSettledNotice (f) };
    }

    Outcome outcome { wentForward ? R::finished : R::undone, {}, {} };
    juce::String tail;
    // A Hub started from one of the hidden folders leaves them to a start
    // from the install folder: the journal stays for it.
    if (running != f.install)
        tail = "; its folders and journal are left for a start from " + f.install.getFullPathName();
    else if (! Moves::cleanUp (f, j, running, tally))
        tail = "; its journal stays for the next start";
    outcome.description = juce::String (wentForward ? "an interrupted update was completed: the new version is in place ("
                                                    : "an interrupted update was undone: the previous version is in place (")
                          + tally.describe() + ")" + tail;
    return outcome;
}

/** The new build was being copied and checked; the install folder was not
    touched, unless the user removed it meanwhile. */
Outcome settleStaging (const Folders& f, const SelfUpdateJournal& j, const juce::File& running,
                       const juce::String& programName, const Key& key, Tally& tally)
{
    if (! Files::isBuildFile (f.install, programName, key))
    {
        // No signed program in place: the staged build may be the last
        // whole signed one. It takes the install folder's place when that
        // is gone or empty; otherwise everything stays for the user.
        bool stagedWhole = Files::isRealFolder (f.staged);
        for (const auto& e : j.entries)
            stagedWhole = stagedWhole && Files::holds (Files::childOf (f.staged, e.path), e.placed);
        juce::String why;
        stagedWhole = stagedWhole && SelfUpdate::verifyProgramFolder (f.staged, key, why);

        if (! stagedWhole || ! (! Files::exists (f.install) || isEmptyFolder (f.install)))
        {
            Files::logLeft (f.install, "no signed " + programName + " in it; the update's folders are kept beside it");
            return { R::failed, "an unfinished update was left as it is: there is no signed program in "
                                + f.install.getFullPathName() + " to go back to",
                     "Quorvelle Hub's program folder " + platform::HomePath::abbreviateHome (f.install.getFullPathName())
                         + " holds no signed Quorvelle Hub program, so an interrupted update was left as it is. "
                           "The Hub's log says which files are where." };
        }
        if (auto renamed = FileOps::renameFile (f.staged, f.install); ! renamed)
            return { R::failed, "an unfinished update's new build could not be put in place now: " + renamed.error
                                + "; it is tried again at the next start", notSettledNotice (f) };
        FileOps::syncFolder (f.parent);
        Files::log ("put back " + f.install.getFullPathName() + " (the signed new version from " + f.staged.getFileName() + ")");
        tally.placed += (int) j.entries.size();
        const auto cleaned = Moves::cleanUp (f, j, running, tally);
        return { R::finished, "an unfinished update's new build was put in place, the install folder being gone ("
                              + tally.describe() + ")" + (cleaned ? "" : "; its journal stays for the next start"), {} };
    }

    // The previous build is whole in place; a Hub running from the new
    // one leaves it, with the journal, to a start from the install folder.
    if (running == f.staged || running == f.incoming)
    {
        Files::logLeft (running, "the running Hub's folder");
        return { R::failed, "an unfinished update's new build is the folder this Hub runs from: it is left, with its journal, "
                            "for a start from " + f.install.getFullPathName(), {} };
    }

    const auto cleaned = Moves::cleanUp (f, j, running, tally);
    return { cleaned ? R::cleanedUp : R::failed,
             "an unfinished update was removed, the previous version staying in place (" + tally.describe() + ")"
                 + (cleaned ? "" : "; its journal stays for the next start"),
             {} };
}

/** Whether the file at the path of the install folder may be replaced:
    nothing there, or one of either build's files, told by any signature of
    its path (a placed file may be parted from its signature). */
bool mayReplace (const Folders& f, const juce::String& p, const Key& key)
{
    const auto target = Files::childOf (f.install, p);
    if (! Files::exists (target))
        return true;
    return Files::isRealFile (target)
        && (Files::sameContent (target, Files::childOf (f.aside, p))
            || SelfUpdateSignedLeftovers::verifiesWithAnySidecar (f, target, p, key));
}

/** A half swap without its journal. The program is placed last, so the
    program in place decides, as it does with the journal: while it is the
    previous one (the new program still staged, or the previous program's
    kept twin the same), every file that differs from its kept twin gets
    the twin back, and the running Hub (the previous build) keeps its own
    files around it. Once the new program is in place, every other file was
    placed before it: nothing moves. A file the new build added where the
    previous one had none is told by its second name in the staged folder. */
bool settleHalfSwapBySignatures (const Folders& f, const juce::String& programName, const Key& key,
                                 const SelfUpdateSignedLeftovers& signedLeftovers, Tally& tally, juce::String& problem)
{
    juce::StringArray staged, kept;
    if (Files::isRealFolder (f.staged))
        Files::listFiles (f.staged, staged);
    if (Files::isRealFolder (f.aside))
        Files::listFiles (f.aside, kept);

    const bool newProgramStaged = staged.contains (programName);
    const bool previousProgramInPlace = kept.contains (programName)
        && Files::sameContent (Files::childOf (f.install, programName), Files::childOf (f.aside, programName));
    if (! newProgramStaged && ! previousProgramInPlace)
        return true;

    // Only the publisher's files go back: whatever else is among the twins
    // keeps the folder for the user.
    juce::StringArray moves;
    for (const auto& p : Files::placingOrder (kept, programName))
        if (signedLeftovers.isSigned (f.aside, p)
            && ! Files::sameContent (Files::childOf (f.install, p), Files::childOf (f.aside, p)))
            moves.add (p);

    for (const auto& p : moves)
        if (! mayReplace (f, p, key))
            return Files::fail (problem, Files::childOf (f.install, p).getFullPathName() + " is not one of the Hub's files");

    for (const auto& p : moves)
    {
        const auto target = Files::childOf (f.install, p);
        if (! Files::placeSecondName (Files::childOf (f.aside, p), target, Files::childOf (f.aside, p), true, problem))
            return false;
        Files::log ("put back " + target.getFullPathName() + " (the previous version, told by its signature)");
        ++tally.putBack;
        platform::FaultInjection::step ("self-update: settled " + p);
    }

    // What the new build added where the previous build had nothing: placed
    // only once every file it replaces had its twin kept (the program's last),
    // and each keeps a second name in the staged folder until the update is
    // done. A signed staged file with no twin and the same bytes at its path
    // in the install folder is one; it goes, and the folders it leaves empty.
    if (! kept.contains (programName))
        return true;
    const std::set<juce::String> twins (kept.begin(), kept.end());
    std::set<juce::String> emptied;
    for (const auto& p : staged)
    {
        const auto target = Files::childOf (f.install, p);
        if (twins.count (p) > 0 || ! signedLeftovers.isSigned (f.staged, p) || ! Files::isRealFile (target)
            || ! Files::sameContent (target, Files::childOf (f.staged, p)))
            continue;
        DeleteGate::Request request;
        request.path = target;
        request.roots = { f.install };
        if (DeleteGate::remove (request, Files::logCategory, "a file the new version added, told by its signature")
            != DeleteGate::Result::deleted)
            return Files::fail (problem, target.getFullPathName() + " could not be removed");
        ++tally.deleted;
        for (auto folder = p; folder.containsChar ('/');)
        {
            folder = folder.upToLastOccurrenceOf ("/", false, false);
            emptied.insert (folder);
        }
        platform::FaultInjection::step ("self-update: settled " + p);
    }
    juce::StringArray folders;
    for (const auto& folder : emptied)
        folders.add (folder);
    Moves::removeFoldersLeftEmpty (f, folders);
    return true;
}

/** The install folder holds a whole build: its program and every file
    signed beside it verify. */
bool installIsWhole (const Folders& f, const juce::String& programName, const Key& key)
{
    if (! Files::isBuildFile (f.install, programName, key))
        return false;
    juce::StringArray names;
    for (const auto& folder : { f.staged, f.aside })
        if (Files::isRealFolder (folder))
            Files::listFiles (folder, names);
    for (const auto& p : names)
    {
        const auto file = Files::childOf (f.install, p);
        if (! Files::isSignature (p) && Files::exists (Files::childOf (f.install, p + platform::CodeSignature::signatureSuffix))
            && ! verifies (file, key))
            return false;
    }
    return true;
}

/** No journal to go by (damaged, or from an earlier version). */
Outcome settleBySignatures (const Folders& f, const juce::File& running, const juce::String& programName, const Key& key,
                            Tally& tally)
{
    const SelfUpdateSignedLeftovers signedLeftovers (f, key);
    Outcome outcome;
    auto add = [&outcome] (const juce::String& text)
    {
        outcome.description << (outcome.description.isEmpty() ? "" : "; ") << text;
    };

    // A missing or empty install folder gets back a build whose program verifies.
    if (! Files::exists (f.install) || isEmptyFolder (f.install))
    {
        juce::Array<juce::File> candidates;
        if (running != f.install)
            candidates.add (running);
        candidates.addIfNotAlreadyThere (f.staged);
        candidates.addIfNotAlreadyThere (f.aside);

        for (const auto& c : candidates)
        {
            if (! Files::isRealFolder (c) || ! Files::isBuildFile (c, programName, key))
                continue;
            if (auto renamed = FileOps::renameFile (c, f.install); ! renamed)
                return { R::failed, "an interrupted update could not be settled now: " + renamed.error
                                    + "; it is tried again at the next start", notSettledNotice (f) };
            FileOps::syncFolder (f.parent);
            Files::log ("put back " + f.install.getFullPathName() + " (the signed build from " + c.getFileName() + ")");
            outcome.result = c == f.aside ? R::undone : R::finished;
            add ("an interrupted update was resolved: the signed build from " + c.getFileName() + " is in place");
            break;
        }
        if (outcome.result == R::nothing)
        {
            Files::logLeft (f.parent, "no signed build was found to put in place at " + f.install.getFullPathName());
            return { R::failed, "no signed build was found to put in place at " + f.install.getFullPathName(),
                     "Quorvelle Hub's program folder " + platform::HomePath::abbreviateHome (f.install.getFullPathName())
                         + " is missing or empty, and no whole signed build was found beside it." };
        }
    }
    else
    {
        juce::String problem;
        const auto before = tally.putBack + tally.deleted;
        if (! settleHalfSwapBySignatures (f, programName, key, signedLeftovers, tally, problem))
        {
            Files::logLeft (f.install, "an interrupted update without its journal: " + problem);
            return { R::failed, "an interrupted update without its journal could not be settled now (" + tally.describe()
                                + "): " + problem + "; it is tried again at the next start",
                     notSettledNotice (f) };
        }
        if (tally.putBack + tally.deleted != before)
        {
            outcome.result = R::undone;
            add ("an interrupted update was undone by the signatures: the previous version is in place");
        }
    }

    const bool whole = installIsWhole (f, programName, key);
    for (const auto& leftover : { f.incoming, f.staged, f.aside })
    {
        if (! Files::exists (leftover))
            continue;
        const juce::String what ("left by an update");
        if (leftover == running)
        {
            Files::logLeft (leftover, "the running Hub's folder");
            ++tally.left;
            continue;
        }
        juce::String other;
        const bool empty = isEmptyFolder (leftover);
        if (! empty && ! whole)
        {
            Files::logKept (leftover, what, "no whole signed build is in place beside it");
            ++tally.kept;
        }
        else if (! empty && ! signedLeftovers.holdsOnlySigned (leftover, other))
        {
            const auto why = "it holds " + other + ", which is not one of Quorvelle Hub's signed files";
            Files::logKept (leftover, what, why);
            ++tally.kept;
            tally.keptFolders.push_back ({ leftover, why });
        }
        else
        {
            Moves::removeUpdateFolder (f, leftover, what, [] (const juce::String&, const juce::File&) { return true; }, tally);
        }
    }

    if (outcome.result == R::nothing)
        outcome.result = tally.kept > 0 || tally.left > 0 || ! whole ? R::failed : R::cleanedUp;
    if (outcome.description.isEmpty())
        outcome.description = outcome.result != R::cleanedUp ? "leftovers of an update were not all removed"
                            : tally.deleted > 0              ? "leftovers of an update were removed"
                                                             : "nothing of an update was left to remove";
    outcome.description << " (" << tally.describe() << ")";
    if (! whole)
    {
        Files::logLeft (f.install, "no whole signed build in it");
        outcome.notice = notSettledNotice (f);
    }
    return outcome;
}

Outcome settleWithJournal (const Folders& f, const juce::File& running, const juce::String& programName, const Key& key,
                           Tally& tally)
{
    SelfUpdateJournal j;
    juce::String reason;
    const auto read = SelfUpdateJournal::read (f.journal, j, reason);
    if (read == SelfUpdateJournal::ReadResult::ok && j.installFolder != f.install.getFullPathName())
        reason = "written for another install folder";

    if (read == SelfUpdateJournal::ReadResult::none)
        return settleBySignatures (f, running, programName, key, tally);

    if (read == SelfUpdateJournal::ReadResult::damaged || reason.isNotEmpty())
    {
        const auto kept = DamagedFile::setAside (f.journal, Files::logCategory, reason);
        auto outcome = settleBySignatures (f, running, programName, key, tally);
        if (kept != juce::File())
            outcome.notice = "The record of an interrupted update could not be read and was kept as " + kept.getFileName()
                             + " in " + where (kept.getParentDirectory()) + ". "
                             + (outcome.notice.isEmpty() && tally.keptFolders.empty()
                                    ? juce::String ("Quorvelle Hub's files were checked by their signatures and are whole.")
                                    : outcome.notice);
        return outcome;
    }

    return j.phase == SelfUpdateJournal::Phase::staging ? settleStaging (f, j, running, programName, key, tally)
                                                        : settleSwap (f, j, running, key, tally);
}
} // namespace selfupdateswaprecovery_detail

using namespace selfupdateswaprecovery_detail;

bool SelfUpdateSwapRecovery::hasLeftovers (const Folders& f, bool countingTheLock)
{
    if (! Files::exists (f.install))
        return true;
    for (const auto& child : FileOps::listChildren (f.parent))
        if ((child.getFileName().startsWith (f.hiddenPrefix) && ! isBadJournalName (f, child.getFileName())
             && (countingTheLock || child != f.lock))
            || isAbandonedJournalSave (f, child))
            return true;
    return false;
}

SelfUpdateSwapRecovery::Outcome SelfUpdateSwapRecovery::settle (const Folders& f, const juce::File& running,
                                                                const juce::String& programName, const Key& key)
{
    Tally tally;
    removeAbandonedJournalSaves (f, tally);
    auto outcome = settleWithJournal (f, running, programName, key, tally);

    // Never a folder that blocks later updates without the user knowing where.
    if (const auto kept = keptFoldersNotice (tally); kept.isNotEmpty())
        outcome.notice << (outcome.notice.isEmpty() ? "" : " ") << kept;
    return outcome;
}
