/*
 * Drives the Linux self-update hand-over through a journal and hidden siblings of the install
 * folder. foldersFor derives every path from the install folder's name. stage writes a journal in
 * the staging phase, then copies, checks and renames the new build to staged. swapIntoPlace keeps
 * twins of the files it replaces, rewrites the journal in the swapping phase, then moves the new
 * files forward. finish and undo act on that journal afterwards. recover runs at start under the
 * lock and hands leftovers to SelfUpdateSwapRecovery. The calls must come in that order:
 * swapIntoPlace accepts only a staging journal, and finish only a swapping one.
 */
#include "update/SelfUpdateSwap.h"

#include "platform/FaultInjection.h"
#include "platform/FileLock.h"
#include "platform/FileOps.h"
#include "update/SelfUpdate.h"
#include "update/SelfUpdateFiles.h"
#include "update/SelfUpdateJournal.h"
#include "update/SelfUpdateSwapMoves.h"
#include "update/SelfUpdateSwapRecovery.h"

#include <cstring>
#include <set>

namespace selfupdateswap_detail
{
// Each sibling is named with a dot, the install name and one of these suffixes. All five suffixes
// share the start that foldersFor stores as hiddenPrefix.
constexpr const char* incomingSuffix = ".quorvelle-incoming";
constexpr const char* stagedSuffix = ".quorvelle-staged";
constexpr const char* asideSuffix = ".quorvelle-old";
constexpr const char* journalSuffix = ".quorvelle-swap.json";
constexpr const char* lockSuffix = ".quorvelle-swap.lock";
using platform::FileOps;
using Files = SelfUpdateFiles;
using Tally = SelfUpdateSwapMoves::Tally;
} // namespace selfupdateswap_detail

using namespace selfupdateswap_detail;

//==============================================================================
SelfUpdateSwap::Folders SelfUpdateSwap::foldersFor (const juce::File& folder)
{
    Folders f;
    f.parent = folder.getParentDirectory();

    auto installName = folder.getFileName();
    // When the given folder is itself a hidden sibling, the install name is recovered from it. For
    // example, ".app" followed by the staged suffix gives "app". Only the three folder suffixes
    // are stripped, because the journal and lock name files.
    for (const auto* suffix : { incomingSuffix, stagedSuffix, asideSuffix })
    {
        const auto suffixLength = (int) std::strlen (suffix);
        // At least one character must lie between the dot and the suffix. A folder named just a
        // dot plus a suffix is therefore taken as an install name unchanged.
        if (installName.startsWithChar ('.') && installName.endsWith (suffix) && installName.length() > suffixLength + 1)
        {
            installName = installName.substring (1, installName.length() - suffixLength);
            break;
        }
    }

    f.install = Files::childOf (f.parent, installName);
    // Every derived name sits in the install folder's parent, beside the install folder itself.
    f.hiddenPrefix = "." + installName + ".quorvelle-";
    f.incoming = Files::childOf (f.parent, "." + installName + incomingSuffix);
    f.staged = Files::childOf (f.parent, "." + installName + stagedSuffix);
    f.aside = Files::childOf (f.parent, "." + installName + asideSuffix);
    f.journal = Files::childOf (f.parent, "." + installName + journalSuffix);
    f.lock = Files::childOf (f.parent, "." + installName + lockSuffix);
    return f;
}

