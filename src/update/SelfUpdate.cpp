#include "update/SelfUpdate.h"

#include "downloads/ArchiveExtractor.h"
#include "platform/CheckedFileWriter.h"
#include "platform/FileOps.h"
#include "services/HttpClient.h"
#include "update/SelfUpdateScript.h"
#include "platform/FaultInjection.h"
#include "platform/FileLock.h"
#include "services/HubLog.h"
#include "update/SelfUpdateSwap.h"

#include <cstring>
#include <set>

SelfUpdate::DownloadOutcome SelfUpdate::download (const juce::String& url, const juce::File& target,
                                                  const std::atomic<bool>& cancel, const Progress& progress)
{
    using Result = DownloadOutcome::Result;

    target.deleteFile();

    platform::CheckedFileWriter writer;
    if (! writer.open (target))
        return { Result::failed, cannotWriteText };

    HttpRequest request;
    request.url = url;
    request.connectTimeoutMs = 15000;
    request.maxRedirects = 5;
    request.carriesCredentials = false;

    bool writeFailed = false;
    auto sink = [&] (const void* data, size_t numBytes)
    {
        if (! writer.write (data, numBytes))
        {
            writeFailed = true;
            return false;
        }
        return true;
    };

    auto onProgress = [&] (juce::int64 received, juce::int64 total)
    {
        if (progress != nullptr)
            progress (total >= 1 ? (double) received / (double) total : 0.0, received, total);
    };

    const auto response = HttpClient::download (request, sink, onProgress, &cancel);

    if (cancel.load())
    {
        writer.finish();   // what arrived stays, as after any broken download
        return { Result::cancelled, {} };
    }

    if (writeFailed)
        return { Result::failed, cannotWriteText };   // the writer removes the partial file

    if (! response.connected || response.status != 200)
        return { Result::failed, cannotReachText };   // an error page is no update: nothing kept

    const auto finished = writer.finish();

    if (! response.complete)
        return { Result::failed, incompleteText };

    if (! finished)
        return { Result::failed, cannotWriteText };

    return { Result::downloaded, {} };
}

//==============================================================================
juce::String SelfUpdate::addressForLog (const juce::String& url)
{
    const auto withoutQuery = url.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    const auto schemeEnd = withoutQuery.indexOf ("://");
    if (schemeEnd < 0)
        return withoutQuery;

    const auto authorityStart = schemeEnd + 3;
    auto pathStart = withoutQuery.indexOfChar (authorityStart, '/');
    if (pathStart < 0)
        pathStart = withoutQuery.length();

    const auto hostAndPort = withoutQuery.substring (authorityStart, pathStart).fromLastOccurrenceOf ("@", false, false);
    return withoutQuery.substring (0, authorityStart) + hostAndPort + withoutQuery.substring (pathStart);
}

juce::File SelfUpdate::findProgramFile (const juce::File& folder, const juce::String& fileName)
{
    auto files = folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);

    juce::Array<juce::File> matches;
    for (const auto& f : files)
        if (f.getFileName() == fileName)
            matches.add (f);

    auto depth = [&folder] (const juce::File& f)
    {
        return f.getRelativePathFrom (folder).retainCharacters ("/").length();
    };

    std::sort (matches.begin(), matches.end(), [&] (const juce::File& a, const juce::File& b)
    {
        const auto da = depth (a), db = depth (b);
        return da != db ? da < db : a.getFullPathName() < b.getFullPathName();
    });

    return matches.isEmpty() ? juce::File() : matches.getFirst();
}

bool SelfUpdate::verifyProgramFolder (const juce::File& folder, const platform::CodeSignature::PublicKey& key,
                                      juce::String& reason)
{
    using platform::CodeSignature;
    using platform::FileOps;

    // The script copies the folder's whole tree, so the check lists it as the
    // file system holds it: the framework's listing would skip names made only
    // of dots, and a link would be copied as a link, unchecked.
    std::vector<FileOps::TreeEntry> entries;
    if (! FileOps::listTree (folder, entries))
    {
        reason = "the new program folder cannot be read";
        return false;
    }

    std::set<juce::String> files;
    for (const auto& e : entries)
    {
        if (e.kind == FileOps::TreeEntry::Kind::link || e.kind == FileOps::TreeEntry::Kind::other)
        {
            reason = "not a regular file: " + e.relativePath;
            return false;
        }
        if (e.kind == FileOps::TreeEntry::Kind::file)
            files.insert (e.relativePath);
    }

    if (files.empty())
    {
        reason = "the new program folder is empty";
        return false;
    }

    const auto suffixLength = (int) std::strlen (CodeSignature::signatureSuffix);
    auto isSignatureName = [] (const juce::String& relative) { return relative.endsWith (CodeSignature::signatureSuffix); };

    for (const auto& relative : files)
    {
        if (isSignatureName (relative))
        {
            // A signature is copied only beside the program file it signs; a
            // "signature" of a signature would be a file nobody checked.
            const auto signedFile = relative.dropLastCharacters (suffixLength);
            if (signedFile.isEmpty() || signedFile.endsWithChar ('/') || isSignatureName (signedFile)
                || files.count (signedFile) == 0)
            {
                reason = "stray signature " + relative;
                return false;
            }
            continue;
        }

        // Joined by hand: getChildFile would read a leading '~' as the home folder.
        const juce::File file (folder.getFullPathName() + "/" + relative);
        const auto status = CodeSignature::verifyFile (file, key);
        if (status != CodeSignature::Status::valid)
        {
            reason = (status == CodeSignature::Status::missingSignature ? "unsigned " : "bad signature on ") + relative;
            return false;
        }
    }
    return true;
}

