// One full sound-library update through the Hub's install pipeline, timed:
// the older archive is installed first (not timed), then the newer one
// replaces it (timed: extraction with hashes and times, the plan, the
// placing file by file, the flush, the record and manifest, and the older
// version's files deleted by its manifest). Prints "update_seconds <s>",
// then "until_cleaned_seconds <s>" once nothing of the older version is
// left on any thread, and "peak_rss_kib <n>"; the script runs it once per
// measurement so each process's peak memory is its own. With "-" for the
// older archive it times a fresh install of the newer one instead.
//
//   library_update_bench <folders root> <older.zip | -> <newer.zip>

#include "downloads/DropCleaner.h"
#include "downloads/InstallContext.h"
#include "downloads/InstallPipeline.h"
#include "platform/KnownFolders.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace
{
/** The download manager's folders, without its threads: everything goes
    below the folders root. */
class BenchContext : public InstallContext
{
public:
    explicit BenchContext (const juce::File& root)
        : vst3 (root.getChildFile ("Install/VST3")), programs (root.getChildFile ("Install/Programs")),
          library (root.getChildFile ("Music/Quorvelle"))
    {
    }

    juce::File getVst3Folder() override { return vst3; }
    juce::File getApplicationsFolder() override { return programs; }
    juce::File getLibraryFolder() override { return library; }
    std::recursive_mutex& getSettingsLock() override { return lock; }
    juce::File getLibraryFolderSetting() override { return {}; }
    juce::File getSibeliusFolderSetting() override { return {}; }
    void setSibeliusFolderSetting (const juce::File&) override {}
    juce::File getLastSyncedPluginLibrary() override { return synced; }
    void setLastSyncedPluginLibrary (const juce::File& f) override { synced = f; }
    bool saveSettings() override { return true; }
    bool isInstallSibeliusFilesEnabled() override { return false; }
    bool isInstallDoricoFilesEnabled() override { return false; }

private:
    juce::File vst3, programs, library, synced;
    std::recursive_mutex lock;
};

InstallOutcome install (InstallContext& context, const juce::File& archive, const juce::String& version)
{
    InstallJob job;
    job.productId = "006";
    job.version = version;
    job.archiveFile = archive;
    return InstallPipeline::installArchive (context, job);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: %s <folders root> <older.zip> <newer.zip>\n", argv[0]);
        return 2;
    }
    ::setenv (platform::KnownFolders::rootOverrideVariable, argv[1], 1);

    BenchContext context (juce::File (juce::String::fromUTF8 (argv[1])));
    const bool fresh = juce::String (argv[2]) == "-";
    const auto first = fresh ? InstallOutcome {} : install (context, juce::File (juce::String::fromUTF8 (argv[2])), "1.0");
    if (! fresh && ! first.installed)
    {
        std::fprintf (stderr, "the older version did not install: %s\n", first.error.toRawUTF8());
        return 1;
    }

    const auto begin = std::chrono::steady_clock::now();
    const auto second = install (context, juce::File (juce::String::fromUTF8 (argv[3])), "2.0");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    if (! second.installed)
    {
        std::fprintf (stderr, "the update failed: %s\n", second.error.toRawUTF8());
        return 1;
    }
    std::printf ("update_seconds %.4f\n", took.count());

    // What the older version left is deleted on a thread of its own after
    // the install returned: how long until that is done too.
    DropCleaner::waitForAll();
    const std::chrono::duration<double> all = std::chrono::steady_clock::now() - begin;
    std::printf ("until_cleaned_seconds %.4f\n", all.count());

    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    std::printf ("peak_rss_kib %ld\n", usage.ru_maxrss);
    return 0;
}