//==============================================================================
bool SelfUpdateSwap::stage (const juce::File& newProgramFolder, const Folders& f, const juce::String& programName,
                            const platform::CodeSignature::PublicKey& key, juce::String& reason)
{
    // Whatever an earlier update left is settled first (the running Hub is
    // in the install folder); what cannot be shown to be the Hub's stays.
    if (SelfUpdateSwapRecovery::hasLeftovers (f, false))
        if (const auto settled = SelfUpdateSwapRecovery::settle (f, f.install, programName, key); settled.description.isNotEmpty())
            Files::log (settled.description);
    // If a leftover or journal is still present after settling, settling kept something it could
    // not attribute, and staging refuses rather than mix with it.
    for (const auto& leftover : { f.incoming, f.staged, f.aside, f.journal })
        if (Files::exists (leftover))
            return Files::fail (reason, "an earlier update left " + leftover.getFullPathName());

    // Every later step moves files between the parent's siblings and the install folder by
    // renaming, which cannot cross file systems.
    if (! FileOps::onSameFileSystem (f.parent, f.install))
        return Files::fail (reason, "the install folder is on another file system than the folder holding it");

    // The journal first: a kill from here on leaves a record of every file
    // the new build has, which tells the hidden folders' content as the
    // update's at the next start.
    juce::StringArray files;
    // An empty new build is refused, as is one that cannot be listed.
    if (! Files::listFiles (newProgramFolder, files) || files.isEmpty())
        return Files::fail (reason, "the new build cannot be listed");
    SelfUpdateJournal j;
    j.installFolder = f.install.getFullPathName();
    // Entries are recorded in placingOrder, and every later step walks them in that order. An
    // empty hash means the file could not be read, and it stops staging before the journal exists.
    for (const auto& p : Files::placingOrder (files, programName))
    {
        const auto hash = Files::hashOf (Files::childOf (newProgramFolder, p));
        if (hash.isEmpty())
            return Files::fail (reason, "the new build's " + p + " cannot be read");
        j.entries.push_back ({ p, hash, {} });
    }
    if (! j.write (f.journal, reason))
        return false;
    platform::FaultInjection::step ("self-update: staging recorded");

    // From here on, a failure removes what staging made by running cleanUp with the journal just
    // written, then returns false with why as the reason.
    auto failStaging = [&] (const juce::String& why)
    {
        reason = why;
        Tally tally;
        SelfUpdateSwapMoves::cleanUp (f, j, {}, tally);
        return false;
    };

    for (const auto& folder : { f.incoming, f.aside })
        if (auto made = FileOps::createFolder (folder); ! made)
            return failStaging (made.error);

    // Each file is written under a part name and renamed once whole, its
    // signature before it: at every moment the folder holds only signed
    // files, signatures and the update's own partial copies, which tells it
    // as the update's even without the journal.
    juce::StringArray copyOrder;
    // For example, entries [prog, prog plus suffix] give a copyOrder of [prog plus suffix, prog].
    // addIfNotAlreadyThere keeps the signature from being added again when its own entry comes up.
    for (const auto& e : j.entries)
    {
        const auto signature = e.path + platform::CodeSignature::signatureSuffix;
        if (! Files::isSignature (e.path) && j.find (signature) != nullptr)
            copyOrder.add (signature);
        copyOrder.addIfNotAlreadyThere (e.path);
    }
    for (const auto& p : copyOrder)
    {
        juce::String problem;
        const auto target = Files::childOf (f.incoming, p);
        if (! Files::placeSecondName (Files::childOf (newProgramFolder, p), target, target, false, problem))
            return failStaging ("the new build could not be copied beside the install folder: " + problem);
        platform::FaultInjection::step ("self-update: copied " + p);
    }

    // Every signed file becomes executable: archives made elsewhere do not
    // carry the bit, and the programs must start.
    for (const auto& e : j.entries)
        if (! Files::isSignature (e.path) && j.find (e.path + platform::CodeSignature::signatureSuffix) != nullptr)
            Files::childOf (f.incoming, e.path).setExecutePermission (true);

    // The flush comes before the checks, so a failure to persist stops staging before anything is
    // renamed.
    if (auto flushed = FileOps::flushFileSystem (f.incoming); ! flushed)
        return failStaging ("the new build could not be written to the disk: " + flushed.error);

    // Checked where it will run from: these very files are renamed into place.
    juce::String why;
    if (! SelfUpdate::verifyProgramFolder (f.incoming, key, why))
        return failStaging ("the copied build failed its check: " + why);
    // Comparing counts catches extra files in incoming that the per-entry checks would miss. For
    // example, 12 entries but 13 files fails.
    juce::StringArray copied;
    Files::listFiles (f.incoming, copied);
    if (copied.size() != (int) j.entries.size())
        return failStaging ("the copied build differs from the new build");
    // Each copied file must hash to the value recorded in the journal before the copy.
    for (const auto& e : j.entries)
        if (! Files::holds (Files::childOf (f.incoming, e.path), e.placed))
            return failStaging ("the copied build differs from the new build at " + e.path);

    // Only the Hub's own files may be replaced: the install folder may hold
    // the user's other programs and files, which stay as they are.
    for (const auto& e : j.entries)
    {
        // A path that already exists in install must pass isBuildFile with the key. Paths absent
        // from install are new and always allowed.
        const auto there = Files::childOf (f.install, e.path);
        if (Files::exists (there) && ! Files::isBuildFile (f.install, e.path, key))
            return failStaging ("the install folder holds " + e.path + ", which is not part of the Hub's build");
    }

    // Only a fully checked build ever carries the staged name. syncFolder on the parent then asks
    // for that rename to be persisted.
    if (auto renamed = FileOps::renameFile (f.incoming, f.staged); ! renamed)
        return failStaging (renamed.error);
    FileOps::syncFolder (f.parent);
    platform::FaultInjection::step ("self-update: staged");
    return true;
}

