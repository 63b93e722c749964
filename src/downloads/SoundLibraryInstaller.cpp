/*
 * Implements the sound-library stage. addItems first checks the chosen library location and makes
 * the library folder. It then counts the "*.spc" containers each source carries, using the
 * extraction listing when there is one and the disk otherwise. Each source goes to the install
 * journal either as a merge or as a replacement. Once the journal has placed everything,
 * finishPlacing counts the containers the plan now lists under SamplerInstruments, logs
 * replacements and fails when fewer arrived than the archive carried.
 */
#include "downloads/SoundLibraryInstaller.h"

#include "downloads/InstallItems.h"
#include "downloads/WriteFailureText.h"
#include "ownership/RootPresence.h"
#include "platform/FileOps.h"
#include "services/HubLog.h"

namespace soundlibrary_detail
{
const char* const containerPattern = "*.spc";
const char* const instrumentsFolderName = "SamplerInstruments";
} // namespace soundlibrary_detail

bool SoundLibraryInstaller::addItems (InstallContext& context, const juce::Array<juce::File>& sources, Stage& stage)
{
    using namespace soundlibrary_detail;

    // No sources is not a failure, and the location is then not checked at all.
    if (sources.isEmpty())
        return true;

    if (! checkLocation (context, stage))
        return false;

    for (const auto& source : sources)
    {
        auto library = context.getLibraryFolder();
        auto made = platform::FileResult::success();
        // An empty library folder leaves made as success, so the check below catches it through
        // the library == juce::File() test instead.
        if (library != juce::File())
            made = platform::FileOps::createFolder (library);

        stage.target = InstallItems::childOf (library, instrumentsFolderName);
        if (library == juce::File() || ! made)
        {
            // Nothing of the library can go anywhere: not an install.
            fail (stage, writeFailure (stage.target, made.errorCode));
            return false;
        }

        int containers = 0;
        if (stage.listing != nullptr)
        {
            // Listing paths are relative to the extraction folder with "/" separators. A source at
            // extraction/Pack/SamplerInstruments gives the prefix "Pack/SamplerInstruments/", and
            // only the entries below it whose last name matches the pattern, ignoring case, are
            // counted.
            const auto prefix = source.getRelativePathFrom (stage.extractionFolder) + "/";
            for (const auto& e : stage.listing->files)
                if (e.path.startsWith (prefix) && e.path.fromLastOccurrenceOf ("/", false, false).matchesWildcard (containerPattern, true))
                    ++containers;
        }
        else
        {
            containers = InstallItems::countFiles (source, containerPattern);
        }
        const bool isPatch = containers == 0;
        stage.sourceCount += containers;
        stage.pointSamplePlayer = stage.pointSamplePlayer || ! isPatch;
        stage.anythingInstalled = true;
        // Only a patch landing on an existing real folder is merged. A full library, a patch with
        // no installed folder, or a target that is a link is placed whole, and that marks the
        // stage as replacing.
        const bool merge = isPatch && stage.target.isDirectory() && ! stage.target.isSymbolicLink();
        stage.replacing = stage.replacing || ! merge;
        stage.journal.addItem (InstallFolders::Kind::library, library, source, instrumentsFolderName, merge);
    }
    return true;
}

