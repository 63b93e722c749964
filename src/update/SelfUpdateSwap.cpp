#include "update/SelfUpdateSwap.h"

#include "downloads/DeleteGate.h"
#include "platform/FaultInjection.h"
#include "platform/FileIdentity.h"
#include "platform/FileLock.h"
#include "platform/FileOps.h"
#include "services/DamagedFile.h"
#include "services/HubLog.h"
#include "update/SelfUpdate.h"
#include "update/SelfUpdateJournal.h"
#include "update/SelfUpdateSwapMoves.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace selfupdateswap_detail
{
using platform::FileIdentity;
using platform::FileOps;
using Key = platform::CodeSignature::PublicKey;

constexpr const char* incomingSuffix = ".quorvelle-incoming";
constexpr const char* stagedSuffix = ".quorvelle-staged";
constexpr const char* asideSuffix = ".quorvelle-old";
constexpr const char* journalSuffix = ".quorvelle-swap.json";
constexpr const char* logCategory = "update";

/** Joined by hand: getChildFile would read a leading '~' as the home folder. */
juce::File childOf (const juce::File& folder, const juce::String& relative)
{
    return juce::File (folder.getFullPathName() + "/" + relative);
}

bool exists (const juce::File& f) { return FileOps::existsWithoutFollowing (f); }

bool isRealFolder (const juce::File& f) { return exists (f) && ! f.isSymbolicLink() && f.isDirectory(); }
bool isRealFile (const juce::File& f) { return exists (f) && ! f.isSymbolicLink() && f.existsAsFile(); }

void log (const juce::String& line) { HubLog::getInstance().write (logCategory, line); }

void keptLine (const juce::File& path, const juce::String& what, const juce::String& why)
{
    log ("kept " + path.getFullPathName() + " (" + what + ") (not made by the Hub: " + why + ")");
}

bool isBadJournalName (const SelfUpdateSwap::Folders& f, const juce::String& name)
{
    return name.startsWith (f.journal.getFileName() + ".bad");
}

bool hasBadJournal (const SelfUpdateSwap::Folders& f)
{
    for (const auto& child : FileOps::listChildren (f.parent))
        if (isBadJournalName (f, child.getFileName()))
            return true;
    return false;
}

/** A save of the journal cut short: the whole-file save's hidden temporary
    name, its process gone. */
juce::String journalSavePrefix (const SelfUpdateSwap::Folders& f) { return "." + f.journal.getFileName() + ".tmp-"; }

bool isAbandonedJournalSave (const SelfUpdateSwap::Folders& f, const juce::File& child)
{
    return child.getFileName().startsWith (journalSavePrefix (f)) && FileOps::isAbandonedSaveFile (child.getFileName())
        && isRealFile (child);
}

bool hasLeftovers (const SelfUpdateSwap::Folders& f)
{
    if (! exists (f.install))
        return true;
    for (const auto& child : FileOps::listChildren (f.parent))
        if ((child.getFileName().startsWith (f.hiddenPrefix) && ! isBadJournalName (f, child.getFileName()))
            || isAbandonedJournalSave (f, child))
            return true;
    return false;
}

void removeAbandonedJournalSaves (const SelfUpdateSwap::Folders& f)
{
    for (const auto& child : FileOps::listChildren (f.parent))
        if (isAbandonedJournalSave (f, child))
            DeleteGate::remove ({ child, { f.parent }, {}, journalSavePrefix (f) }, logCategory, "an unfinished save of an update's journal");
}

/** The update's hidden folders that are there, the journal aside. */
juce::Array<juce::File> leftoverFolders (const SelfUpdateSwap::Folders& f)
{
    juce::Array<juce::File> folders;
    for (const auto& child : FileOps::listChildren (f.parent))
        if (child.getFileName().startsWith (f.hiddenPrefix) && isRealFolder (child))
            folders.add (child);
    return folders;
}

bool fail (juce::String& problem, const juce::String& why)
{
    problem = why;
    return false;
}

bool isSignature (const juce::String& relative) { return SelfUpdateSwapMoves::isSignature (relative); }

void keepJournalAsBad (const SelfUpdateSwap::Folders& f, const juce::String& why)
{
    if (exists (f.journal))
        DamagedFile::setAside (f.journal, logCategory, why);
}

/** No journal to go by (an update of an earlier version, or its journal
    damaged): a missing install folder gets back a build whose program
    verifies; a hidden leftover is removed only when it is a build of the
    Hub's (its signed program and nothing but the Hub's signed files) and a
    signed program is in place. */
SelfUpdateSwap::RecoveryOutcome recoverWithoutJournal (const SelfUpdateSwap::Folders& f, const juce::File& running,
                                                       const juce::String& programName, const Key& key, bool mayDelete)
{
    using R = SelfUpdateSwap::Recovery;
    SelfUpdateSwap::RecoveryOutcome outcome;

    if (! exists (f.install))
    {
        juce::Array<juce::File> candidates;
        if (running != f.install)
            candidates.add (running);
        candidates.addIfNotAlreadyThere (f.staged);
        candidates.addIfNotAlreadyThere (f.aside);

        for (const auto& c : candidates)
        {
            if (! isRealFolder (c) || ! SelfUpdateSwap::isBuildFile (c, programName, key))
                continue;
            if (auto renamed = FileOps::renameFile (c, f.install); ! renamed)
                return { R::failed, "the interrupted update could not be completed: " + renamed.error };
            FileOps::syncFolder (f.parent);
            log ("put back " + f.install.getFullPathName() + " (the signed build from " + c.getFileName() + ")");
            outcome = { c == f.aside ? R::undone : R::finished,
                        "an interrupted update was resolved: a signed build is back in place" };
            break;
        }
        if (outcome.result == R::nothing)
            return { R::failed, "no signed build was found to put back at " + f.install.getFullPathName() };
    }

    const bool installSigned = SelfUpdateSwap::isBuildFile (f.install, programName, key);
    int removed = 0, kept = 0;
    for (const auto& leftover : leftoverFolders (f))
    {
        if (leftover == running)
            continue;

        const juce::String what ("left by an update");
        juce::String other;
        if (! mayDelete)
            keptLine (leftover, what, "its update's journal is damaged");
        else if (! installSigned)
            keptLine (leftover, what, "no signed program is in place beside it");
        else if (! SelfUpdateSwap::holdsBuildAlone (leftover, key, other))
            keptLine (leftover, what, "it holds " + other + ", which is not part of the Hub's build");
        else if (! SelfUpdateSwap::isBuildFile (leftover, programName, key))
            keptLine (leftover, what, "it holds no signed " + programName);
        else if (DeleteGate::remove ({ leftover, { f.parent }, {}, f.hiddenPrefix }, logCategory, what)
                 == DeleteGate::Result::deleted)
        {
            ++removed;
            continue;
        }
        ++kept;
    }

    if (outcome.result == R::nothing)
        outcome.result = kept > 0 ? R::failed : R::cleanedUp;
    if (removed > 0)
        outcome.description << (outcome.description.isEmpty() ? "" : "; ") << "leftovers of an update were removed";
    if (kept > 0)
        outcome.description << (outcome.description.isEmpty() ? "" : "; ") << "leftovers of an update were kept";
    return outcome;
}

/** recover() once the swap lock is held. */
SelfUpdateSwap::RecoveryOutcome settle (const SelfUpdateSwap::Folders& f, const juce::File& running,
                                        const juce::String& programName, const Key& key)
{
    using R = SelfUpdateSwap::Recovery;
    removeAbandonedJournalSaves (f);

    SelfUpdateJournal j;
    juce::String reason;
    switch (SelfUpdateJournal::read (f.journal, j, reason))
    {
        case SelfUpdateJournal::ReadResult::none:
            return recoverWithoutJournal (f, running, programName, key, ! hasBadJournal (f));
        case SelfUpdateJournal::ReadResult::damaged:
            keepJournalAsBad (f, reason);
            return recoverWithoutJournal (f, running, programName, key, false);
        case SelfUpdateJournal::ReadResult::ok:
            break;
    }

    if (j.installFolder != f.install.getFullPathName())
    {
        keepJournalAsBad (f, "written for another install folder");
        return recoverWithoutJournal (f, running, programName, key, false);
    }

    if (j.phase == SelfUpdateJournal::Phase::staging)
        return SelfUpdateSwapMoves::cleanUp (f, j) ? SelfUpdateSwap::RecoveryOutcome { R::cleanedUp, "an unfinished update's new build was removed" }
                              : SelfUpdateSwap::RecoveryOutcome { R::failed, "an unfinished update's folders were kept" };

    // Which program is in place decides: it is placed last, so the new one
    // there means the whole new build is; the previous one, that the
    // previous build is to be whole again.
    const auto& program = j.entries.back();
    const auto now = FileIdentity::of (childOf (f.install, program.path));
    const bool forward = now == program.placed;
    const bool back = program.previous.isKnown() ? (now == program.previous || now == program.kept) : ! now.isKnown();

    juce::String problem;
    const bool settled = (forward || back)
                             ? (forward ? SelfUpdateSwapMoves::completeForward (f, j, key, problem) : SelfUpdateSwapMoves::putBack (f, j, key, problem))
                             : fail (problem, "the program in the install folder is neither the previous nor the new version");
    if (! settled)
    {
        keepJournalAsBad (f, problem);
        return { R::failed, "an interrupted update was left as it is: " + problem };
    }

    SelfUpdateSwap::RecoveryOutcome outcome { forward ? R::finished : R::undone,
                                              forward ? "an interrupted update was completed: the new version is in place"
                                                      : "an interrupted update was undone: the previous version is back in place" };
    // A Hub started from one of the hidden folders leaves them to a start
    // from the install folder: the journal stays for it.
    if (running != f.install)
        outcome.description << "; its folders are removed at the next start";
    else if (! SelfUpdateSwapMoves::cleanUp (f, j))
        outcome.description << "; some of its folders were kept";
    return outcome;
}
} // namespace selfupdateswap_detail

