// The hidden copies a notation-file placement makes beside its targets
// (".quorvelle-new-*") are removed at the next start when a kill left them,
// unless an install journal still names them: with real leftovers, with
// journals on disk, and with a settings-page reinstall killed (SIGKILL) at
// random points.

#include "InstallTestSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/InstallJournal.h"
#include "downloads/NotationSetup.h"
#include "downloads/StartupCleanup.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"
#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <random>

namespace
{
const char* const newPrefix = ".quorvelle-new-";

juce::File makeText (const juce::File& file, const juce::String& text = "x")
{
    EXPECT_TRUE (file.getParentDirectory().createDirectory());
    EXPECT_TRUE (file.replaceWithText (text));
    return file;
}

juce::File sibeliusFolder() { return platform::KnownFolders::getRoamingAppData().getChildFile ("Avid/Sibelius"); }
juce::File doricoFolder() { return platform::KnownFolders::getRoamingAppData().getChildFile ("Steinberg/Dorico 5 AppData"); }

/** The hidden copies left in the folders notation files are placed in. */
juce::StringArray hiddenCopies()
{
    installtest::FakeInstallContext context;
    juce::StringArray found;
    for (const auto& folder : NotationSetup::getPlacementFolders (context))
        for (const auto& entry : platform::FileOps::listChildren (folder))
            if (entry.getFileName().startsWith (newPrefix))
                found.add (entry.getFullPathName());
    return found;
}

/** A journal on disk as an install in flight saves it: its plan places
    one file in the folder, and names its hidden copy by the plan's tag. */
juce::File writeJournal (const juce::File& file, const juce::File& folder)
{
    const juce::String tag ("00ff00ff00ff");
    const auto text = "{\"format\": 2, \"action\": \"install\", \"product\": \"001\", \"version\": \"2.0.0\", "
                      "\"installedAt\": \"2026-01-01T00:00:00.000Z\", \"tag\": \"" + tag + "\", \"phase\": \"placing\", "
                      "\"folders\": {}, \"record\": [], \"recordRemoved\": [], \"gainers\": [], \"roots\": [{\"kind\": \"notation\", "
                      "\"folder\": " + juce::JSON::toString (folder.getFullPathName()) + ", \"recordedAt\": [1, 0], \"oldRecordedAt\": [0, 0], "
                      "\"files\": [[\"Strings.xml\", 1, 1, 0, \"" + juce::String::repeatedString ("ab", 16) + "\"]], \"old\": [], "
                      "\"wholes\": [[\"Strings.xml\", false, false]], \"create\": [], \"folders\": [], \"keep\": [], \"drops\": [], "
                      "\"dropFolders\": []}]}";
    EXPECT_TRUE (file.getParentDirectory().createDirectory());
    EXPECT_TRUE (file.replaceWithText (text));
    return folder.getChildFile (".quorvelle-new-" + tag + "-w0");
}
} // namespace

TEST (NotationLeftoversTest, hiddenCopiesInTheNotationFoldersGoAtStartAndEverythingElseStays)
{
    hubtest::ScopedFolderRoot root;
    const auto sibelius = sibeliusFolder();
    const auto dorico = doricoFolder();
    ASSERT_TRUE (sibelius.getChildFile ("Sounds").createDirectory());

    struct Case { juce::File entry; bool goes; };
    const std::vector<Case> cases {
        { makeText (sibelius.getChildFile ("Sounds/.quorvelle-new-Quorvelle Strings.xml")), true },
        { makeText (sibelius.getChildFile ("Plugins/Quorvelle/.quorvelle-new-Articulate.plg")), true },
        { makeText (sibelius.getChildFile ("House Styles/.quorvelle-new-Quorvelle.lib")), true },
        { makeText (sibelius.getChildFile ("Manuscript Paper/.quorvelle-new-Quorvelle Score.sib")), true },
        { makeText (dorico.getChildFile ("PlaybackTemplateGenerators/.quorvelle-new-Quorvelle Strings-00ab/a/b.xml"))
              .getParentDirectory().getParentDirectory(), true },   // a folder copy cut short
        { makeText (dorico.getChildFile ("DefaultLibraryAdditions/.quorvelle-new-Quorvelle-01")), true },
        { makeText (sibelius.getChildFile ("Sounds/Quorvelle Strings.xml")), false },            // the placed file
        { makeText (sibelius.getChildFile ("Sounds/.quorvelle-old-Strings.xml-0f")), false },   // a journal's to put back
        { makeText (sibelius.getChildFile ("Sounds/.user-notes.xml")), false },
        { makeText (sibelius.getChildFile (".quorvelle-new-elsewhere.xml")), false },            // not a placement folder
        { makeText (sibelius.getChildFile ("Sounds/Deeper/.quorvelle-new-x.xml")), false },
        { makeText (platform::KnownFolders::getRoamingAppData().getChildFile ("Steinberg/Dorico SE 4/PluginPresetLibraries/.quorvelle-new-x")), false },
    };

    DownloadManager manager (DownloadManager::TokenSource {});
    manager.waitForStartupRecovery();

    const auto log = HubLog::getInstance().getRecentText();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entry.getFullPathName().toStdString());
        EXPECT_EQ (c.entry.exists(), ! c.goes);
        EXPECT_EQ (log.contains ("deleted " + c.entry.getFullPathName() + " (left by an interrupted run)"), c.goes);
    }
}

