#pragma once

#include "downloads/InstallContext.h"

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace installtest
{

/** A small InstallContext over plain members, with the download manager's
    fallbacks for the library folder. */
class FakeInstallContext : public InstallContext
{
public:
    FakeInstallContext();

    juce::File getVst3Folder() override { return vst3Folder; }
    juce::File getApplicationsFolder() override { return applicationsFolder; }
    juce::File getLibraryFolder() override;
    std::recursive_mutex& getSettingsLock() override { return lock; }
    juce::File getLibraryFolderSetting() override { return librarySetting; }
    juce::File getSibeliusFolderSetting() override { return sibeliusFolder; }
    void setSibeliusFolderSetting (const juce::File& f) override { sibeliusFolder = f; }
    juce::File getLastSyncedPluginLibrary() override { return lastSynced; }
    void setLastSyncedPluginLibrary (const juce::File& f) override { lastSynced = f; }
    bool saveSettings() override { ++saves; return true; }
    bool isInstallSibeliusFilesEnabled() override { return sibeliusEnabled; }
    bool isInstallDoricoFilesEnabled() override { return doricoEnabled; }

    static juce::File defaultLibraryFolder();

    /** Puts the plug-in and program folders ("VST3", "Programs") below the folder. */
    void installBelow (const juce::File& folder);

    juce::File vst3Folder, applicationsFolder, librarySetting, sibeliusFolder, lastSynced;
    bool sibeliusEnabled = true, doricoEnabled = true;
    int saves = 0;
    std::recursive_mutex lock;
};

/** Resets every injected fault when it goes out of scope. */
struct ScopedFaultReset
{
    ScopedFaultReset();
    ~ScopedFaultReset();
};

/** A fresh folder on a file system other than the test root's (tmpfs
    /dev/shm), removed again; an empty File when there is none. */
class OtherFileSystemFolder
{
public:
    OtherFileSystemFolder();
    ~OtherFileSystemFolder();
    const juce::File& getFolder() const noexcept { return folder; }

private:
    juce::File folder;
};

/** Installs the archive as that version of the product, as a finished
    download would. */
InstallOutcome installArchive (InstallContext& context, const juce::String& productId, const juce::String& version,
                               const juce::File& archive);

/** The archive of a layout made by the local web service's fixture tool. */
juce::File fixtureArchive (const juce::String& name);

/** One entry of an archive made for a test. */
struct ZipEntry
{
    juce::String name;
    juce::String text;         // file content
    bool folder = false;
    bool symlink = false;      // text is the link's target
    bool madeOnWindows = false;
};

/** Makes a zip in the folder with Python's zipfile (never the Hub's code),
    run with an argument vector. */
juce::File makeZip (const juce::File& folder, const juce::String& fileName, const std::vector<ZipEntry>& entries);

/** The same for several archives at once (one Python run). */
juce::Array<juce::File> makeZips (const juce::File& folder,
                                  const std::vector<std::pair<juce::String, std::vector<ZipEntry>>>& archives);

/** Every path below root with its size (files) or "/" (folders). */
std::map<juce::String, juce::String> snapshot (const juce::File& root);

/** The paths that differ between two snapshots, ignoring the hub log. */
juce::StringArray changedPaths (const std::map<juce::String, juce::String>& before,
                                const std::map<juce::String, juce::String>& after);

/** A list of texts (StringArray's own brace forms are ambiguous for Strings). */
juce::StringArray strings (std::initializer_list<juce::String> texts);

/** Writes a text file, creating its folders. */
juce::File writeFile (const juce::File& file, const juce::String& text = "x");

/** How one run of a child test that may be killed ended. */
struct KillableChildRun
{
    int exitCode = -1;
    int steps = 0;        // the steps the child counted
    int durationUs = 0;   // its time from the go marker to its end
    bool killedBeforeEnd = false;
};

/** Runs the child test (one DISABLED_ test of this program) with the given
    environment plus its markers in markersFolder for this run number
    (HUBTEST_KILL_AT, _STARTED, _STEPS, _GO): killed by itself at step killAt
    (0: never), or by this process killAfterUs microseconds (when not
    negative) after it let the child's work begin. */
KillableChildRun runKillableChild (const char* testName, juce::StringPairArray values, const juce::File& markersFolder,
                                   int runNumber, int killAt, int killAfterUs);

} // namespace installtest
