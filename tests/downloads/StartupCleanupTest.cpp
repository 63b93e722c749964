// The start-up clean-up of what runs cut short left behind: partial
// archives, extraction folders and the hidden temporary files of whole-file
// saves, with real leftovers and with saves killed (SIGKILL) once each
// temporary file was written.

#include "InstallTestSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/DownloadSettings.h"
#include "downloads/InstalledRecord.h"
#include "downloads/StartupCleanup.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"
#include "support/KillAtStep.h"
#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <unistd.h>

using namespace installtest;

namespace
{
/** The id of a process that has ended (started and reaped here). */
pid_t endedProcessId()
{
    hubtest::SpawnedProcess child ({ "/bin/true" });
    EXPECT_TRUE (child.started());
    EXPECT_TRUE (child.waitForExit (60000).has_value());
    return child.getPid();
}

juce::String hex (juce::int64 n) { return juce::String::toHexString (n); }

juce::File makeText (const juce::File& file, const juce::String& text = "x")
{
    EXPECT_TRUE (file.getParentDirectory().createDirectory());
    EXPECT_TRUE (file.replaceWithText (text));
    return file;
}

juce::Array<juce::File> hiddenSaveFiles (const juce::File& folder)
{
    juce::Array<juce::File> found;
    for (const auto& entry : platform::FileOps::listChildren (folder))
        if (entry.getFileName().startsWithChar ('.') && entry.getFileName().contains (".tmp-"))
            found.add (entry);
    return found;
}

juce::var record (const juce::String& version)
{
    juce::Array<juce::var> files;
    for (int i = 0; i < 100; ++i)
        files.add ("/opt/quorvelle/product/file-" + juce::String (i) + ".bin");
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("version", version);
    entry->setProperty ("files", files);
    auto* object = new juce::DynamicObject();
    object->setProperty ("001", juce::var (entry));
    return juce::var (object);
}
} // namespace

TEST (StartupCleanupTest, leftoversOfInterruptedRunsGoAndEverythingElseStays)
{
    hubtest::ScopedFolderRoot root;
    const auto deadPid = hex (endedProcessId());
    const auto ownPid = hex (::getpid());
    const auto downloads = platform::KnownFolders::getRoamingAppData().getChildFile ("Quorvelle/Downloads");
    const auto temp = platform::KnownFolders::getPrivateTempFolder();
    const auto hub = getHubDataFolder();
    const auto brand = getBrandDataFolder();
    const auto menu = platform::KnownFolders::getApplicationsMenu();

    // A whole archive and the same cut off: only the hidden name a download
    // is written under counts as unfinished, never a file's content.
    const auto whole = makeZip (downloads, "002.zip", { { "Product/file.txt", juce::String::repeatedString ("data ", 5000) } });
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));
    ASSERT_TRUE (downloads.getChildFile ("001.zip").replaceWithData (bytes.getData(), bytes.getSize() / 2));
    const auto partial = StartupCleanup::partialArchiveFor (downloads.getChildFile ("005.zip"));
    ASSERT_TRUE (partial.replaceWithData (bytes.getData(), bytes.getSize() / 3));

    struct Case { juce::File file; bool folder; bool goes; };
    const std::vector<Case> cases {
        { partial, false, true },
        { makeText (downloads.getChildFile (".quorvelle-partial-006.zip"), "PK whole or not"), false, true },
        { downloads.getChildFile ("001.zip"), false, false },
        { whole, false, false },
        { makeText (downloads.getChildFile ("004.zip"), "PK not whole"), false, false },
        { makeText (downloads.getChildFile (".quorvelle-partial-.zip")), false, false },     // no product's name
        { makeText (downloads.getChildFile (".quorvelle-partial-007.zip.txt")), false, false },
        { makeText (downloads.getChildFile ("my photos.zip"), "not ours"), false, false },
        { makeText (downloads.getChildFile ("readme.txt")), false, false },
        { makeText (temp.getChildFile ("Quorvelle_Install_001/Product/deep/file.bin")).getParentDirectory().getParentDirectory().getParentDirectory(), true, true },
        { makeText (temp.getChildFile ("Quorvelle_Install_/x")).getParentDirectory(), true, false },
        { makeText (temp.getChildFile ("QuorvelleHub-report.txt")), false, false },
        { makeText (hub.getChildFile (".download_settings.json.tmp-" + deadPid + "-1f2e3d")), false, true },
        { makeText (hub.getChildFile ("..session.tmp-" + deadPid + "-ab")), false, true },
        { makeText (brand.getChildFile (".installed_plugins.json.tmp-" + deadPid + "-7")), false, true },
        { makeText (hub.getChildFile (".ui_settings.json.tmp-" + ownPid + "-9")), false, false },   // this process saves
        { makeText (hub.getChildFile (".ui_settings.json.tmp-1-9")), false, false },                 // a running process
        { makeText (hub.getChildFile (".notes.tmp-" + deadPid)), false, false },                     // not a save's name
        { makeText (hub.getChildFile ("ui_settings.json.tmp-" + deadPid + "-9")), false, false },
        { makeText (menu.getChildFile (".quorvelle-tallowmere.desktop.tmp-" + deadPid + "-5")), false, true },
        { makeText (menu.getChildFile (".other-app.desktop.tmp-" + deadPid + "-5")), false, false },   // not ours
        { makeText (menu.getChildFile ("quorvelle-tallowmere.desktop")), false, false },
    };

    DownloadManager manager (DownloadManager::TokenSource {});
    manager.waitForStartupRecovery();

    const auto log = HubLog::getInstance().getRecentText();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName().toStdString());
        EXPECT_EQ (c.file.exists(), ! c.goes);
        if (! c.goes)
            EXPECT_EQ (c.file.isDirectory(), c.folder);
        EXPECT_EQ (log.contains ("deleted " + c.file.getFullPathName() + " (left by an interrupted run)"), c.goes);
    }
}