bool SelfUpdateSwap::swapIntoPlace (const Folders& f, const juce::String&, const platform::CodeSignature::PublicKey& key,
                                    juce::String& reason)
{
    SelfUpdateJournal j;
    // Only a readable journal still in the staging phase is accepted. A failed read may already
    // have set reason; otherwise a generic reason is given.
    if (SelfUpdateJournal::read (f.journal, j, reason) != SelfUpdateJournal::ReadResult::ok
        || j.phase != SelfUpdateJournal::Phase::staging)
    {
        if (reason.isEmpty())
            reason = "the update's journal is not the one this update wrote";
        return false;
    }

    Tally tally;
    auto failStaged = [&] (const juce::String& why)
    {
        reason = why;
        SelfUpdateSwapMoves::cleanUp (f, j, {}, tally);
        return false;
    };

    juce::StringArray paths;
    // Every staged file must still match its recorded hash before anything in install is touched.
    for (const auto& e : j.entries)
    {
        if (! Files::holds (Files::childOf (f.staged, e.path), e.placed))
            return failStaged ("the staged build is not the one this update made: " + e.path);
        paths.add (e.path);
    }

    // Each file to be replaced gets a twin in the aside folder first: the
    // previous build stays whole there until the new one is checked in place.
    bool copied = false;
    // copied reports that at least one twin had to be written as a copy, and only then is aside
    // flushed.
    if (! SelfUpdateSwapMoves::keepTwins (f, paths, copied, reason))
        return failStaged (reason);
    if (copied)
        if (auto flushed = FileOps::flushFileSystem (f.aside); ! flushed)
            return failStaged ("the kept files could not be written to the disk: " + flushed.error);

    // j keeps the staging phase for failures before the new journal is written. The copy gets the
    // swapping phase and the hashes of the replaced files.
    auto swapping = j;
    swapping.phase = SelfUpdateJournal::Phase::swapping;
    std::set<juce::String> made;
    for (auto& e : swapping.entries)
    {
        const auto there = Files::childOf (f.install, e.path);
        // An empty previous hash records that nothing stood at the path, so the new file adds
        // rather than replaces.
        e.previous = Files::exists (there) ? Files::hashOf (there) : juce::String();
        // The twin in aside must hash to the same bytes as the file it stands for, or the swap
        // stops before any rename.
        if (Files::exists (there) && ! Files::holds (Files::childOf (f.aside, e.path), e.previous))
            return failStaged ("the file to be replaced could not be kept whole: " + e.path);
        // The folders a new file needs that are not there are the update's.
        for (auto folder = e.path; folder.containsChar ('/');)
        {
            // The walk goes up from the deepest folder and stops at the first one that exists or
            // is already recorded. For example, for a/b/c with only a present in install, a/b is
            // recorded.
            folder = folder.upToLastOccurrenceOf ("/", false, false);
            if (made.count (folder) > 0 || Files::exists (Files::childOf (f.install, folder)))
                break;
            made.insert (folder);
        }
    }
    for (const auto& folder : made)
        swapping.madeFolders.add (folder);

    // The swapping journal is on disk before any rename, so a kill from here on leaves a record
    // that finish, undo or the next start can act on.
    if (! swapping.write (f.journal, reason))
        return failStaged (reason);
    platform::FaultInjection::step ("self-update: swap recorded");

    if (SelfUpdateSwapMoves::completeForward (f, swapping, key, tally, reason))
        return true;

    juce::String problem;
    // When moving forward fails, putBack restores the previous files. Only if that succeeds is
    // everything cleaned up; otherwise the swapping journal is kept.
    if (SelfUpdateSwapMoves::putBack (f, swapping, key, tally, problem))
        SelfUpdateSwapMoves::cleanUp (f, swapping, {}, tally);
    else
        reason << "; not put back yet (" << problem << "): the journal stays for the next start";
    return false;
}