TEST (NotationLeftoversTest, aCopyAJournalNamesStaysAndAJournalThatCannotBeReadKeepsThemAll)
{
    hubtest::ScopedFolderRoot root;
    const auto sounds = sibeliusFolder().getChildFile ("Sounds");
    const auto orphan = makeText (sounds.getChildFile (".quorvelle-new-Brass.xml"));
    StartupCleanup::Folders folders;
    folders.notation = { sounds, doricoFolder().getChildFile ("PluginPresetLibraries") };

    // A journal of an install in flight, and a damaged one not yet set aside.
    const auto journal = InstallJournal::getFile ("001");
    const auto owned = makeText (writeJournal (journal, sounds));
    const auto damaged = journal.getSiblingFile ("install_journal_002.json");
    ASSERT_TRUE (damaged.replaceWithText (juce::String::repeatedString ("[", 1000)));

    StartupCleanup::run (folders);
    EXPECT_TRUE (owned.existsAsFile());
    EXPECT_TRUE (orphan.existsAsFile()) << "what an unreadable journal owns is unknown";
    EXPECT_TRUE (HubLog::getInstance().getRecentText().contains (
        "kept 2 hidden notation copies: an install journal that cannot be read may own them"));

    // Once kept as ".bad", a journal is never read again to act on it.
    ASSERT_TRUE (damaged.moveFileTo (damaged.getSiblingFile ("install_journal_002.json.bad")));
    StartupCleanup::run (folders);
    EXPECT_TRUE (owned.existsAsFile()) << "the journal's install owns it";
    EXPECT_FALSE (orphan.exists());

    ASSERT_TRUE (journal.deleteFile());
    EXPECT_EQ (StartupCleanup::run (folders), juce::StringArray (owned.getFullPathName()));
    EXPECT_FALSE (owned.exists());
}

//==============================================================================
// Child role: reinstalls the stored Sibelius files from the settings page's
// path (no journal) over and over until killed.
TEST (NotationLeftoversChild, DISABLED_ReinstallUntilKilled)
{
    const auto* rootPath = std::getenv ("HUBTEST_ROOT");
    if (rootPath == nullptr)
        GTEST_SKIP() << "runs only as a child";
    ::setenv (platform::KnownFolders::rootOverrideVariable, rootPath, 1);
    const juce::File marker (juce::String::fromUTF8 (std::getenv ("HUBTEST_MARKER")));

    DownloadManager manager (DownloadManager::TokenSource {});
    manager.waitForStartupRecovery();
    for (int n = 0;; ++n)
    {
        ASSERT_GT (manager.reinstallSibeliusFiles(), 0);
        if (n == 0)
            marker.create();
    }
}

TEST (NotationLeftoversTest, aReinstallKilledAtRandomPointsLeavesNoHiddenCopyAfterTheNextStart)
{
    std::mt19937 random (std::random_device {}());
    std::uniform_int_distribution<int> killAfterMs (0, 300);
    constexpr int runs = 16;
    constexpr int fileBytes = 16 * 1024 * 1024;
    const juce::StringArray names { "Quorvelle Strings.xml", "Quorvelle Brass.xml", "Quorvelle Winds.xml", "Quorvelle.lib" };
    int leftBehind = 0;

    for (int run = 0; run < runs; ++run)
    {
        SCOPED_TRACE ("run " + std::to_string (run));
        hubtest::ScopedFolderRoot root;
        const auto sibelius = sibeliusFolder();
        ASSERT_TRUE (sibelius.getChildFile ("Sounds").createDirectory());
        juce::File stored;
        {
            DownloadManager manager (DownloadManager::TokenSource {});
            stored = manager.getLibraryFolder().getChildFile ("Sibelius");
        }
        for (const auto& name : names)
            ASSERT_TRUE (makeText (stored.getChildFile (name), juce::String::repeatedString (name.substring (0, 1), fileBytes)).existsAsFile());

        const auto marker = root.getRoot().getChildFile ("placed-once");
        juce::StringPairArray values;
        values.set ("HUBTEST_ROOT", root.getRoot().getFullPathName());
        values.set ("HUBTEST_MARKER", marker.getFullPathName());
        hubtest::SpawnedProcess child (hubtest::selfTestArguments ("NotationLeftoversChild.DISABLED_ReinstallUntilKilled"), values);
        ASSERT_TRUE (child.started());
        ASSERT_TRUE (hubtest::waitUntil ([&] { return marker.exists() || child.waitForExit (0).has_value(); }, hubtest::childTimeoutMs));
        ASSERT_TRUE (marker.exists()) << "the child ended before its first reinstall";
        // The kill point: a random moment of the reinstall loop.
        juce::Thread::sleep (killAfterMs (random));
        child.killAndReap (SIGKILL);

        if (! hiddenCopies().isEmpty())
            ++leftBehind;

        DownloadManager restarted (DownloadManager::TokenSource {});
        restarted.waitForStartupRecovery();
        EXPECT_TRUE (hiddenCopies().isEmpty()) << hiddenCopies().joinIntoString (", ");
        // Each placed file is whole: placed by one rename.
        for (const auto& name : names)
        {
            const auto placed = sibelius.getChildFile (name.endsWith (".lib") ? "House Styles" : "Sounds").getChildFile (name);
            EXPECT_EQ (placed.getSize(), (juce::int64) fileBytes) << placed.getFullPathName();
        }
    }

    EXPECT_GT (leftBehind, 0) << "no kill left a hidden copy: the clean-up was not exercised";
    std::cout << "[ info ] " << leftBehind << " of " << runs << " kills left a hidden copy\n";
}