TEST (StartupCleanupTest, aUsersDownloadsFolderLosesNothingWhateverItsFilesLookLike)
{
    hubtest::ScopedFolderRoot root;
    // The settings point the downloads at the user's own Downloads folder.
    const auto downloads = platform::KnownFolders::getProfile().getChildFile ("Downloads");
    ASSERT_TRUE (downloads.createDirectory());
    ASSERT_TRUE (DownloadSettings::getSettingsFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (DownloadSettings::getSettingsFile().replaceWithText (
        "{\"downloadsDirectory\": \"" + downloads.getFullPathName() + "\"}"));

    const auto photos = makeZip (downloads, "holiday-photos.zip", { { "beach.jpg", juce::String::repeatedString ("sand ", 4000) } });
    juce::MemoryBlock bytes;
    ASSERT_TRUE (photos.loadFileAsData (bytes));
    ASSERT_TRUE (photos.replaceWithData (bytes.getData(), bytes.getSize() / 2));   // truncated
    makeText (downloads.getChildFile ("report.zip"), "not even a zip");
    const auto signedBundle = makeZip (downloads, "signed-bundle.zip", { { "a.txt", "a" } });
    ASSERT_TRUE (signedBundle.appendText ("-----BEGIN SIGNATURE-----"));   // bytes after the directory
    makeText (downloads.getChildFile ("001.zip"), "PK cut");                      // a product's name, not whole
    makeText (downloads.getChildFile (".quorvelle-old-notes.zip"), "hidden, but not a partial download");

    // Another program is still writing this one while the Hub starts.
    const auto dataset = downloads.getChildFile ("dataset.zip");
    juce::FileOutputStream writing (dataset);
    ASSERT_TRUE (writing.openedOk());
    ASSERT_TRUE (writing.write ("PK\x03\x04 first half", 15));
    writing.flush();
    ASSERT_TRUE (writing.getStatus().wasOk());

    const auto before = snapshot (downloads);
    {
        DownloadManager started (DownloadManager::TokenSource {});
        started.waitForStartupRecovery();
        EXPECT_EQ (started.getDownloadsFolder(), downloads);
    }
    EXPECT_EQ (changedPaths (before, snapshot (downloads)).joinIntoString (", "), "");

    ASSERT_TRUE (writing.write (" and the rest", 13));
    writing.flush();
    EXPECT_EQ (dataset.getSize(), 28) << "the other program's file is still there, whole";
}

//==============================================================================
// Child role: saves the installed record (brand folder) and the page
// backgrounds (Hub folder) whole-file over and over, two versions in turn
// (record 1.0.0, backgrounds, record 2.0.0, backgrounds, record 1.0.0 ...),
// until it kills itself at the step it is told (tests/support/KillAtStep).
TEST (StartupCleanupChild, DISABLED_SaveUntilKilled)
{
    const auto* rootPath = std::getenv ("HUBTEST_ROOT");
    if (rootPath == nullptr)
        GTEST_SKIP() << "runs only as a child";
    // Killed, this process never removes its own root: it works in the parent's.
    hubtest::TestEnvironment::getRoot().deleteRecursively();
    ::setenv (platform::KnownFolders::rootOverrideVariable, rootPath, 1);

    const juce::String versions[] = { juce::JSON::toString (record ("1.0.0"), true),
                                      juce::JSON::toString (record ("2.0.0"), true) };
    const juce::File targets[] = { InstalledRecord::getFile(), getHubDataFolder().getChildFile ("page_backgrounds.json") };
    ASSERT_TRUE (hubtest::armKillAtStepFromEnvironment());
    for (int n = 0;; ++n)
        ASSERT_TRUE (platform::FileOps::replaceFileAtomically (targets[n % 2], versions[(n / 2) % 2]).ok);
}

// Killed with each save's temporary file written and not yet renamed: the
// kill leaves exactly that file, the next start removes it, and the record
// is the version its last whole save wrote.
TEST (StartupCleanupTest, savesKilledAtEachTemporaryFileLeaveNoneAfterTheNextStart)
{
    struct Case { int save; const char* leftIn; const char* recordVersion; };
    const Case cases[] = {
        { 1, "brand", "" },          // the first record save: no record yet
        { 2, "hub", "1.0.0" },
        { 3, "brand", "1.0.0" },     // the save of 2.0.0 cut short
        { 4, "hub", "2.0.0" },
        { 5, "brand", "2.0.0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("killed in save " + std::to_string (c.save));
        hubtest::ScopedFolderRoot root;
        juce::StringPairArray values;
        values.set ("HUBTEST_ROOT", root.getRoot().getFullPathName());
        hubtest::addKillAtStep (values, "save: temporary written", c.save);
        hubtest::SpawnedProcess child (hubtest::selfTestArguments ("StartupCleanupChild.DISABLED_SaveUntilKilled"), values);
        ASSERT_TRUE (child.started());
        ASSERT_EQ (child.waitForExit (hubtest::childTimeoutMs), std::optional<int> (128 + SIGKILL));

        const auto brand = getBrandDataFolder(), hub = getHubDataFolder();
        ASSERT_EQ (hiddenSaveFiles (brand).size(), juce::String (c.leftIn) == "brand" ? 1 : 0);
        ASSERT_EQ (hiddenSaveFiles (hub).size(), juce::String (c.leftIn) == "hub" ? 1 : 0);

        {
            DownloadManager restarted (DownloadManager::TokenSource {});
        }
        for (const auto& folder : { brand, hub })
            EXPECT_TRUE (hiddenSaveFiles (folder).isEmpty()) << folder.getFullPathName();
        // The record itself is one whole version, the last one saved whole.
        EXPECT_EQ (InstalledRecord::load().getProperty ("001", {}).getProperty ("version", {}).toString(), c.recordVersion);
    }
}