//==============================================================================
SelfUpdate::InstallOutcome SelfUpdate::install (const SelfUpdateContext& context, const juce::File& archive,
                                                const std::atomic<bool>& cancel)
{
    using Result = InstallOutcome::Result;
    auto manual = [] (const juce::String& why) { return InstallOutcome { Result::manualInstall, {}, why }; };

    const auto installFolder = context.executable.getParentDirectory();
    if (! platform::FileOps::hasWriteAccess (installFolder))
        return manual ("install folder not writable");

    // The new build is staged beside the install folder and swapped in by renames.
    const auto swapFolders = SelfUpdateSwap::foldersFor (installFolder);
    if (! platform::FileOps::hasWriteAccess (swapFolders.parent))
        return manual ("the install folder's parent is not writable");

    const auto unpacked = context.tempFolder.getChildFile (unpackedFolderName);
    platform::FileOps::deleteTree (unpacked);
    if (! unpacked.createDirectory())
        return manual ("unpacked folder could not be made");

    const auto extracted = ArchiveExtractor::extract (archive, unpacked);
    if (extracted.status != ArchiveExtractor::Status::extracted)
        return manual ("archive unusable: " + extracted.message);

    if (cancel.load())
        return { Result::cancelled, {}, "cancelled after unpacking" };

    const auto newExecutable = findProgramFile (unpacked, context.executable.getFileName());
    if (newExecutable == juce::File())
        return manual ("no " + context.executable.getFileName() + " in the archive");

    const auto newProgramFolder = newExecutable.getParentDirectory();

    // Nothing unverified is ever run or offered: a build that does not carry
    // the running Hub's publisher's signatures is removed.
    juce::String reason;
    const auto runningIsSigned = platform::CodeSignature::verifyFile (context.executable, context.publisherKey)
                                 == platform::CodeSignature::Status::valid;
    if (! runningIsSigned)
        reason = "the running Hub carries no valid signature to compare with";

    if (! runningIsSigned || ! verifyProgramFolder (newProgramFolder, context.publisherKey, reason))
    {
        platform::FileOps::deleteTree (unpacked);
        archive.deleteFile();
        return { Result::rejected, notVerifiedText, reason };
    }

    SelfUpdateScript::Paths paths;
    paths.newProgramFolder = newProgramFolder.getFullPathName();
    paths.installFolder = installFolder.getFullPathName();
    paths.executable = context.executable.getFullPathName();
    paths.unpackedFolder = unpacked.getFullPathName();
    paths.archive = archive.getFullPathName();
    paths.logFile = context.tempFolder.getChildFile (SelfUpdateScript::logName).getFullPathName();

   #if JUCE_WINDOWS
    // The command script carries the paths in its text; one that cannot be
    // written there safely leaves the copy to the user.
    const auto text = SelfUpdateScript::buildWindowsScript (context.processId, paths);
    if (! text)
        return manual ("a path cannot be written into the command script");

    const auto script = context.tempFolder.getChildFile (SelfUpdateScript::windowsScriptName);
    if (! platform::FileOps::replaceFileAtomically (script, *text))
        return manual ("script not written");

    if (context.startScript == nullptr || ! context.startScript (script, {}))
        return manual ("script not started");
   #else
    // Held while the folders beside the install change, so a Hub starting
    // meanwhile leaves them alone, whichever temporary folder it has.
    platform::FileLock lock (swapFolders.lock, platform::FileLock::Removal::removeWhenUnlocked);
    if (! lock.tryLock())
        return manual ("another update is being installed");

    const auto programName = context.executable.getFileName();
    if (! SelfUpdateSwap::stage (newProgramFolder, swapFolders, programName, context.publisherKey, reason))
        return manual ("not staged: " + reason);

    // The new build's files are renamed into place now, the program last:
    // its path names a whole program at every moment, and a kill from here
    // on is completed or undone by the next start of either version.
    if (! SelfUpdateSwap::swapIntoPlace (swapFolders, programName, context.publisherKey, reason))
        return manual ("not swapped: " + reason);

    // A fixed script: the paths are its arguments, never part of its text.
    // It waits for this Hub to end and starts the new one.
    const auto script = context.tempFolder.getChildFile (SelfUpdateScript::posixScriptName);
    juce::String notStarted;
    if (! platform::FileOps::replaceFileAtomically (script, SelfUpdateScript::getPosixScriptText(),
                                                    platform::FileOps::Mode::privateToUser))
        notStarted = "script not written";
    else if (context.startScript == nullptr
             || ! context.startScript (script, SelfUpdateScript::getPosixScriptArguments (context.processId, paths)))
        notStarted = "script not started";

    if (notStarted.isNotEmpty())
    {
        HubLog::getInstance().write ("update", SelfUpdateSwap::undo (swapFolders, context.publisherKey));
        return manual (notStarted);
    }

    HubLog::getInstance().write ("update", SelfUpdateSwap::finish (swapFolders, context.publisherKey));
    platform::FaultInjection::step ("self-update: handed over");
   #endif

    return { Result::scriptStarted, {}, {} };
}