bool SoundLibraryInstaller::finishPlacing (Stage& stage, bool placed)
{
    using namespace soundlibrary_detail;
    if (stage.target == juce::File())
        return true;

    // The containers the library now holds by its list: the new ones, and
    // those a patch keeps.
    int targetCount = 0;
    // Only library roots whose folder is the target's parent are counted, both the files placed
    // and the entries kept. For example, with 40 containers carried and 38 listed, the check below
    // fails with "38 of 40".
    if (placed)
        for (const auto& root : stage.journal.getPlan().roots)
            if (root.kind == InstallFolders::Kind::library && root.folder == stage.target.getParentDirectory())
            {
                const auto count = [&] (const InstallPlan::Entry& e)
                {
                    if (e.path.startsWith (juce::String (instrumentsFolderName) + "/")
                        && e.path.fromLastOccurrenceOf ("/", false, false).matchesWildcard (containerPattern, true))
                        ++targetCount;
                };
                for (const auto& f : root.files)
                    count (f.entry);
                for (const auto& e : root.keep)
                    count (e);
            }

    // A merge writes no copy line and counts nothing.
    const auto freeAfter = juce::jmax ((juce::int64) 0, platform::FileOps::getFreeSpace (stage.target.getParentDirectory()));
    // The copy line is logged only when something was placed whole. The free space it reports has
    // been clamped at zero.
    if (stage.replacing)
        HubLog::getInstance().write ("install", "sound library copy -> " + stage.target.getFullPathName() + ": "
                                                + juce::String (targetCount) + " of " + juce::String (stage.sourceCount)
                                                + " containers, copyDirectoryTo=" + (placed ? "ok" : "FAILED")
                                                + ", free after=" + describeSize (freeAfter));
    if (! placed)
        return false;   // said by the folder it failed in
    // A stage made only of patches has a sourceCount of 0, so this check always passes for it.
    if (targetCount < stage.sourceCount)
    {
        fail (stage, "The sound library did not copy completely (" + juce::String (targetCount) + " of "
                         + juce::String (stage.sourceCount) + " instruments). Check you have enough free disk space and try again.");
        return false;
    }
    stage.anythingInstalled = true;
    return true;
}

bool SoundLibraryInstaller::checkLocation (InstallContext& context, Stage& stage)
{
    juce::File chosen;
    {
        const std::lock_guard<std::recursive_mutex> lock (context.getSettingsLock());
        chosen = context.getLibraryFolderSetting();
    }

    // An unset library setting passes the check untouched.
    if (chosen == juce::File())
        return true;

    // Its drive missing: nothing is made in its place, nor below the empty
    // folder a drive is mounted on.
    const auto presence = ownership::RootPresence::of (chosen, context.getChosenFolder (InstallFolders::Kind::library).mountPoint);
    using State = ownership::RootPresence::State;
    // The location is refused when its drive is not connected, when it is a link leading nowhere,
    // or when neither the folder nor its parent exists.
    if (presence.state == State::notConnected || presence.state == State::danglingLink
        || (! chosen.isDirectory() && ! chosen.getParentDirectory().isDirectory()))
    {
        fail (stage, "Library location unavailable: " + chosen.getFullPathName() + " (is the drive connected?)");
        return false;
    }

    // The result is ignored here on purpose.
    platform::FileOps::createFolder (chosen);   // a failure is said when the files are placed
    return true;
}

juce::String SoundLibraryInstaller::writeFailure (const juce::File& target, int errorCode)
{
    return "Could not write the sound library to " + target.getFullPathName() + ". "
           + WriteFailureText::reason (errorCode, target.getParentDirectory(),
                                       "Check you have enough free disk space and that the drive is connected.");
}

void SoundLibraryInstaller::fail (Stage& stage, const juce::String& text)
{
    // Only the first failure is kept, so later messages never overwrite the cause.
    if (stage.firstError.isEmpty())
        stage.firstError = text;
}

juce::String SoundLibraryInstaller::describeSize (juce::int64 bytes)
{
    // The thresholds are powers of 1024. For example, 0 gives "0 bytes", 1536 gives "1.5 KB" and
    // 1048576 gives "1.0 MB".
    if (bytes == 1)
        return "1 byte";
    if (bytes < 1024)
        return juce::String (bytes) + " bytes";
    if (bytes < 1048576)
        return juce::String ((double) bytes / 1024.0, 1) + " KB";
    if (bytes < 1073741824)
        return juce::String ((double) bytes / 1048576.0, 1) + " MB";
    return juce::String ((double) bytes / 1073741824.0, 1) + " GB";
}