juce::String SelfUpdateSwap::finish (const Folders& f, const platform::CodeSignature::PublicKey& key)
{
    SelfUpdateJournal j;
    juce::String problem;
    // Only a readable journal in the swapping phase is acted on.
    if (SelfUpdateJournal::read (f.journal, j, problem) != SelfUpdateJournal::ReadResult::ok
        || j.phase != SelfUpdateJournal::Phase::swapping)
        return "the update's journal cannot be read; its folders are settled at the next start";

    Tally tally;
    // completeForward runs again here, and on failure nothing is removed.
    if (! SelfUpdateSwapMoves::completeForward (f, j, key, tally, problem))
        return "the new version is not whole in place, so nothing was removed; the journal stays for the next start: " + problem;
    // cleaned is false when cleanUp could not remove everything, and the message then notes that
    // the journal stays.
    const auto cleaned = SelfUpdateSwapMoves::cleanUp (f, j, {}, tally);
    return "new version in place at " + f.install.getFullPathName() + ": " + tally.describe()
           + (cleaned ? juce::String() : juce::String ("; the update's journal stays for the next start"));
}

juce::String SelfUpdateSwap::undo (const Folders& f, const platform::CodeSignature::PublicKey& key)
{
    SelfUpdateJournal j;
    juce::String problem;
    if (SelfUpdateJournal::read (f.journal, j, problem) != SelfUpdateJournal::ReadResult::ok)
        return "the update's journal cannot be read; its folders are settled at the next start";

    Tally tally;
    // In any phase but swapping nothing was replaced, so only cleanUp runs. For example, a staging
    // journal skips putBack.
    if (j.phase == SelfUpdateJournal::Phase::swapping && ! SelfUpdateSwapMoves::putBack (f, j, key, tally, problem))
        return "the previous version could not be put back whole now (" + tally.describe()
               + "); the journal stays for the next start: " + problem;
    const auto cleaned = SelfUpdateSwapMoves::cleanUp (f, j, {}, tally);
    return "the previous version stays in place: " + tally.describe()
           + (cleaned ? juce::String() : juce::String ("; the update's journal stays for the next start"));
}

SelfUpdateSwap::RecoveryOutcome SelfUpdateSwap::recover (const juce::File& executable, const platform::CodeSignature::PublicKey& key)
{
    // The running program's folder may be the install folder or one of its hidden siblings, and
    // foldersFor maps either to the same set.
    const auto running = executable.getParentDirectory();
    const auto folders = foldersFor (running);

    // With no leftovers, no lock is taken, and the result is nothing with empty texts.
    if (! SelfUpdateSwapRecovery::hasLeftovers (folders))
        return {};

    // Held by an update while it changes the folders, whichever temporary
    // folder its Hub has; removed as it is released.
    platform::FileLock lock (folders.lock, platform::FileLock::Removal::removeWhenUnlocked);
    // tryLock does not wait. A lock held by someone else gives busy and leaves the folders
    // untouched. A lock that is not held but still cannot be taken gives failed.
    if (! lock.tryLock())
    {
        if (platform::FileLock::isHeld (folders.lock))
            return { Recovery::busy, "an update is being installed; its folders were left alone", {} };
        return { Recovery::failed, "the update's lock beside " + folders.install.getFullPathName()
                                   + " cannot be taken now; an unfinished update is settled at a later start",
                 {} };
    }

    // The lock object lives until the function returns, so it is held for the whole of settle and
    // released after.
    return SelfUpdateSwapRecovery::settle (folders, running, executable.getFileName(), key);
}