//==============================================================================
SelfUpdateSwap::Folders SelfUpdateSwap::foldersFor (const juce::File& folder)
{
    using namespace selfupdateswap_detail;
    Folders f;
    f.parent = folder.getParentDirectory();

    auto installName = folder.getFileName();
    for (const auto* suffix : { incomingSuffix, stagedSuffix, asideSuffix })
    {
        const auto suffixLength = (int) std::strlen (suffix);
        if (installName.startsWithChar ('.') && installName.endsWith (suffix) && installName.length() > suffixLength + 1)
        {
            installName = installName.substring (1, installName.length() - suffixLength);
            break;
        }
    }

    f.install = childOf (f.parent, installName);
    f.hiddenPrefix = "." + installName + ".quorvelle-";
    f.incoming = childOf (f.parent, "." + installName + incomingSuffix);
    f.staged = childOf (f.parent, "." + installName + stagedSuffix);
    f.aside = childOf (f.parent, "." + installName + asideSuffix);
    f.journal = childOf (f.parent, "." + installName + journalSuffix);
    return f;
}

bool SelfUpdateSwap::isBuildFile (const juce::File& folder, const juce::String& relative, const platform::CodeSignature::PublicKey& key)
{
    using namespace selfupdateswap_detail;
    const auto file = childOf (folder, relative);
    if (! isRealFile (file))
        return false;

    if (isSignature (relative))
    {
        const auto signedPath = relative.dropLastCharacters ((int) std::strlen (platform::CodeSignature::signatureSuffix));
        if (signedPath.isEmpty() || signedPath.endsWithChar ('/') || isSignature (signedPath))
            return false;
        const auto signedFile = childOf (folder, signedPath);
        return isRealFile (signedFile)
            && platform::CodeSignature::verifyFile (signedFile, key) == platform::CodeSignature::Status::valid;
    }
    return platform::CodeSignature::verifyFile (file, key) == platform::CodeSignature::Status::valid;
}

