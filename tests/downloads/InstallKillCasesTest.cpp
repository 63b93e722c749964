// Kills (SIGKILL) at chosen steps of real updates, in a child process, then
// real starts: a library file the user rewrote with the same size within a
// second of its placement is never taken for the Hub's (its time cannot
// tell, its bytes do), whichever way the start settles; and a bundle whose
// names are as long as the file system allows settles in one start, the
// next finding nothing to do, with install and uninstall free again.

#include "InstallStateSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/InstallJournal.h"
#include "platform/HomePath.h"
#include "ownership/KeptName.h"
#include "services/HubLog.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
/** Archives whose entries carry the time they were made (now), as an
    archive built and downloaded a moment ago does: the time of a placed
    file then lies within the file system's coarsest step of its placing. */
juce::Array<juce::File> makeFreshVersions (const juce::File& from, const juce::File& folder)
{
    const char* const script = R"PY(
import sys, time, zipfile
src, older, newer = sys.argv[1], sys.argv[2], sys.argv[3]
now = time.localtime()[:6]
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(older, "w") as zo, zipfile.ZipFile(newer, "w") as zn:
    for info in zin.infolist():
        if info.is_dir():
            continue
        data = zin.read(info)
        zo.writestr(zipfile.ZipInfo(info.filename, date_time=now), b"older " + data)
        zn.writestr(zipfile.ZipInfo(info.filename, date_time=now), b"newer " + data)
)PY";
    folder.createDirectory();
    const auto older = folder.getChildFile ("older.zip"), newer = folder.getChildFile ("newer.zip");
    juce::ChildProcess python;
    EXPECT_TRUE (python.start (juce::StringArray { "python3", "-c", script, from.getFullPathName(), older.getFullPathName(),
                                                   newer.getFullPathName() }));
    const auto output = python.readAllProcessOutput();
    EXPECT_EQ (python.getExitCode(), 0u) << output;
    return { older, newer };
}

/** A run of the kill child in its own folder root: the older version is
    installed first (in this process), the child updates to the newer one. */
struct KilledUpdate
{
    hubtest::ScopedFolderRoot base;
    int runs = 0;

    juce::File runRoot() const { return base.getRoot().getChildFile ("run-" + juce::String (runs)); }

    installtest::KillableChildRun run (const juce::String& productId, const juce::File& older, const juce::File& newer, int killAt,
                                       const juce::String& rewrite, const juce::File& stepLog)
    {
        ++runs;
        hubtest::ScopedEnvironmentVariable rootVariable (platform::KnownFolders::rootOverrideVariable, runRoot().getFullPathName());
        {
            DownloadManager manager (DownloadManager::TokenSource {});
            EXPECT_TRUE (installtest::installArchive (manager, productId, "1.0.0", older).installed);
        }
        juce::StringPairArray values;
        values.set ("HUBTEST_ROOT", runRoot().getFullPathName());
        values.set ("HUBTEST_PRODUCT", productId);
        values.set ("HUBTEST_ARCHIVE", newer.getFullPathName());
        values.set ("HUBTEST_REWRITE", rewrite);
        values.set ("HUBTEST_STEP_LOG", stepLog.getFullPathName());
        return installtest::runKillableChild ("InstallKillChild.DISABLED_InstallUntilKilled", values,
                                              base.getRoot().getChildFile ("markers"), runs, killAt, -1);
    }

    /** The step numbers (1-based) of the last file placed and of the mark. */
    static std::pair<int, int> placedAndMark (const juce::File& stepLog)
    {
        const auto names = juce::StringArray::fromLines (stepLog.loadFileAsString().trimEnd());
        int lastPlaced = 0, mark = 0, saves = 0;
        for (int i = 0; i < names.size(); ++i)
        {
            if (names[i] == "journal saved" && ++saves == 2)
                mark = i + 1;
            if (names[i] == "placed" && mark == 0)
                lastPlaced = i + 1;
        }
        return { lastPlaced, mark };
    }
};
} // namespace

TEST (InstallKillCasesTest, aSameSizeRewriteWithinASecondOfPlacementThenAKillNeverLosesTheUsersBytes)
{
    KilledUpdate update;
    const auto versions = makeFreshVersions (installtest::fixtureArchive ("soundlibrary-full"),
                                             update.base.getRoot().getChildFile ("archives"));
    const juce::String rewritten ("SamplerInstruments/Strings.spc");

    // The reference: the steps of an update that runs to its end.
    const auto stepLog = update.base.getRoot().getChildFile ("steps.txt");
    ASSERT_EQ (update.run ("006", versions[0], versions[1], 0, {}, stepLog).exitCode, 0);
    const auto [lastPlaced, mark] = KilledUpdate::placedAndMark (stepLog);
    ASSERT_GT (lastPlaced, 0);
    ASSERT_GT (mark, lastPlaced);

    struct Case { const char* what; int killAt; bool finished; };
    for (const auto& c : { Case { "killed before the mark: undone", lastPlaced, false },
                           Case { "killed at the mark: finished", mark, true } })
    {
        SCOPED_TRACE (c.what);
        const auto child = update.run ("006", versions[0], versions[1], c.killAt, rewritten, update.base.getRoot().getChildFile ("ignored.txt"));
        EXPECT_EQ (child.exitCode, 128 + SIGKILL);

        hubtest::ScopedEnvironmentVariable rootVariable (platform::KnownFolders::rootOverrideVariable, update.runRoot().getFullPathName());
        {
            DownloadManager restarted (DownloadManager::TokenSource {});
        }
        const auto instruments = platform::KnownFolders::getMusic().getChildFile ("Quorvelle/SamplerInstruments");
        const auto strings = instruments.getChildFile ("Strings.spc");
        const auto userBytes = juce::String::repeatedString ("U", (int) strings.getSize());
        EXPECT_FALSE (InstallJournal::getFile ("006").exists());
        EXPECT_EQ (installstate::leftovers (installstate::installedFiles (instruments, {})).joinIntoString (", "), "");
        if (c.finished)
        {
            EXPECT_EQ (InstalledRecord::load().getProperty ("006", {}).getProperty ("version", {}).toString(), "2.0.0");
            EXPECT_EQ (strings.loadFileAsString(), userBytes) << "the user's bytes stay where they were written";
            EXPECT_TRUE (instruments.getChildFile ("Brass.spc").loadFileAsString().startsWith ("newer "));
        }
        else
        {
            EXPECT_EQ (InstalledRecord::load().getProperty ("006", {}).getProperty ("version", {}).toString(), "1.0.0");
            EXPECT_TRUE (strings.loadFileAsString().startsWith ("older ")) << "the older version is whole again";
            EXPECT_TRUE (instruments.getChildFile ("Brass.spc").loadFileAsString().startsWith ("older "));
            const auto kept = instruments.getChildFile ("Strings (changed, kept by Quorvelle Hub).spc");
            EXPECT_EQ (kept.loadFileAsString(), userBytes) << "kept under a visible name";
            EXPECT_TRUE (HubLog::getInstance().getRecentText().contains ("kept " + strings.getFullPathName() + " as " + kept.getFileName()));
        }
    }
}

