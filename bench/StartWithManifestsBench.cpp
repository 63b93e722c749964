// start_with_manifests_bench: the Hub's start (the download manager's start
// work until done, then the record's rows as the library page reads them)
// with many products recorded, one of them with a very long list of files,
// against the same start with none. Run by bench/start_with_manifests_bench.sh.
//
//   start_with_manifests_bench <folders root> prepare <products> <files>
//       records that many products (each with a manifest of a few files),
//       the first with a manifest of <files> files in folders of 100
//   start_with_manifests_bench <folders root> start
//       prints start_s (the manager made until its start work is done and
//       the rows read) and rows (how many products the rows show)

#include "downloads/DownloadManager.h"
#include "downloads/InstalledManifest.h"
#include "downloads/InstalledRecord.h"
#include "platform/KnownFolders.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

namespace
{
double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

int prepare (int products, int files)
{
    const auto library = platform::KnownFolders::getMusic().getChildFile ("Quorvelle");
    const auto instruments = library.getChildFile ("SamplerInstruments");
    instruments.createDirectory();
    const juce::String hash = juce::String::repeatedString ("0123456789abcdef", 2);
    const auto at = InstalledRecord::makeInstallTime();
    for (int p = 0; p < products; ++p)
    {
        const auto id = "p" + juce::String (p).paddedLeft ('0', 3);
        ownership::PlacedManifest manifest;
        manifest.product = id;
        manifest.version = "1.0";
        manifest.installedAt = at;
        auto& root = manifest.rootFor (InstalledManifest::libraryKind, library);
        root.recordedAt = platform::FileTime::now();
        const int count = p == 0 ? files : 8;
        for (int n = 0; n < count; ++n)
        {
            const auto bank = "SamplerInstruments/" + id + " Bank " + juce::String (n / 100);
            if (n % 100 == 0)
                root.folders.add (bank);
            root.files.push_back ({ bank + "/Sample " + juce::String (n) + ".spc", 4096, { 1700000000, 0 }, hash });
        }
        root.sort();
        if (! InstalledManifest::save (manifest)
            || ! InstalledRecord::recordInstall (id, "1.0", { instruments.getFullPathName() }, at))
        {
            std::fprintf (stderr, "could not record %s\n", id.toRawUTF8());
            return 1;
        }
    }
    return 0;
}

int start()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    size_t rows = 0;
    const auto began = nowSeconds();
    {
        DownloadManager manager (DownloadManager::TokenSource {});
        manager.waitForStartupRecovery();
        rows = InstalledRecord::getInstalledProducts().size();
        std::printf ("start_s %.4f\nrows %zu\n", nowSeconds() - began, rows);
    }
    juce::MessageManager::deleteInstance();
    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s <folders root> prepare <products> <files> | start\n", argv[0]);
        return 2;
    }
    ::setenv (platform::KnownFolders::rootOverrideVariable, argv[1], 1);
    const juce::String what (argv[2]);
    if (what == "prepare" && argc == 5)
        return prepare (std::atoi (argv[3]), std::atoi (argv[4]));
    if (what == "start")
        return start();
    return 2;
}