bool SelfUpdateSwap::holdsBuildAlone (const juce::File& folder, const platform::CodeSignature::PublicKey& key, juce::String& otherEntry)
{
    using namespace selfupdateswap_detail;
    std::vector<FileOps::TreeEntry> entries;
    if (! FileOps::listTree (folder, entries))
    {
        otherEntry = "entries that cannot be read";
        return false;
    }
    for (const auto& e : entries)
    {
        if (e.kind == FileOps::TreeEntry::Kind::folder)
            continue;
        if (e.kind != FileOps::TreeEntry::Kind::file || ! isBuildFile (folder, e.relativePath, key))
        {
            otherEntry = e.relativePath;
            return false;
        }
    }
    return true;
}

//==============================================================================
bool SelfUpdateSwap::stage (const juce::File& newProgramFolder, const Folders& f, const juce::String& programName,
                            const platform::CodeSignature::PublicKey& key, juce::String& reason)
{
    using namespace selfupdateswap_detail;
    // Whatever an earlier update left is settled first (the running Hub is
    // in the install folder); what cannot be shown to be the Hub's stays.
    if (hasLeftovers (f))
        if (const auto settled = settle (f, f.install, programName, key); settled.description.isNotEmpty())
            log (settled.description);
    for (const auto& leftover : { f.incoming, f.staged, f.aside, f.journal })
        if (exists (leftover))
            return fail (reason, "an earlier update left " + leftover.getFullPathName());

    if (! FileOps::onSameFileSystem (f.parent, f.install))
        return fail (reason, "the install folder is on another file system than the folder holding it");

    if (auto made = FileOps::createFolder (f.incoming); ! made)
        return fail (reason, made.error);
    if (auto made = FileOps::createFolder (f.aside); ! made)
    {
        f.incoming.deleteFile();   // empty, made just now
        return fail (reason, made.error);
    }

    SelfUpdateJournal j;
    j.installFolder = f.install.getFullPathName();
    j.build = FileIdentity::of (f.incoming);
    j.aside = FileIdentity::of (f.aside);
    if (! j.write (f.journal, reason))
    {
        f.incoming.deleteFile();
        f.aside.deleteFile();
        return false;
    }
    platform::FaultInjection::step ("self-update: staging recorded");

    auto failStaging = [&] (const juce::String& why)
    {
        reason = why;
        SelfUpdateSwapMoves::cleanUp (f, j);
        return false;
    };

    if (auto copied = FileOps::copyDirectory (newProgramFolder, f.incoming); ! copied)
        return failStaging ("the new build could not be copied beside the install folder: " + copied.error);

    // Whole: the same entries as the new build, nothing missing.
    std::vector<FileOps::TreeEntry> wanted, copied;
    if (! FileOps::listTree (newProgramFolder, wanted) || ! FileOps::listTree (f.incoming, copied))
        return failStaging ("the copied build cannot be listed");
    auto isCopied = [] (const FileOps::TreeEntry& e) { return e.kind == FileOps::TreeEntry::Kind::file
                                                              || e.kind == FileOps::TreeEntry::Kind::folder; };
    wanted.erase (std::remove_if (wanted.begin(), wanted.end(), [&] (const auto& e) { return ! isCopied (e); }), wanted.end());
    auto byPath = [] (const FileOps::TreeEntry& a, const FileOps::TreeEntry& b) { return a.relativePath < b.relativePath; };
    std::sort (wanted.begin(), wanted.end(), byPath);
    std::sort (copied.begin(), copied.end(), byPath);
    if (! std::equal (wanted.begin(), wanted.end(), copied.begin(), copied.end(),
                      [] (const auto& a, const auto& b) { return a.relativePath == b.relativePath && a.kind == b.kind; }))
        return failStaging ("the copied build differs from the new build");

    // Every signed file becomes executable: archives made elsewhere do not
    // carry the bit, and the programs must start.
    for (const auto& e : copied)
        if (e.kind == FileOps::TreeEntry::Kind::file && ! isSignature (e.relativePath)
            && exists (childOf (f.incoming, e.relativePath + platform::CodeSignature::signatureSuffix)))
            childOf (f.incoming, e.relativePath).setExecutePermission (true);

    if (auto flushed = FileOps::flushFileSystem (f.incoming); ! flushed)
        return failStaging ("the new build could not be written to the disk: " + flushed.error);

    // Checked where it will run from: these very files are renamed into place.
    juce::String why;
    if (! SelfUpdate::verifyProgramFolder (f.incoming, key, why))
        return failStaging ("the copied build failed its check: " + why);

    // Only the Hub's own files may be replaced: the install folder may hold
    // the user's other programs and files, which stay as they are.
    for (const auto& e : copied)
    {
        const auto there = childOf (f.install, e.relativePath);
        if (! exists (there))
            continue;
        const bool fits = e.kind == FileOps::TreeEntry::Kind::folder ? isRealFolder (there)
                                                                      : isBuildFile (f.install, e.relativePath, key);
        if (! fits)
            return failStaging ("the install folder holds " + e.relativePath + ", which is not part of the Hub's build");
    }

    if (auto renamed = FileOps::renameFile (f.incoming, f.staged); ! renamed)
        return failStaging (renamed.error);
    FileOps::syncFolder (f.parent);
    platform::FaultInjection::step ("self-update: staged");
    return true;
}

