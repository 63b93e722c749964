#include "downloads/SoundLibraryInstaller.h"

#include "downloads/InstallItems.h"
#include "downloads/NotationSetup.h"
#include "services/HubLog.h"

namespace soundlibrary_detail
{
const char* const containerPattern = "*.spc";
const char* const instrumentsFolderName = "SamplerInstruments";
} // namespace soundlibrary_detail

bool SoundLibraryInstaller::run (InstallContext& context, const juce::Array<juce::File>& sources, Stage& stage)
{
    using namespace soundlibrary_detail;

    if (sources.isEmpty())
        return true;

    if (! checkLocation (context, stage))
        return false;

    bool pointSamplePlayer = false;

    for (const auto& source : sources)
    {
        auto library = context.getLibraryFolder();
        if (library == juce::File() || ! library.exists())
            library.createDirectory();

        const auto target = library.getChildFile (instrumentsFolderName);
        if (! library.isDirectory())
        {
            // Nothing of the library can go anywhere: not an install.
            fail (stage, writeFailure (target));
            continue;
        }

        const bool isPatch = InstallItems::countFiles (source, containerPattern) == 0;
        const bool ok = isPatch && target.isDirectory() ? merge (source, target, stage)
                                                        : replace (source, target, stage, pointSamplePlayer);
        if (! ok)
            return false;
    }

    if (pointSamplePlayer)
        NotationSetup::writeSamplePlayerSettings (context, {});

    return true;
}

bool SoundLibraryInstaller::checkLocation (InstallContext& context, Stage& stage)
{
    juce::File chosen;
    {
        const std::lock_guard<std::recursive_mutex> lock (context.getSettingsLock());
        chosen = context.getLibraryFolderSetting();
    }

    if (chosen == juce::File())
        return true;

    if (! chosen.isDirectory() && ! chosen.getParentDirectory().isDirectory())
    {
        fail (stage, "Library location unavailable: " + chosen.getFullPathName() + " (is the drive connected?)");
        return false;
    }

    chosen.createDirectory();
    return true;
}

bool SoundLibraryInstaller::merge (const juce::File& source, const juce::File& target, Stage& stage)
{
    juce::StringArray placed;
    const bool ok = placeFiles (source, target, stage, placed);
    stage.installedPaths.addArray (placed);
    stage.anythingInstalled = stage.anythingInstalled || ! placed.isEmpty();
    return ok;
}

bool SoundLibraryInstaller::placeFiles (const juce::File& source, const juce::File& target, Stage& stage,
                                        juce::StringArray& placedPaths)
{
    // File by file, keeping every other file of the installed library.
    const bool moveFiles = (bool) stage.mayMove && stage.mayMove (source);
    for (const auto& file : InstallItems::findFiles (source, "*", true))
    {
        const auto destination = InstallItems::childOf (target, file.getRelativePathFrom (source));

        const bool placed = destination.getParentDirectory().createDirectory().wasOk()
                            && stage.journal.place (file, destination, moveFiles).ok;
        if (! placed)
        {
            fail (stage, writeFailure (target));
            return false;
        }

        placedPaths.add (destination.getFullPathName());
    }
    return true;
}

bool SoundLibraryInstaller::replace (const juce::File& source, const juce::File& target, Stage& stage, bool& pointSamplePlayer)
{
    using namespace soundlibrary_detail;

    // What it replaces is only set aside: it goes once the new library is
    // whole and recorded, and comes back if this copy fails (a full disk).
    // An existing folder is replaced file by file, keeping what the Hub did
    // not place there (the sample player's presets, the user's own folders).
    const auto sourceCount = InstallItems::countFiles (source, containerPattern);
    const bool intoExisting = target.isDirectory() && ! target.isSymbolicLink();
    const bool copied = intoExisting ? replaceInside (source, target, stage)
                                     : stage.journal.place (source, target, (bool) stage.mayMove && stage.mayMove (source)).ok;
    const auto targetCount = InstallItems::findFiles (target, containerPattern, true, true).size();
    const auto freeAfter = juce::jmax ((juce::int64) 0, platform::FileOps::getFreeSpace (target.getParentDirectory()));

    HubLog::getInstance().write ("install", "sound library copy -> " + target.getFullPathName() + ": "
                                                + juce::String (targetCount) + " of " + juce::String (sourceCount)
                                                + " containers, copyDirectoryTo=" + (copied ? "ok" : "FAILED")
                                                + ", free after=" + describeSize (freeAfter));

    if (copied && targetCount >= sourceCount)
    {
        stage.anythingInstalled = true;
        pointSamplePlayer = pointSamplePlayer || sourceCount > 0;
        stage.installedPaths.add (target.getFullPathName());
        return true;
    }

    // What was placed goes when the install is undone.
    if (copied)
        fail (stage, "The sound library did not copy completely (" + juce::String (targetCount) + " of "
                         + juce::String (sourceCount)
                         + " instruments). Check you have enough free disk space and try again.");
    else
        fail (stage, writeFailure (target));

    return false;
}

bool SoundLibraryInstaller::replaceInside (const juce::File& source, const juce::File& target, Stage& stage)
{
    using namespace soundlibrary_detail;

    // Read before anything is placed: the files of the installed folder (not
    // on a drive mounted inside it, nor the Hub's own hidden leftovers).
    juce::StringArray before;
    for (const auto& file : InstallItems::findFiles (target, "*", true, true))
        if (! file.getFileName().startsWith (".quorvelle-"))
            before.add (file.getRelativePathFrom (target));

    juce::StringArray carried;
    for (const auto& file : InstallItems::findFiles (source, "*", true))
        carried.add (file.getRelativePathFrom (source));

    juce::StringArray placed;
    if (! placeFiles (source, target, stage, placed))
        return false;

    // The containers are the Hub's: those the new library no longer carries
    // go with the old version. Every other file stays.
    juce::StringArray kept;
    for (const auto& relative : before)
    {
        if (carried.contains (relative))
            continue;
        if (relative.fromLastOccurrenceOf ("/", false, false).matchesWildcard (containerPattern, true))
        {
            if (! stage.journal.setAside (InstallItems::childOf (target, relative)))
                return false;
            continue;
        }
        kept.add (relative);
    }

    if (! kept.isEmpty())
        HubLog::getInstance().write ("install", "kept " + juce::String (kept.size()) + (kept.size() == 1 ? " file" : " files")
                                                    + " in " + target.getFullPathName()
                                                    + " that the library does not carry: " + kept.joinIntoString (", "));
    return true;
}

juce::String SoundLibraryInstaller::writeFailure (const juce::File& target)
{
    return "Could not write the sound library to " + target.getFullPathName()
           + ". Check you have enough free disk space and that the drive is connected.";
}

void SoundLibraryInstaller::fail (Stage& stage, const juce::String& text)
{
    if (stage.firstError.isEmpty())
        stage.firstError = text;
}

juce::String SoundLibraryInstaller::describeSize (juce::int64 bytes)
{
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
