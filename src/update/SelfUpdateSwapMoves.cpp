#include "update/SelfUpdateSwapMoves.h"

#include "downloads/DeleteGate.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "services/HubLog.h"

#include <set>

namespace selfupdateswapmoves_detail
{
using platform::FileIdentity;
using platform::FileOps;

constexpr const char* logCategory = "update";

/** Joined by hand: getChildFile would read a leading '~' as the home folder. */
juce::File childOf (const juce::File& folder, const juce::String& relative)
{
    return juce::File (folder.getFullPathName() + "/" + relative);
}

bool exists (const juce::File& f) { return FileOps::existsWithoutFollowing (f); }

void log (const juce::String& line) { HubLog::getInstance().write (logCategory, line); }

void keptLine (const juce::File& path, const juce::String& what, const juce::String& why)
{
    log ("kept " + path.getFullPathName() + " (" + what + ") (not made by the Hub: " + why + ")");
}

bool isSignature (const juce::String& relative) { return SelfUpdateSwapMoves::isSignature (relative); }

bool fail (juce::String& problem, const juce::String& why)
{
    problem = why;
    return false;
}

/** Renames one file into place, making its folder when the build has one
    the target lacks, and makes the new name reach the disk. */
bool moveFile (const juce::File& from, const juce::File& to, juce::String& problem)
{
    if (auto made = FileOps::createFolder (to.getParentDirectory()); ! made)
        return fail (problem, made.error);
    if (auto renamed = FileOps::renameFile (from, to); ! renamed)
        return fail (problem, renamed.error);
    FileOps::syncFolder (to.getParentDirectory());
    return true;
}

bool linkFile (const juce::File& existing, const juce::File& newName, juce::String& problem)
{
    if (auto made = FileOps::createFolder (newName.getParentDirectory()); ! made)
        return fail (problem, made.error);
    if (auto linked = FileOps::linkFile (existing, newName); ! linked)
        return fail (problem, linked.error);
    FileOps::syncFolder (newName.getParentDirectory());
    return true;
}

/** Removes one of the update's hidden folders: only the very folder the
    journal names and, where the files are recorded, holding nothing else. */
bool removeUpdateFolder (const SelfUpdateSwapMoves::Folders& f, const juce::File& folder, FileIdentity identity,
                         const std::set<juce::String>* recordedFiles, const juce::String& what)
{
    if (! exists (folder))
        return true;

    if (recordedFiles != nullptr)
    {
        std::vector<FileOps::TreeEntry> entries;
        if (! FileOps::listTree (folder, entries))
        {
            keptLine (folder, what, "it cannot be read");
            return false;
        }
        for (const auto& e : entries)
        {
            const bool recorded = e.kind == FileOps::TreeEntry::Kind::folder
                               || (e.kind == FileOps::TreeEntry::Kind::file
                                   && recordedFiles->count (FileIdentity::of (childOf (folder, e.relativePath)).toString()) > 0);
            if (! recorded)
            {
                keptLine (folder, what, "it holds " + e.relativePath + ", which the update did not place");
                return false;
            }
        }
    }

    const auto result = DeleteGate::remove ({ folder, { f.parent }, identity, f.hiddenPrefix }, logCategory, what);
    return result == DeleteGate::Result::deleted || result == DeleteGate::Result::absent;
}

} // namespace selfupdateswapmoves_detail

bool SelfUpdateSwapMoves::completeForward (const Folders& f, const SelfUpdateJournal& j, const Key& key, juce::String& problem)
{
    using namespace selfupdateswapmoves_detail;
    for (const auto& e : j.entries)
    {
        const auto target = childOf (f.install, e.path);
        const auto now = FileIdentity::of (target);
        if (now == e.placed)
            continue;

        const auto source = childOf (f.staged, e.path);
        if (FileIdentity::of (source) != e.placed)
            return fail (problem, "the new build's " + e.path + " is missing");

        if (e.previous.isKnown())
        {
            if (now != e.previous)
                return fail (problem, e.path + " in the install folder is not the file the update found there");
            if (FileIdentity::of (childOf (f.aside, e.path)) != e.kept)
                return fail (problem, "the kept twin of " + e.path + " is missing");
        }
        else if (exists (target))
        {
            return fail (problem, "something took the place of " + target.getFullPathName());
        }

        if (! moveFile (source, target, problem))
            return false;
        platform::FaultInjection::step ("self-update: placed " + e.path);
    }

    for (const auto& e : j.entries)
        if (! isSignature (e.path) && platform::CodeSignature::verifyFile (childOf (f.install, e.path), key)
                                          != platform::CodeSignature::Status::valid)
            return fail (problem, "the new build's " + e.path + " does not verify in the install folder");
    return true;
}