TEST (InstallKillCasesTest, ABundleWithNamesAsLongAsTheFileSystemAllowsSettlesInOneStartAndFreesInstallAndUninstall)
{
    KilledUpdate update;
    const auto bundle = juce::String::repeatedString ("B", 245) + ".vst3";        // 250 bytes
    const auto inner = juce::String::repeatedString ("P", 246) + ".preset";       // 253 bytes
    const auto archives = installtest::makeZips (update.base.getRoot().getChildFile ("archives"), {
        { "older.zip", { { bundle + "/Contents/x86_64-win/plugin.so", "older binary" }, { bundle + "/Contents/Presets/" + inner, "older preset" } } },
        { "newer.zip", { { bundle + "/Contents/x86_64-win/plugin.so", "newer binary" }, { bundle + "/Contents/Presets/" + inner, "newer preset" } } },
    });
    const auto stepLog = update.base.getRoot().getChildFile ("steps.txt");
    ASSERT_EQ (update.run ("001", archives[0], archives[1], 0, {}, stepLog).exitCode, 0);
    const auto [lastPlaced, mark] = KilledUpdate::placedAndMark (stepLog);
    ASSERT_GT (lastPlaced, 0);

    // Killed before the mark; then the user rewrites the long-named preset.
    const auto child = update.run ("001", archives[0], archives[1], lastPlaced, {}, update.base.getRoot().getChildFile ("ignored.txt"));
    EXPECT_EQ (child.exitCode, 128 + SIGKILL);
    hubtest::ScopedEnvironmentVariable rootVariable (platform::KnownFolders::rootOverrideVariable, update.runRoot().getFullPathName());
    // Where the older version's bundle went, as the record says.
    const juce::File placedBundle (InstalledRecord::load().getProperty ("001", {}).getProperty ("files", {})[0].toString());
    ASSERT_EQ (placedBundle.getFileName(), bundle);
    const auto presets = juce::File (placedBundle.getFullPathName() + "/Contents/Presets");
    const auto preset = juce::File (presets.getFullPathName() + "/" + inner);
    ASSERT_TRUE (preset.existsAsFile());
    // The user's rewrite of the new preset (same size), made after the kill.
    const auto userBytes = juce::String::repeatedString ("U", (int) preset.getSize());
    {
        juce::FileOutputStream out (preset);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (0);
        out.writeText (userBytes, false, false, nullptr);
    }

    // The first start settles it; the second finds nothing to do.
    const auto first = InstallJournal::recoverAll (InstallFolders::standard());
    EXPECT_FALSE (InstallJournal::getFile ("001").exists()) << first.joinIntoString ("\n");
    EXPECT_EQ (first.size(), 1) << first.joinIntoString ("\n");
    const auto second = InstallJournal::recoverAll (InstallFolders::standard());
    EXPECT_TRUE (second.isEmpty()) << second.joinIntoString ("\n");
    EXPECT_EQ (preset.loadFileAsString(), "older preset");
    juce::File kept;
    for (const auto& child : platform::FileOps::listChildren (presets))
        if (child.getFileName().contains (ownership::KeptName::marker))
            kept = child;
    ASSERT_NE (kept, juce::File()) << "kept under a visible name";
    EXPECT_LE (kept.getFileName().getNumBytesAsUTF8(), 255u);
    EXPECT_TRUE (kept.getFileName().endsWith (".preset"));
    EXPECT_EQ (kept.loadFileAsString(), userBytes);

    // Install and uninstall of the product are free again.
    DownloadManager manager (DownloadManager::TokenSource {});
    const auto again = installtest::installArchive (manager, "001", "2.0.0", archives[1]);
    EXPECT_TRUE (again.installed) << again.error;
    juce::String said;
    EXPECT_TRUE (manager.uninstallProduct ("001", said)) << said;
    // The copy the Hub kept is said as such, never as something the user added.
    EXPECT_TRUE (said.contains ("Left " + platform::HomePath::abbreviateHome (kept.getFullPathName())
                                + " (Quorvelle Hub kept it when it placed another file there).")) << said;
    EXPECT_FALSE (said.contains ("you added")) << said;
    EXPECT_EQ (kept.loadFileAsString(), userBytes);
}
