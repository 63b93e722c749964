/*
 * Shared file helpers for the self-update swap and its later settling: existence checks that
 * refuse symbolic links, content hashing to tell files apart, a hidden part-name scheme for
 * unfinished copies, renames that sync the target folder, and signature checks of build files.
 * placeSecondName combines partNameFor, a link or copy, and moveFile, so a target is only replaced
 * by renaming a finished part onto it. listFiles and placingOrder produce the list the swap walks,
 * with parts left out and the program's signature and the program placed last.
 */
#include "update/SelfUpdateFiles.h"

#include "platform/ContentHash.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "services/HubLog.h"

#include <cstring>

namespace selfupdatefiles_detail
{
// With the leading dot added by partNameFor, a target named "Hub" gets the part name ".Hub"
// followed by this suffix.
constexpr const char* partSuffix = ".quorvelle-part";
using platform::FileOps;
} // namespace selfupdatefiles_detail

using selfupdatefiles_detail::FileOps;

juce::File SelfUpdateFiles::childOf (const juce::File& folder, const juce::String& relative)
{
    // Plain concatenation keeps the relative path literal: folder "/opt/x" and "~a/b" give
    // "/opt/x/~a/b".
    return juce::File (folder.getFullPathName() + "/" + relative);
}

bool SelfUpdateFiles::exists (const juce::File& path) { return FileOps::existsWithoutFollowing (path); }
// Both refuse a symbolic link, even one whose target is a real folder or file.
bool SelfUpdateFiles::isRealFolder (const juce::File& path) { return exists (path) && ! path.isSymbolicLink() && path.isDirectory(); }
bool SelfUpdateFiles::isRealFile (const juce::File& path) { return exists (path) && ! path.isSymbolicLink() && path.existsAsFile(); }

void SelfUpdateFiles::log (const juce::String& line) { HubLog::getInstance().write (logCategory, line); }

void SelfUpdateFiles::logKept (const juce::File& path, const juce::String& what, const juce::String& why)
{
    log ("kept " + path.getFullPathName() + " (" + what + ") (not made by the Hub: " + why + ")");
}

void SelfUpdateFiles::logLeft (const juce::File& path, const juce::String& why)
{
    log ("left " + path.getFullPathName() + " (" + why + ")");
}

bool SelfUpdateFiles::fail (juce::String& problem, const juce::String& why)
{
    problem = why;
    return false;
}

bool SelfUpdateFiles::isSignature (const juce::String& relativePath)
{
    return relativePath.endsWith (platform::CodeSignature::signatureSuffix);
}

juce::String SelfUpdateFiles::hashOf (const juce::File& file)
{
    // An empty result stands for a missing, linked or non-regular file, so callers must not treat
    // two empty hashes as a match.
    return isRealFile (file) ? platform::ContentHash::ofFile (file) : juce::String();
}

bool SelfUpdateFiles::holds (const juce::File& file, const juce::String& hash)
{
    // The emptiness check keeps an empty recorded hash from matching a file that hashOf could not
    // read.
    return hash.isNotEmpty() && hashOf (file) == hash;
}

bool SelfUpdateFiles::sameContent (const juce::File& a, const juce::File& b)
{
    const auto hash = hashOf (a);
    // Two unreadable files both hash to empty; the non-empty check stops them from counting as the
    // same.
    return hash.isNotEmpty() && hash == hashOf (b);
}

juce::File SelfUpdateFiles::partNameFor (const juce::File& target)
{
    return target.getSiblingFile ("." + target.getFileName() + selfupdatefiles_detail::partSuffix);
}

bool SelfUpdateFiles::isPartName (const juce::String& fileName)
{
    // The length test requires at least one character between the dot and the suffix, so a name
    // that is only "." plus the suffix is not a part.
    return fileName.startsWithChar ('.') && fileName.endsWith (selfupdatefiles_detail::partSuffix)
        && fileName.length() > (int) std::strlen (selfupdatefiles_detail::partSuffix) + 1;
}

bool SelfUpdateFiles::moveFile (const juce::File& from, const juce::File& to, juce::String& problem)
{
    // A rename cannot create missing parents, so the target's folder is made first.
    if (auto made = FileOps::createFolder (to.getParentDirectory()); ! made)
        return fail (problem, made.error);
    if (auto renamed = FileOps::renameFile (from, to); ! renamed)
        return fail (problem, renamed.error);
    // The parent folder is synced so that the new name, not only the file's bytes, reaches the
    // disk.
    FileOps::syncFolder (to.getParentDirectory());
    return true;
}