bool SelfUpdateSwapMoves::putBack (const Folders& f, const SelfUpdateJournal& j, const Key& key, juce::String& problem)
{
    using namespace selfupdateswapmoves_detail;
    for (auto it = j.entries.rbegin(); it != j.entries.rend(); ++it)
    {
        const auto& e = *it;
        const auto target = childOf (f.install, e.path);
        const auto source = childOf (f.staged, e.path);
        const auto now = FileIdentity::of (target);

        if (e.previous.isKnown())
        {
            if (now == e.previous || now == e.kept)
                continue;
            if (now != e.placed)
                return fail (problem, e.path + " in the install folder is neither the previous nor the new version");
            const auto kept = childOf (f.aside, e.path);
            if (FileIdentity::of (kept) != e.kept)
                return fail (problem, "the kept twin of " + e.path + " is missing");
            // The new file keeps its staged name where the file system has
            // links; the rename below replaces only this name of it.
            if (! exists (source))
            {
                juce::String noLink;
                linkFile (target, source, noLink);
            }
            if (! moveFile (kept, target, problem))
                return false;
            log ("put back " + target.getFullPathName() + " (the previous version)");
        }
        else
        {
            if (! now.isKnown())
                continue;
            if (now != e.placed)
                return fail (problem, "something took the place of " + target.getFullPathName());
            if (! exists (source))
            {
                if (! moveFile (target, source, problem))
                    return false;
            }
            else if (DeleteGate::remove ({ target, { f.install }, e.placed, {} }, logCategory,
                                         "a file of the new version") != DeleteGate::Result::deleted)
            {
                return fail (problem, target.getFullPathName() + " could not be removed");
            }
        }
        platform::FaultInjection::step ("self-update: put back " + e.path);
    }

    for (const auto& e : j.entries)
        if (e.previous.isKnown() && ! isSignature (e.path)
            && platform::CodeSignature::verifyFile (childOf (f.install, e.path), key) != platform::CodeSignature::Status::valid)
            return fail (problem, "the previous version's " + e.path + " does not verify");
    return true;
}

bool SelfUpdateSwapMoves::cleanUp (const Folders& f, const SelfUpdateJournal& j)
{
    using namespace selfupdateswapmoves_detail;
    std::set<juce::String> recorded;
    for (const auto& e : j.entries)
        for (const auto& id : { e.placed, e.previous, e.kept })
            if (id.isKnown())
                recorded.insert (id.toString());

    // While staging, the copied files have no record yet: the folder's own
    // identity, made by this update, is what shows it is the Hub's.
    const auto* files = j.phase == SelfUpdateJournal::Phase::swapping ? &recorded : nullptr;
    bool ok = removeUpdateFolder (f, f.incoming, j.build, files, "the new version's copy");
    ok = removeUpdateFolder (f, f.staged, j.build, files, "the unused new version") && ok;
    ok = removeUpdateFolder (f, f.aside, j.aside, files, "the previous version's replaced files") && ok;
    if (! ok)
        return false;

    const auto result = DeleteGate::remove ({ f.journal, { f.parent }, {}, f.hiddenPrefix }, logCategory, "the update's journal");
    FileOps::syncFolder (f.parent);
    return result == DeleteGate::Result::deleted || result == DeleteGate::Result::absent;
}

bool SelfUpdateSwapMoves::isSignature (const juce::String& relative)
{
    using namespace selfupdateswapmoves_detail;
    return relative.endsWith (platform::CodeSignature::signatureSuffix);
}

bool SelfUpdateSwapMoves::keepTwin (const juce::File& file, const juce::File& twin, juce::String& problem)
{
    using namespace selfupdateswapmoves_detail;
    juce::String noLink;
    if (linkFile (file, twin, noLink))
        return true;

    const auto copied = FileOps::copyFile (file, twin);
    if (! copied)
        return fail (problem, noLink + "; " + copied.error);
    if (! isSignature (twin.getFileName()) && ! twin.setExecutePermission (true))
        return fail (problem, "cannot make " + twin.getFullPathName() + " executable");
    return true;
}
