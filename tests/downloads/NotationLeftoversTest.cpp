// The hidden copies a notation-file placement makes beside its targets
// (".quorvelle-new-*") are removed at the next start when a kill left them,
// without reading any install journal (a damaged one of 4 MB is never
// opened): with real leftovers, with journals on disk, and with a
// settings-page reinstall killed (SIGKILL) at each of its copies.

#include "InstallTestSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/InstallJournal.h"
#include "downloads/NotationSetup.h"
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
#include <sys/inotify.h>
#include <unistd.h>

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

/** The names of the files opened directly in a folder while this lives,
    as the kernel reports each open (inotify). */
class OpenedFiles
{
public:
    explicit OpenedFiles (const juce::File& folder)
        : fd (::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC)),
          watch (fd >= 0 ? ::inotify_add_watch (fd, folder.getFullPathName().toRawUTF8(), IN_OPEN) : -1)
    {
    }

    ~OpenedFiles()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool isWatching() const { return fd >= 0 && watch >= 0; }

    juce::StringArray namesOpened()
    {
        juce::StringArray names;
        alignas (inotify_event) char buffer[1 << 16];
        for (;;)
        {
            const auto n = ::read (fd, buffer, sizeof (buffer));
            if (n <= 0)
                return names;
            for (auto* p = buffer; p < buffer + n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (p);
                if (event->len > 0)
                    names.addIfNotAlreadyThere (juce::String::fromUTF8 (event->name));
                p += sizeof (inotify_event) + event->len;
            }
        }
    }

private:
    int fd, watch;
};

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

// No roll-back needs a hidden copy, so the start removes them all without
// opening a journal: a readable one naming a copy, and a damaged one of
// 4 MB kept aside (once read, with its paths collected one by one against
// all before, it cost minutes of CPU) are never opened. What a journal set
// aside stays for its recovery.
TEST (NotationLeftoversTest, hiddenCopiesGoWithoutOpeningAnyJournalAndWhatAJournalSetAsideStays)
{
    hubtest::ScopedFolderRoot root;
    const auto sounds = sibeliusFolder().getChildFile ("Sounds");
    const auto orphan = makeText (sounds.getChildFile (".quorvelle-new-Brass.xml"));
    const auto setAside = makeText (sounds.getChildFile (".quorvelle-old-00ff00ff00ff-0"), "the old file");
    StartupCleanup::Folders folders;
    folders.notation = { sounds, doricoFolder().getChildFile ("PluginPresetLibraries") };

    // A journal of an install cut short that names the copy and the set-aside
    // file, and one of 4 MB naming 40000 paths, kept aside as damaged (the
    // folders it names are not the Hub's).
    const auto journal = InstallJournal::getFile ("001");
    const auto named = makeText (writeJournal (journal, sounds));
    const auto damaged = journal.getSiblingFile ("install_journal_002.json.bad");
    {
        juce::MemoryOutputStream text;
        text << "{\"product\": \"002\", \"items\": [";
        for (int i = 0; i < 40000; ++i)
            text << (i > 0 ? ", " : "") << "{\"target\": \"" << sounds.getFullPathName() << "/Quorvelle " << i
                 << ".xml\", \"aside\": \"\", \"staging\": \"" << sounds.getFullPathName() << "/.quorvelle-new-Quorvelle " << i
                 << ".xml-" << juce::String::toHexString (i) << "\"}";
        text << "]}";
        ASSERT_TRUE (damaged.replaceWithData (text.getData(), text.getDataSize()));
        ASSERT_GT (damaged.getSize(), 4 << 20);
    }

    OpenedFiles opened (journal.getParentDirectory());
    ASSERT_TRUE (opened.isWatching());
    const auto removed = StartupCleanup::run (folders);
    EXPECT_EQ (opened.namesOpened().joinIntoString (", "), "") << "the clean-up opened files beside the installed record";

    EXPECT_FALSE (named.exists());
    EXPECT_FALSE (orphan.exists());
    EXPECT_EQ (removed.size(), 2);
    EXPECT_EQ (setAside.loadFileAsString(), "the old file");
    EXPECT_TRUE (journal.existsAsFile());
    EXPECT_TRUE (damaged.existsAsFile());
}