bool SelfUpdateSwap::swapIntoPlace (const Folders& f, const juce::String& programName, const platform::CodeSignature::PublicKey& key, juce::String& reason)
{
    using namespace selfupdateswap_detail;
    SelfUpdateJournal j;
    if (SelfUpdateJournal::read (f.journal, j, reason) != SelfUpdateJournal::ReadResult::ok
        || j.phase != SelfUpdateJournal::Phase::staging || FileIdentity::of (f.staged) != j.build)
    {
        if (reason.isEmpty())
            reason = "the staged build is not the one this update made";
        return false;
    }

    std::vector<FileOps::TreeEntry> entries;
    if (! FileOps::listTree (f.staged, entries))
    {
        reason = "the staged build cannot be listed";
        SelfUpdateSwapMoves::cleanUp (f, j);
        return false;
    }

    // The program last, its signature just before it: every other file of
    // the new build is in place once the new program is.
    const auto programSignature = programName + platform::CodeSignature::signatureSuffix;
    juce::StringArray paths;
    for (const auto& e : entries)
        if (e.kind == FileOps::TreeEntry::Kind::file && e.relativePath != programName && e.relativePath != programSignature)
            paths.add (e.relativePath);
    paths.sort (false);
    for (const auto& last : { programSignature, programName })
        if (exists (childOf (f.staged, last)))
            paths.add (last);
    if (paths.isEmpty() || paths[paths.size() - 1] != programName)
    {
        reason = "the staged build has no " + programName;
        SelfUpdateSwapMoves::cleanUp (f, j);
        return false;
    }

    // Each file to be replaced gets a twin in the aside folder first: a
    // second name of it, or a copy where the file system has no links. The
    // previous build stays whole there until the new one is checked in place.
    bool copied = false;
    for (const auto& p : paths)
    {
        const auto target = childOf (f.install, p);
        if (! exists (target))
            continue;
        const auto kept = childOf (f.aside, p);
        juce::String problem;
        if (! SelfUpdateSwapMoves::keepTwin (target, kept, problem))
        {
            reason = "the file to be replaced could not be kept: " + problem;
            SelfUpdateSwapMoves::cleanUp (f, j);
            return false;
        }
        copied = copied || FileIdentity::of (kept) != FileIdentity::of (target);
        platform::FaultInjection::step ("self-update: kept " + p);
    }
    if (copied)
        if (auto flushed = FileOps::flushFileSystem (f.aside); ! flushed)
        {
            reason = "the kept files could not be written to the disk: " + flushed.error;
            SelfUpdateSwapMoves::cleanUp (f, j);
            return false;
        }

    auto swapping = j;
    swapping.phase = SelfUpdateJournal::Phase::swapping;
    for (const auto& p : paths)
        swapping.entries.push_back ({ p, FileIdentity::of (childOf (f.staged, p)), FileIdentity::of (childOf (f.install, p)),
                                      FileIdentity::of (childOf (f.aside, p)) });

    if (! swapping.write (f.journal, reason))
    {
        SelfUpdateSwapMoves::cleanUp (f, j);
        return false;
    }
    platform::FaultInjection::step ("self-update: swap recorded");

    if (SelfUpdateSwapMoves::completeForward (f, swapping, key, reason))
        return true;

    juce::String problem;
    if (SelfUpdateSwapMoves::putBack (f, swapping, key, problem))
        SelfUpdateSwapMoves::cleanUp (f, swapping);
    else
    {
        keepJournalAsBad (f, problem);
        reason << "; not put back: " << problem;
    }
    return false;
}