bool SelfUpdateFiles::placeSecondName (const juce::File& source, const juce::File& target, const juce::File& partBeside,
                                       bool mayLink, juce::String& problem)
{
    // Both the target's folder and the part's folder must exist before anything is linked, copied
    // or renamed into them.
    for (const auto& folder : { target.getParentDirectory(), partBeside.getParentDirectory() })
        if (auto made = FileOps::createFolder (folder); ! made)
            return fail (problem, made.error);

    // A part left by a kill is the Hub's own unfinished copy.
    const auto part = partNameFor (partBeside);
    // Removing any leftover part first means the link or copy starts with no file at that name; a
    // part that cannot be removed stops the placement.
    if (isRealFile (part) && ! part.deleteFile())
        return fail (problem, "cannot remove " + part.getFullPathName());

    juce::String noLink ("no second name was tried");
    bool linked = false;
    // With mayLink false, noLink keeps its default text, which then leads any copy error.
    if (mayLink)
    {
        const auto result = FileOps::linkFile (source, part);
        linked = result.ok;
        if (! linked)
            noLink = result.error;
    }
    // Copying is the fallback when linking was not allowed or failed; the reported error joins
    // both, as "<link error>; <copy error>".
    if (! linked)
    {
        if (const auto copied = FileOps::copyFile (source, part); ! copied)
        {
            part.deleteFile();
            return fail (problem, noLink + "; " + copied.error);
        }
        // Only a copy is flushed, before the rename gives it the target's name; a link shares the
        // source's bytes and writes none of its own.
        if (auto flushed = FileOps::flushFileSystem (part.getParentDirectory()); ! flushed)
        {
            part.deleteFile();
            return fail (problem, flushed.error);
        }
    }
    // The part is renamed over the target, replacing it, while the source keeps its own name.
    return moveFile (part, target, problem);
}

bool SelfUpdateFiles::isBuildFile (const juce::File& folder, const juce::String& relative,
                                   const platform::CodeSignature::PublicKey& key)
{
    const auto file = childOf (folder, relative);
    if (! isRealFile (file))
        return false;

    // A signature counts only through the file it signs: the relative path "a/Hub" plus the
    // signature suffix is judged by verifying "a/Hub".
    if (isSignature (relative))
    {
        const auto signedPath = relative.dropLastCharacters ((int) std::strlen (platform::CodeSignature::signatureSuffix));
        // An empty signed path, one ending in '/', or a signature of a signature is refused.
        if (signedPath.isEmpty() || signedPath.endsWithChar ('/') || isSignature (signedPath))
            return false;
        const auto signedFile = childOf (folder, signedPath);
        return isRealFile (signedFile)
            && platform::CodeSignature::verifyFile (signedFile, key) == platform::CodeSignature::Status::valid;
    }
    // Any other regular file must verify with the key itself.
    return platform::CodeSignature::verifyFile (file, key) == platform::CodeSignature::Status::valid;
}

bool SelfUpdateFiles::listFiles (const juce::File& folder, juce::StringArray& files)
{
    std::vector<FileOps::TreeEntry> entries;
    // On failure the caller's list is left untouched, since paths are added only after listTree
    // succeeds.
    if (! FileOps::listTree (folder, entries))
        return false;
    for (const auto& e : entries)
        if (e.kind == FileOps::TreeEntry::Kind::file && ! isPartName (e.relativePath.fromLastOccurrenceOf ("/", false, false)))
            files.add (e.relativePath);
    return true;
}

juce::StringArray SelfUpdateFiles::placingOrder (const juce::StringArray& files, const juce::String& programName)
{
    const auto programSignature = programName + platform::CodeSignature::signatureSuffix;
    juce::StringArray order;
    for (const auto& f : files)
        if (f != programName && f != programSignature)
            order.add (f);
    // The other files are sorted case-sensitively; then the signature and the program are appended
    // if listed, so {Hub, b, Hub+suffix, a} gives {a, b, Hub+suffix, Hub}.
    order.sort (false);
    for (const auto& last : { programSignature, programName })
        if (files.contains (last))
            order.add (last);
    return order;
}