//==============================================================================
// Child role: reinstalls the stored Sibelius files from the settings page's
// path (no journal) over and over, until it kills itself at the step it is
// told (tests/support/KillAtStep).
TEST (NotationLeftoversChild, DISABLED_ReinstallUntilKilled)
{
    const auto* rootPath = std::getenv ("HUBTEST_ROOT");
    if (rootPath == nullptr)
        GTEST_SKIP() << "runs only as a child";
    // Killed, this process never removes its own root: it works in the parent's.
    hubtest::TestEnvironment::getRoot().deleteRecursively();
    ::setenv (platform::KnownFolders::rootOverrideVariable, rootPath, 1);
    ASSERT_TRUE (hubtest::armKillAtStepFromEnvironment());

    // What the settings page's "Install Files Again" runs, without a start's
    // own clean-up beside it.
    installtest::FakeInstallContext context;
    for (;;)
        ASSERT_GT (NotationSetup::reinstallSibeliusFiles (context), 0);
}

// Killed after each copy of two reinstalls (the first places every file,
// the second replaces each): the kill leaves exactly that copy, the next
// start removes it, and every file in place is whole.
TEST (NotationLeftoversTest, aReinstallKilledAtEachCopyLeavesNoHiddenCopyAfterTheNextStart)
{
    constexpr int fileBytes = 256 * 1024;
    const juce::StringArray names { "Quorvelle Strings.xml", "Quorvelle Brass.xml", "Quorvelle Winds.xml", "Quorvelle.lib" };

    for (int occurrence = 1; occurrence <= 2 * names.size(); ++occurrence)
    {
        SCOPED_TRACE ("killed after copy " + std::to_string (occurrence));
        hubtest::ScopedFolderRoot root;
        const auto sibelius = sibeliusFolder();
        ASSERT_TRUE (sibelius.getChildFile ("Sounds").createDirectory());
        installtest::FakeInstallContext context;
        const auto stored = NotationSetup::getStoredSibeliusFiles (context);
        for (const auto& name : names)
            ASSERT_TRUE (makeText (stored.getChildFile (name), juce::String::repeatedString (name.substring (0, 1), fileBytes)).existsAsFile());

        juce::StringPairArray values;
        values.set ("HUBTEST_ROOT", root.getRoot().getFullPathName());
        hubtest::addKillAtStep (values, "notation: copy written", occurrence);
        hubtest::SpawnedProcess child (hubtest::selfTestArguments ("NotationLeftoversChild.DISABLED_ReinstallUntilKilled"), values);
        ASSERT_TRUE (child.started());
        ASSERT_EQ (child.waitForExit (hubtest::childTimeoutMs), std::optional<int> (128 + SIGKILL));
        ASSERT_EQ (hiddenCopies().size(), 1) << hiddenCopies().joinIntoString (", ");

        {
            DownloadManager restarted (DownloadManager::TokenSource {});
        }
        EXPECT_TRUE (hiddenCopies().isEmpty()) << hiddenCopies().joinIntoString (", ");

        // Each file in place is whole (placed by one rename): in the first
        // reinstall those copied before the kill, from the second on all.
        int inPlace = 0;
        for (const auto& name : names)
        {
            const auto placed = sibelius.getChildFile (name.endsWith (".lib") ? "House Styles" : "Sounds").getChildFile (name);
            if (! placed.exists())
                continue;
            ++inPlace;
            EXPECT_EQ (placed.getSize(), (juce::int64) fileBytes) << placed.getFullPathName();
        }
        EXPECT_EQ (inPlace, juce::jmin (occurrence - 1, names.size()));
    }
}