juce::String SelfUpdateSwap::finish (const Folders& f, const platform::CodeSignature::PublicKey& key)
{
    using namespace selfupdateswap_detail;
    SelfUpdateJournal j;
    juce::String problem;
    if (SelfUpdateJournal::read (f.journal, j, problem) != SelfUpdateJournal::ReadResult::ok
        || j.phase != SelfUpdateJournal::Phase::swapping)
        return "the update's journal cannot be read; its folders are settled at the next start";

    if (! SelfUpdateSwapMoves::completeForward (f, j, key, problem))
    {
        keepJournalAsBad (f, problem);
        return "the new version is not whole in place, so nothing was removed: " + problem;
    }
    return SelfUpdateSwapMoves::cleanUp (f, j) ? "new version in place at " + f.install.getFullPathName()
                          : "new version in place at " + f.install.getFullPathName() + "; some of the update's folders were kept";
}

juce::String SelfUpdateSwap::undo (const Folders& f, const platform::CodeSignature::PublicKey& key)
{
    using namespace selfupdateswap_detail;
    SelfUpdateJournal j;
    juce::String problem;
    if (SelfUpdateJournal::read (f.journal, j, problem) != SelfUpdateJournal::ReadResult::ok)
        return "the update's journal cannot be read; its folders are settled at the next start";

    if (j.phase == SelfUpdateJournal::Phase::swapping && ! SelfUpdateSwapMoves::putBack (f, j, key, problem))
    {
        keepJournalAsBad (f, problem);
        return "the previous version could not be put back whole: " + problem;
    }
    return SelfUpdateSwapMoves::cleanUp (f, j) ? "the previous version stays in place" : "the previous version stays in place; some of the update's folders were kept";
}

SelfUpdateSwap::RecoveryOutcome SelfUpdateSwap::recover (const juce::File& executable, const juce::File& tempFolder,
                                                         const platform::CodeSignature::PublicKey& key)
{
    using namespace selfupdateswap_detail;
    const auto running = executable.getParentDirectory();
    const auto folders = foldersFor (running);

    if (! hasLeftovers (folders))
        return {};

    // Held while an update changes the folders.
    platform::FileLock lock (tempFolder.getChildFile (lockFileName));
    if (! lock.tryLock())
        return { Recovery::busy, "an update is being installed; its folders were left alone" };

    return settle (folders, running, executable.getFileName(), key);
}
