// The user's own files beside a library move: journals left by a killed Hub,
// a restored settings folder or a hand edit that name folders the move never
// made; the old default folder that still holds the user's hidden folders; a
// folder of the user's that appears in the new place during a copy; and
// Hubs killed at random moments of a move. Whatever the move cannot show it
// made or moved is left as it was.

#include "LibraryMoveSupport.h"

#include "downloads/LibraryMoveJob.h"
#include "platform/FileIdentity.h"
#include "platform/HomePath.h"
#include "services/HubLog.h"
#include "support/ScratchMounts.h"
#include "support/SpawnedProcess.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdlib>

using namespace librarymovetest;

namespace
{
// Reads an environment variable as a String, or an empty one when it is unset. The child role gets
// its paths this way.
juce::String childValue (const char* name)
{
    const auto* v = std::getenv (name);
    return v != nullptr ? juce::String::fromUTF8 (v) : juce::String();
}

/** Everything under a folder, hidden entries included: relative path ->
    "file:<size>:<hash>", "folder", "link:<target>"; "missing" when the
    folder is not there. */
Snapshot treeOf (const juce::File& folder)
{
    Snapshot result;
    // A missing folder maps to a single entry under the empty path. A vanished folder therefore
    // differs from an empty one, whose map has no entries.
    if (! folder.isDirectory())
        return { { "", "missing" } };
    std::vector<FileOps::TreeEntry> entries;
    // EXPECT and not ASSERT, because gtest's ASSERT macros only work in functions returning void.
    EXPECT_TRUE (FileOps::listTree (folder, entries));
    for (const auto& e : entries)
    {
        const juce::File path (folder.getFullPathName() + "/" + e.relativePath);
        juce::String value = "folder";
        if (e.kind == FileOps::TreeEntry::Kind::file)
        {
            juce::MemoryBlock data;
            path.loadFileAsData (data);
            // Content is summarised by size and a 64-bit hash of its base64 text, so changed bytes
            // show as a different value without keeping the data.
            value = "file:" + juce::String (data.getSize()) + ":" + juce::String::toHexString (data.toBase64Encoding().hashCode64());
        }
        else if (e.kind == FileOps::TreeEntry::Kind::link)
        {
            value = "link:" + path.getLinkedTarget().getFullPathName();
        }
        result[e.relativePath] = value;
    }
    return result;
}

void writeText (const juce::File& file, const juce::String& text)
{
    // Makes missing parent folders first. An ASSERT failure here only ends this helper, which is
    // why the case loop checks HasFatalFailure after arrange.
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (text));
}

/** A journal as a Hub wrote it before it kept identities. */
void writeJournalWithoutIdentities (const char* state, const juce::File& oldRoot, const juce::File& newRoot,
                                    const juce::StringArray& copied,
                                    const juce::String& folders = "\"SamplerInstruments\",\"Sibelius\"")
{
    // Builds the journal JSON by hand with state, oldRoot, newRoot, folders and copied, but none
    // of the sources, created or copies entries. For copied {"A", "B"}, for example, the list text
    // becomes "A","B" in quotes, joined by a comma.
    juce::String copiedList;
    for (const auto& name : copied)
        copiedList << (copiedList.isEmpty() ? "" : ",") << "\"" << name << "\"";
    // Paths go through JSON::toString, so quotes and backslashes inside them are escaped.
    const auto text = juce::String ("{\"state\":\"") + state + "\",\"oldRoot\":" + juce::JSON::toString (oldRoot.getFullPathName())
                      + ",\"newRoot\":" + juce::JSON::toString (newRoot.getFullPathName())
                      + ",\"folders\":[" + folders + "],\"copied\":[" + copiedList + "]}";
    ASSERT_TRUE (LibraryMoveJournal::getFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (LibraryMoveJournal::getFile().replaceWithText (text));
}

// The name recovery gives a journal it sets aside instead of acting on, beside the journal's own
// file.
juce::File keptJournal() { return LibraryMoveJournal::getFile().getSiblingFile ("library_move.json.bad"); }

juce::String logText() { return HubLog::getInstance().getRecentText(); }

juce::File documents() { return platform::KnownFolders::getProfile().getChildFile ("Documents"); }

/** The user's own library-named folders in their documents. */
void makeUserDocuments()
{
    writeText (documents().getChildFile ("Sibelius/Symphony No. 1.sib"), "the user's score");
    writeText (documents().getChildFile ("Sibelius/.autosave/Symphony.bak"), "the user's backup");
    writeText (documents().getChildFile ("SamplerInstruments/my own.spc"), "the user's instrument");
    // A file outside the library-named folders, so the whole documents tree, and not only those
    // folders, is compared as untouched.
    writeText (documents().getChildFile ("letter.txt"), "the user's letter");
}
} // namespace

//==============================================================================
TEST (LibraryMoveUserFilesTest, journalsThatNameFoldersTheMoveDidNotMakeLeaveThemAsTheyAre)
{
    // Paths for one run. The library comes from defaultLibrary(), and the other three are set per
    // run under that run's root.
    struct Scene
    {
        juce::File library = defaultLibrary();
        juce::File userMusic, elsewhere, otherFolder;
    };
    // One recovery scene. arrange writes the user's files and a journal, and a restarted manager
    // then recovers. check judges the library and settings, the untouched folders must match their
    // trees from before recovery, and the log must contain the logged text. keptAsBad says whether
    // the journal ends up set aside or simply removed.
    struct Case
    {
        const char* what;
        std::function<void (Scene&)> arrange;       // user files and the journal
        std::function<juce::Array<juce::File> (const Scene&)> untouched;   // folders that must not change at all
        std::function<void (const Scene&, const Snapshot& library)> check;  // the library and the settings
        juce::String logged;                        // a line the log must hold
        bool keptAsBad = true;                      // the journal is kept for a person to look at
    };

    // The usual outcome: the library unchanged at the default place, the settings naming no
    // folder, and the record of item 006 still pointing into the default SamplerInstruments.
    auto libraryStays = [] (const Scene& s, const Snapshot& library)
    {
        EXPECT_EQ (snapshotOf (s.library), library);
        EXPECT_EQ (storedLibraryFolder(), "");
        EXPECT_EQ (recordedFiles ("006")[0], s.library.getChildFile ("SamplerInstruments").getFullPathName());
    };

    const std::vector<Case> cases {
        { "moving, without identities: the user's own Sibelius in the new folder",
          [] (Scene& s)
          {
              // The journal claims a move into My Music, but nothing was copied and that folder's
              // library-named subfolder is the user's. With no identities to prove otherwise,
              // recovery keeps it.
              writeText (s.userMusic.getChildFile ("Sibelius/My Score.sib"), "the user's score");
              writeText (s.userMusic.getChildFile ("notes.txt"), "the user's notes");
              writeJournalWithoutIdentities ("moving", s.library, s.userMusic, {});
          },
          [] (const Scene& s) { return juce::Array<juce::File> { s.userMusic }; },
          libraryStays, "kept " },

        { "moving, without identities: no library at the old place, the user's own Sibelius in the new folder",
          [] (Scene& s)
          {
              // The library is gone and the installed record emptied, so no record places a
              // library anywhere. The user's folder stays and the old place stays missing.
              FileOps::deleteTree (s.library);
              InstalledRecord::save (juce::var (new juce::DynamicObject()));
              writeText (s.userMusic.getChildFile ("Sibelius/My Score.sib"), "the user's score");
              writeJournalWithoutIdentities ("moving", s.library, s.userMusic, {});
          },
          [] (const Scene& s) { return juce::Array<juce::File> { s.userMusic, s.library }; },
          [] (const Scene& s, const Snapshot&) { EXPECT_FALSE (s.library.exists()); },
          "(not made by the Hub: no record of the library there)" },

        { "moving, with identities: the user's Sibelius took the place of the move's copy",
          [] (Scene& s)
          {
              // The created identity recorded for the other library folder belongs to an unrelated
              // folder. The folder found in My Music does not match it, so it is treated as the
              // user's.
              LibraryMoveJournal journal { LibraryMoveJournal::State::moving, s.library, s.userMusic,
                                           { "SamplerInstruments", "Sibelius" }, { "Sibelius" } };
              journal.recordSources();
              ASSERT_TRUE (s.otherFolder.createDirectory());   // stays, so its inode is not reused
              journal.created["Sibelius"] = platform::FileIdentity::of (s.otherFolder);
              writeText (s.userMusic.getChildFile ("Sibelius/My Score.sib"), "the user's score");
              ASSERT_TRUE (journal.write());
          },
          [] (const Scene& s) { return juce::Array<juce::File> { s.userMusic }; },
          libraryStays, "not made by the Hub: not the item the Hub placed there" },

        { "moving, with identities: the user saved a score into the move's partial copy since",
          [] (Scene& s)
          {
              // The identity now matches the folder found, but that folder holds My own.sib, which
              // the library lacks. Its content, not its identity, marks it as the user's.
              LibraryMoveJournal journal { LibraryMoveJournal::State::moving, s.library, s.userMusic,
                                           { "SamplerInstruments", "Sibelius" }, { "SamplerInstruments", "Sibelius" } };
              journal.recordSources();
              ASSERT_TRUE (s.userMusic.getChildFile ("Sibelius").createDirectory());
              journal.created["Sibelius"] = platform::FileIdentity::of (s.userMusic.getChildFile ("Sibelius"));
              writeText (s.userMusic.getChildFile ("Sibelius/Plugins/Quorvelle.plg"), "short");
              writeText (s.userMusic.getChildFile ("Sibelius/My own.sib"), "the user's score");
              ASSERT_TRUE (journal.write());
          },
          [] (const Scene& s) { return juce::Array<juce::File> { s.userMusic }; },
          libraryStays, "(not made by the Hub: it holds My own.sib, which the library does not)" },

        { "committed, with identities: the user added a file to the old copy since",
          [] (Scene& s)
          {
              // Committed: SamplerInstruments was renamed across and the other folder copied with
              // CheckedTreeCopy, whose counts fill copies. The user then adds a plug-in to the old
              // copy. Recovery finishes the move, so the settings name My Music, deletes the old
              // copy except the added file, and does not set the journal aside.
              LibraryMoveJournal journal { LibraryMoveJournal::State::committed, s.library, s.userMusic,
                                           { "SamplerInstruments", "Sibelius" }, { "Sibelius" } };
              journal.recordSources();
              ASSERT_TRUE (s.userMusic.createDirectory());
              ASSERT_TRUE (FileOps::renameFile (s.library.getChildFile ("SamplerInstruments"),
                                                s.userMusic.getChildFile ("SamplerInstruments")));
              ASSERT_TRUE (s.userMusic.getChildFile ("Sibelius").createDirectory());
              auto copy = platform::CheckedTreeCopy::copy (s.library.getChildFile ("Sibelius"), s.userMusic.getChildFile ("Sibelius"), nullptr, {});
              ASSERT_TRUE (copy.outcome) << copy.outcome.error;
              journal.copies["Sibelius"] = { copy.files, copy.links, copy.mounts };
              journal.created["Sibelius"] = platform::FileIdentity::of (s.userMusic.getChildFile ("Sibelius"));
              writeText (s.library.getChildFile ("Sibelius/Plugins/My own.plg"), "the user's plug-in");
              ASSERT_TRUE (journal.write());
          },
          [] (const Scene&) { return juce::Array<juce::File>(); },
          [] (const Scene& s, const Snapshot& library)
          {
              EXPECT_EQ (snapshotOf (s.userMusic), library);
              EXPECT_EQ (storedLibraryFolder(), s.userMusic.getFullPathName());
              // Only the user's file is left of the old copy.
              EXPECT_EQ (treeOf (s.library.getChildFile ("Sibelius")),
                         (Snapshot { { "Plugins", "folder" }, { "Plugins/My own.plg", treeOf (s.library.getChildFile ("Sibelius"))["Plugins/My own.plg"] } }));
              EXPECT_EQ (s.library.getChildFile ("Sibelius/Plugins/My own.plg").loadFileAsString(), "the user's plug-in");
          },
          "Plugins/My own.plg (added since the move copied the folder)", false },

        { "committed: old folder ~/Documents, new folder elsewhere holding both folders",
          [] (Scene& s)
          {
              // The old folder is Documents, holding the user's own library-named folders, and the
              // new folder holds others. The settings do not place the library in Documents, so
              // recovery changes neither.
              makeUserDocuments();
              writeText (s.elsewhere.getChildFile ("Sibelius/Other.sib"), "another score");
              writeText (s.elsewhere.getChildFile ("SamplerInstruments/Other.spc"), "another instrument");
              writeJournalWithoutIdentities ("committed", documents(), s.elsewhere, { "SamplerInstruments", "Sibelius" });
          },
          [] (const Scene& s) { return juce::Array<juce::File> { documents(), s.elsewhere }; },
          libraryStays, "is not a place the Hub knows the library in" },

        { "committed, without identities: the new folder holds the user's own Sibelius, the library's is still there",
          [] (Scene& s)
          {
              // Only the other library folder is listed, and the library's own copy of it is still
              // at the default place. The folder in My Music is therefore not the library's.
              writeText (s.userMusic.getChildFile ("Sibelius/My Score.sib"), "the user's score");
              writeJournalWithoutIdentities ("committed", s.library, s.userMusic, {}, "\"Sibelius\"");
          },
          [] (const Scene& s) { return juce::Array<juce::File> { s.userMusic }; },
          libraryStays, "is still there; nothing was changed" },

        { "committed, without identities: old folder ~/Documents, new folder the library",
          [] (Scene& s)
          {
              // The journal claims a move from Documents into the library's own folder. Documents
              // is not a known library place, so the journal is not acted on.
              makeUserDocuments();
              writeJournalWithoutIdentities ("committed", documents(), s.library, { "SamplerInstruments", "Sibelius" });
          },
          [] (const Scene&) { return juce::Array<juce::File> { documents() }; },
          [] (const Scene& s, const Snapshot& library) { EXPECT_EQ (snapshotOf (s.library), library); },
          "is not a place the Hub knows the library in" },

        { "committed, with identities of other folders: old folder ~/Documents, new folder the library",
          [] (Scene& s)
          {
              makeUserDocuments();
              // Identities are present: sources point at an unrelated folder and created at the
              // library's real folders. The old folder is still Documents, so recovery refuses all
              // the same.
              ASSERT_TRUE (s.otherFolder.createDirectory());
              LibraryMoveJournal journal { LibraryMoveJournal::State::committed, documents(), s.library,
                                           { "SamplerInstruments", "Sibelius" }, { "SamplerInstruments", "Sibelius" } };
              for (const auto& name : journal.folders)
              {
                  journal.sources[name] = platform::FileIdentity::of (s.otherFolder);
                  journal.created[name] = platform::FileIdentity::of (s.library.getChildFile (name));
              }
              ASSERT_TRUE (journal.write());
          },
          [] (const Scene&) { return juce::Array<juce::File> { documents() }; },
          [] (const Scene& s, const Snapshot& library) { EXPECT_EQ (snapshotOf (s.library), library); },
          "is not a place the Hub knows the library in" },

        { "moving, with identities: the old folder is not the library folder of the settings",
          [] (Scene& s)
          {
              // A second library at Elsewhere is named as the old root while the settings still
              // name the default. Recovery will not act on a journal whose old folder disagrees
              // with the settings.
              makeLibrary (s.elsewhere, 4096);
              LibraryMoveJournal journal { LibraryMoveJournal::State::moving, s.elsewhere, s.userMusic,
                                           { "SamplerInstruments", "Sibelius" }, { "Sibelius" } };
              journal.recordSources();
              writeText (s.userMusic.getChildFile ("Sibelius/Partial.plg"), "a copy");
              journal.created["Sibelius"] = platform::FileIdentity::of (s.userMusic.getChildFile ("Sibelius"));
              ASSERT_TRUE (journal.write());
          },
          [] (const Scene& s) { return juce::Array<juce::File> { s.elsewhere, s.userMusic }; },
          libraryStays, "is not the library folder of the settings" },

        { "moving, without identities: a renamed folder goes back, a copy of unknown origin stays",
          [] (Scene& s)
          {
              // Without identities: SamplerInstruments was renamed whole, so it goes back, while a
              // partial copy of the other folder, of unknown origin, stays in My Music.
              ASSERT_TRUE (s.userMusic.createDirectory());
              ASSERT_TRUE (FileOps::renameFile (s.library.getChildFile ("SamplerInstruments"),
                                                s.userMusic.getChildFile ("SamplerInstruments")));
              writeText (s.userMusic.getChildFile ("Sibelius/Plugins/Quorvelle.plg"), "partial");
              writeJournalWithoutIdentities ("moving", s.library, s.userMusic, {});
          },
          [] (const Scene& s) { return juce::Array<juce::File> { s.userMusic.getChildFile ("Sibelius") }; },
          [&] (const Scene& s, const Snapshot& library)
          {
              libraryStays (s, library);
              EXPECT_FALSE (s.userMusic.getChildFile ("SamplerInstruments").exists());
          },
          "put back " },

        { "committed, without identities or a record of the copy: finished by the settings, the old copy stays whole",
          [] (Scene& s)
          {
              // Committed with a plain copy of the other folder and no record of what was copied.
              // Recovery completes the move so the settings name My Music, but it cannot prove the
              // old copy matches, so that folder stays whole.
              ASSERT_TRUE (s.userMusic.createDirectory());
              ASSERT_TRUE (FileOps::renameFile (s.library.getChildFile ("SamplerInstruments"),
                                                s.userMusic.getChildFile ("SamplerInstruments")));
              ASSERT_TRUE (FileOps::copyDirectory (s.library.getChildFile ("Sibelius"), s.userMusic.getChildFile ("Sibelius")));
              writeJournalWithoutIdentities ("committed", s.library, s.userMusic, { "Sibelius" });
          },
          [] (const Scene& s) { return juce::Array<juce::File> { s.library.getChildFile ("Sibelius") }; },
          [] (const Scene& s, const Snapshot& library)
          {
              EXPECT_EQ (snapshotOf (s.userMusic), library);
              EXPECT_EQ (storedLibraryFolder(), s.userMusic.getFullPathName());
          },
          "(not made by the Hub: no record of what the move copied)", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        hubtest::ScopedFolderRoot root;
        // Built after this run's root exists, so defaultLibrary() is read under it.
        Scene scene;
        scene.userMusic = root.getRoot().getChildFile ("My Music");
        scene.elsewhere = root.getRoot().getChildFile ("Elsewhere");
        scene.otherFolder = root.getRoot().getChildFile ("Some other folder");
        // Each run starts from a small recorded library at the default place, snapshotted before
        // arrange changes anything.
        makeLibrary (scene.library, 4096);
        recordLibrary (scene.library);
        const auto library = snapshotOf (scene.library);
        c.arrange (scene);
        // A failed ASSERT inside arrange only left the lambda. Returning here ends the whole test
        // rather than recovering a half-built scene.
        if (::testing::Test::HasFatalFailure())
            return;

        // The untouched folders are read after arrange, so the comparison covers only what
        // recovery itself does.
        std::vector<Snapshot> before;
        for (const auto& folder : c.untouched (scene))
            before.push_back (treeOf (folder));

        {
            // Recovery runs during this manager's startup. check runs while the manager still
            // exists.
            DownloadManager restarted (DownloadManager::TokenSource {});
            restarted.waitForStartupRecovery();
            c.check (scene, library);
        }

        const auto untouched = c.untouched (scene);
        for (int i = 0; i < untouched.size(); ++i)
            EXPECT_EQ (treeOf (untouched[i]), before[(size_t) i]) << untouched[i].getFullPathName();
        EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
        EXPECT_EQ (keptJournal().existsAsFile(), c.keptAsBad) << "kept for a person to look at";
        EXPECT_TRUE (logText().contains (c.logged)) << logText().getLastCharacters (2000);

        // The next start finds nothing to do and leaves it all again.
        DownloadManager again (DownloadManager::TokenSource {});
        again.waitForStartupRecovery();
        for (int i = 0; i < untouched.size(); ++i)
            EXPECT_EQ (treeOf (untouched[i]), before[(size_t) i]) << untouched[i].getFullPathName();
    }
}

//==============================================================================
TEST (LibraryMoveUserFilesTest, theOldDefaultFolderGoesOnlyWhenItHoldsNothingButTheDesktopsFiles)
{
    struct Case
    {
        const char* what;
        // Paths relative to the old root. Empty content makes a folder, any other text makes a
        // file holding it.
        std::vector<std::pair<const char*, const char*>> leftovers;   // path -> content ("" makes a folder)
        bool removed;
    };
    // Only the desktop names, as plain files, let the emptied default folder go. Any other hidden
    // entry, or a desktop file's name used as a folder, keeps it with its contents.
    const std::vector<Case> cases {
        { "a sync tool's hidden folder", { { ".stfolder", "" }, { ".stfolder/.stignore", "*.tmp" }, { ".directory", "[Desktop]" } }, false },
        { "a hidden backup folder", { { ".backup/Score.sib", "the user's score" }, { "Thumbs.db", "x" } }, false },
        { "a hidden file of the user's", { { ".notes", "the user's notes" }, { ".DS_Store", "x" } }, false },
        { "a folder named like a desktop file", { { "desktop.ini/mine.txt", "the user's" } }, false },
        { "only what desktops write", { { ".directory", "[Desktop Entry]" }, { "Thumbs.db", "x" }, { "Desktop.ini", "x" }, { ".DS_Store", "x" } }, true },
        { "nothing at all", {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        hubtest::ScopedFolderRoot root;
        const auto oldRoot = defaultLibrary();
        makeLibrary (oldRoot, 4096);
        recordLibrary (oldRoot);
        for (const auto& [path, content] : c.leftovers)
        {
            // Joined by hand because the relative path may hold a slash.
            const juce::File item (oldRoot.getFullPathName() + "/" + path);
            if (juce::String (content).isEmpty())
                ASSERT_TRUE (item.createDirectory());
            else
                writeText (item, content);
        }
        const auto before = snapshotOf (oldRoot);
        const auto newRoot = root.getRoot().getChildFile ("New Library");

        DownloadManager manager (DownloadManager::TokenSource {});
        MoveReports reports;
        ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
        ASSERT_TRUE (reports.waitForCompletion());
        EXPECT_EQ (reports.completions, std::vector<juce::String> { "" });
        expectMovedWhole (manager, before, oldRoot, newRoot);

        // The default folder is removed exactly when the case says it should be.
        EXPECT_EQ (oldRoot.exists(), ! c.removed);
        // A kept folder must still hold every leftover unchanged, folders as folders and files
        // with their text.
        if (! c.removed)
            for (const auto& [path, content] : c.leftovers)
            {
                const juce::File item (oldRoot.getFullPathName() + "/" + path);
                if (juce::String (content).isEmpty())
                    EXPECT_TRUE (item.isDirectory()) << path;
                else
                    EXPECT_EQ (item.loadFileAsString(), juce::String (content)) << path;
            }
    }
}

//==============================================================================
TEST (LibraryMoveUserFilesTest, aFolderOfTheUsersThatAppearsInTheNewPlaceDuringACopyIsKept)
{
    hubtest::ScopedFolderRoot root;
    FaultReset faults;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot, 4096);
    recordLibrary (oldRoot);
    const auto before = snapshotOf (oldRoot);
    const auto newRoot = root.getRoot().getChildFile ("New");
    // The user's score goes into the new place, under a folder named like the library's other
    // folder.
    const auto usersScore = newRoot.getChildFile ("Sibelius/Score.sib");

    // While "SamplerInstruments" is being copied, the user saves a score
    // into a "Sibelius" folder of their own in the new place.
    platform::FaultInjection::setRenameFailsFrom (oldRoot);
    std::atomic<bool> saved { false };
    platform::FaultInjection::setBeforeCopyHook ([&] (const juce::File&)
    {
        // exchange lets only the first copy hook write the score, so it appears while the first
        // library folder is still being copied.
        if (! saved.exchange (true))
            writeText (usersScore, "the user's score");
    });

    DownloadManager manager (DownloadManager::TokenSource {});
    MoveReports reports;
    ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
    ASSERT_TRUE (reports.waitForCompletion());
    // The move fails naming the occupied folder and reports the library still at the old place.
    EXPECT_EQ (reports.completions, std::vector<juce::String> {
        newRoot.getChildFile ("Sibelius").getFullPathName() + " already exists. Choose an empty folder. The library is still in "
        + oldRoot.getFullPathName() + "." });

    EXPECT_EQ (snapshotOf (oldRoot), before);
    EXPECT_EQ (manager.getLibraryFolder(), oldRoot);
    // The user's score stays, the move's own partial copy is removed, the log says the folder was
    // kept, and the move flag is cleared.
    EXPECT_EQ (usersScore.loadFileAsString(), "the user's score");
    EXPECT_FALSE (newRoot.getChildFile ("SamplerInstruments").exists()) << "the move's own partial copy goes";
    EXPECT_TRUE (logText().contains ("kept " + newRoot.getChildFile ("Sibelius").getFullPathName()));
    EXPECT_FALSE (manager.libraryMoveInProgress.load());
}

//==============================================================================
TEST (LibraryMoveUserFilesTest, anOldFileIsDeletedOnlyWhereItsCopyHoldsTheSameBytes)
{
    // During the copy the user rewrites a file already copied (same size,
    // its time set back as it was) and saves a new one beside it; after the
    // copy, before its old copy is settled, they change the copy of another
    // of their files. Those three stay in the old place, and are said; the
    // rest of the old copy goes.
    hubtest::ScopedFolderRoot root;
    FaultReset faults;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot, 4096);
    // Two kit files written before recordLibrary and writeLibraryManifest, so they count as part
    // of the library.
    writeText (oldRoot.getChildFile ("SamplerInstruments/My Kits/Kick.spc"), "kick one");
    writeText (oldRoot.getChildFile ("SamplerInstruments/My Kits/Snare.spc"), "snare one");
    recordLibrary (oldRoot);
    writeLibraryManifest (oldRoot);
    const auto library = snapshotOf (oldRoot);
    const auto newRoot = root.getRoot().getChildFile ("New");
    const auto kick = oldRoot.getChildFile ("SamplerInstruments/My Kits/Kick.spc");
    const auto added = oldRoot.getChildFile ("SamplerInstruments/My Kits/Hat.spc");

    platform::FaultInjection::setRenameFailsFrom (oldRoot);
    std::atomic<bool> changed { false };
    platform::FaultInjection::setBeforeCopyHook ([&] (const juce::File& source)
    {
        // The kit folder is walked before "Strings.spc".
        if (source.getFileName() != "Strings.spc" || changed.exchange (true))
            return;
        // Remembers Kick's times, rewrites it with text of the same length ("kick one" and "kick
        // two" are both 8 characters) and restores the access and modification times. Size and
        // time then look unchanged, and only the bytes differ.
        struct stat st {};
        ASSERT_EQ (::lstat (kick.getFullPathName().toRawUTF8(), &st), 0);
        writeText (kick, "kick two");
        const struct timespec times[2] = { st.st_atim, st.st_mtim };
        ASSERT_EQ (::utimensat (AT_FDCWD, kick.getFullPathName().toRawUTF8(), times, AT_SYMLINK_NOFOLLOW), 0);
        // A new file the library never had, saved beside Kick during the copy.
        writeText (added, "a hat");
    });
    platform::FaultInjection::setStepHook ([&] (const juce::String& step)
    {
        // At this step the copy is done. Rewriting Snare's copy in the new place leaves the old
        // Snare with no matching copy.
        if (step == "library move: record relocated")
            writeText (newRoot.getChildFile ("SamplerInstruments/My Kits/Snare.spc"), "snare two");
    });

    DownloadManager manager (DownloadManager::TokenSource {});
    juce::StringArray notices;
    // Collects the move notices the manager sends. The download callbacks are required overrides
    // and are left empty.
    struct Listener : DownloadManager::Listener
    {
        explicit Listener (juce::StringArray& n) : notices (n) {}
        void downloadStarted (const DownloadTaskSnapshot&) override {}
        void downloadProgress (const DownloadTaskSnapshot&) override {}
        void downloadFinished (const DownloadTaskSnapshot&) override {}
        void downloadFailed (const DownloadTaskSnapshot&) override {}
        void libraryMoveNotices (const juce::StringArray& n) override { notices.addArray (n); }
        juce::StringArray& notices;
    } listener (notices);
    manager.addListener (&listener);
    MoveReports reports;
    ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
    ASSERT_TRUE (reports.waitForCompletion());
    EXPECT_EQ (reports.completions, std::vector<juce::String> { "" });
    // Notices come through the message loop after the completion, so the loop is pumped until some
    // arrive.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! notices.isEmpty(); }));
    manager.removeListener (&listener);

    const auto kits = oldRoot.getChildFile ("SamplerInstruments/My Kits");
    // Only the three kept files remain of the old SamplerInstruments. Their values are read from
    // the tree, so this checks which paths stay.
    EXPECT_EQ (treeOf (oldRoot.getChildFile ("SamplerInstruments")),
               (Snapshot { { "My Kits", "folder" },
                           { "My Kits/Hat.spc", treeOf (kits)["Hat.spc"] },
                           { "My Kits/Kick.spc", treeOf (kits)["Kick.spc"] },
                           { "My Kits/Snare.spc", treeOf (kits)["Snare.spc"] } }));
    EXPECT_EQ (kick.loadFileAsString(), "kick two");
    EXPECT_EQ (added.loadFileAsString(), "a hat");
    EXPECT_EQ (kits.getChildFile ("Snare.spc").loadFileAsString(), "snare one");
    // Nothing of the other library folder was kept, so it is gone from the old place.
    EXPECT_FALSE (oldRoot.getChildFile ("Sibelius").exists());

    // The new place equals the library except for the Snare copy the step hook rewrote.
    auto moved = library;
    moved["SamplerInstruments/My Kits/Snare.spc"] = snapshotOf (newRoot)["SamplerInstruments/My Kits/Snare.spc"];
    EXPECT_EQ (snapshotOf (newRoot), moved);
    // The new Kick holds the bytes copied before the rewrite.
    EXPECT_EQ (newRoot.getChildFile ("SamplerInstruments/My Kits/Kick.spc").loadFileAsString(), "kick one");

    const auto where = platform::HomePath::abbreviateHome (kits.getFullPathName());
    juce::StringArray expected;
    expected.add ("Kept 1 file you added in " + where + ".");
    expected.add ("Kept 1 file in " + where + " that changed after the move copied it.");
    expected.add ("Kept 1 file in " + where + " whose copy in " + platform::HomePath::abbreviateHome (newRoot.getChildFile ("SamplerInstruments/My Kits").getFullPathName())
                  + " is missing or changed.");
    // Both lists are sorted, so only the set of notices is compared and not their order.
    notices.sort (false);
    expected.sort (false);
    EXPECT_EQ (notices.joinIntoString ("\n"), expected.joinIntoString ("\n"));
}

//==============================================================================
TEST (LibraryMoveUserFilesTest, anOldFileTheDiskWillNotLetGoIsSaidAndTheNextStartFinishes)
{
    hubtest::ScopedFolderRoot root;
    FaultReset faults;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot, 4096);
    recordLibrary (oldRoot);
    writeLibraryManifest (oldRoot);
    const auto library = snapshotOf (oldRoot);
    const auto newRoot = root.getRoot().getChildFile ("New");
    const auto stuck = oldRoot.getChildFile ("SamplerInstruments/Strings.spc");

    // Once the move is committed, the file cannot be removed (immutable:
    // even root cannot unlink it).
    juce::String errors;
    platform::FaultInjection::setRenameFailsFrom (oldRoot);
    // At the record-relocated step, chattr +i makes Strings.spc immutable, so deleting the old
    // copy fails with EPERM.
    platform::FaultInjection::setStepHook ([&] (const juce::String& step)
    {
        if (step == "library move: record relocated")
            EXPECT_TRUE (hubtest::runTool ({ "chattr", "+i", stuck.getFullPathName() }, errors)) << errors;
    });
    // Declared after root, so it is destroyed first and clears the immutable flag on every exit,
    // including a failed assertion.
    struct Unstick
    {
        juce::File file;
        ~Unstick() { juce::String ignored; hubtest::runTool ({ "chattr", "-i", file.getFullPathName() }, ignored); }
    } unstick { stuck };

    juce::StringArray notices;
    {
        DownloadManager manager (DownloadManager::TokenSource {});
        struct Listener : DownloadManager::Listener
        {
            explicit Listener (juce::StringArray& n) : notices (n) {}
            void downloadStarted (const DownloadTaskSnapshot&) override {}
            void downloadProgress (const DownloadTaskSnapshot&) override {}
            void downloadFinished (const DownloadTaskSnapshot&) override {}
            void downloadFailed (const DownloadTaskSnapshot&) override {}
            void libraryMoveNotices (const juce::StringArray& n) override { notices.addArray (n); }
            juce::StringArray& notices;
        } listener (notices);
        manager.addListener (&listener);
        MoveReports reports;
        ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
        ASSERT_TRUE (reports.waitForCompletion());
        EXPECT_EQ (reports.completions, std::vector<juce::String> { "" });
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! notices.isEmpty(); }));
        manager.removeListener (&listener);
    }
    // The notice names the stuck file and the system's error text, and says the next start will
    // try again. The journal stays, the file stays, and the new place holds the whole library.
    EXPECT_TRUE (notices.contains ("Could not remove " + platform::HomePath::abbreviateHome (stuck.getFullPathName())
                                   + ": Operation not permitted."))
        << notices.joinIntoString ("\n");
    EXPECT_TRUE (notices.joinIntoString ("\n").contains ("The next start tries again")) << notices.joinIntoString ("\n");
    EXPECT_TRUE (LibraryMoveJournal::getFile().existsAsFile()) << "kept for the next start";
    EXPECT_TRUE (stuck.existsAsFile());
    EXPECT_EQ (snapshotOf (newRoot), library);

    // The disk lets go; the next start finishes the move.
    ASSERT_TRUE (hubtest::runTool ({ "chattr", "-i", stuck.getFullPathName() }, errors)) << errors;
    platform::FaultInjection::reset();
    DownloadManager restarted (DownloadManager::TokenSource {});
    restarted.waitForStartupRecovery();
    EXPECT_TRUE (holdsNoLibrary (oldRoot));
    EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
    EXPECT_EQ (restarted.getLibraryFolder(), newRoot);
    EXPECT_EQ (libraryManifest().movedFrom, juce::File());
}

//==============================================================================
// Child role: moves the library by copying, slowly enough to be killed at
// any moment, then waits for the old copy to go.
TEST (LibraryMoveChild, DISABLED_MoveSlowly)
{
    // Skipped unless a parent supplied a target, so a run that includes disabled tests does
    // nothing here.
    if (childValue ("HUBTEST_TARGET").isEmpty())
        GTEST_SKIP() << "runs only as a child";
    ::setenv (platform::KnownFolders::rootOverrideVariable, childValue ("HUBTEST_ROOT").toRawUTF8(), 1);

    // Renames fail so the move copies, and each copy sleeps 4 ms, spreading the move over the
    // window in which the parent kills.
    platform::FaultInjection::setRenameFailsFrom (defaultLibrary());
    platform::FaultInjection::setBeforeCopyHook ([] (const juce::File&) { juce::Thread::sleep (4); });

    DownloadManager manager (DownloadManager::TokenSource {});
    MoveReports reports;
    // Created just before the move starts, telling the parent it may start its random wait.
    juce::File (childValue ("HUBTEST_MARKER")).create();
    ASSERT_EQ (manager.startLibraryMove (juce::File (childValue ("HUBTEST_TARGET")), reports.progressCallback(),
                                         reports.completionCallback()), "");
    ASSERT_TRUE (reports.waitForCompletion());
    // Keeps the process alive until the journal is gone, so a late kill can also hit the final
    // clean-up.
    hubtest::pumpUntil ([] { return ! LibraryMoveJournal::getFile().exists(); });
}

TEST (LibraryMoveUserFilesTest, killedAtRandomMomentsTheLibraryIsWholeInOnePlaceAndTheUsersFilesStay)
{
    constexpr int runs = 14;
    // A fixed seed gives the same sequence of wait lengths on every run.
    juce::Random random (0x51b3);
    int atOld = 0, atNew = 0;

    for (int run = 0; run < runs; ++run)
    {
        SCOPED_TRACE ("run " + juce::String (run));
        hubtest::ScopedFolderRoot root;
        const auto oldRoot = defaultLibrary();
        makeLibrary (oldRoot, 64 * 1024);
        // 24 small extra files give the copy many steps in which it can be killed.
        for (int i = 0; i < 24; ++i)
            writeText (oldRoot.getChildFile ("SamplerInstruments/Set/" + juce::String (i) + ".spc"), juce::String (i));
        recordLibrary (oldRoot);
        const auto library = snapshotOf (oldRoot);

        // The user's own things in both places.
        const auto newRoot = root.getRoot().getChildFile ("New");
        // The user's own files, some hidden, in both places. They must survive every kill.
        writeText (oldRoot.getChildFile (".stfolder/.stignore"), "sync");
        writeText (oldRoot.getChildFile ("My notes.txt"), "the user's notes");
        writeText (newRoot.getChildFile ("readme.txt"), "the user's readme");
        writeText (newRoot.getChildFile (".backup/Score.sib"), "the user's score");
        // The tree without entries whose paths start with either library folder's name, leaving
        // only the user's files.
        auto usersOnly = [&] (const juce::File& folder)
        {
            auto tree = treeOf (folder);
            for (auto it = tree.begin(); it != tree.end();)
                it = (it->first.startsWith ("SamplerInstruments") || it->first.startsWith ("Sibelius")) ? tree.erase (it) : std::next (it);
            return tree;
        };
        const auto usersAtOld = usersOnly (oldRoot), usersAtNew = usersOnly (newRoot);

        const auto marker = root.getRoot().getChildFile ("started");
        juce::StringPairArray values;
        values.set ("HUBTEST_ROOT", root.getRoot().getFullPathName());
        values.set ("HUBTEST_TARGET", newRoot.getFullPathName());
        values.set ("HUBTEST_MARKER", marker.getFullPathName());
        // Runs this test binary again in the disabled child role, passing the root, target and
        // marker through the environment.
        hubtest::SpawnedProcess child (hubtest::selfTestArguments ("LibraryMoveChild.DISABLED_MoveSlowly"), values);
        ASSERT_TRUE (child.started());
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return marker.exists(); }));
        // Waits 0 to 699 ms after the marker, then SIGKILL, which lets no destructor or clean-up
        // in the child run.
        juce::Thread::sleep (random.nextInt (700));
        child.killAndReap (SIGKILL);

        DownloadManager restarted (DownloadManager::TokenSource {});
        restarted.waitForStartupRecovery();
        // Whichever folder the recovered manager uses must hold the whole library, and the other
        // none of it.
        const bool movedOn = restarted.getLibraryFolder() == newRoot;
        (movedOn ? atNew : atOld)++;
        const auto& wholeAt = movedOn ? newRoot : oldRoot;
        const auto& emptied = movedOn ? oldRoot : newRoot;
        EXPECT_EQ (snapshotOf (wholeAt), library);
        EXPECT_TRUE (holdsNoLibrary (emptied));
        // The settings name the new folder only when the move went on, and the record of item 006
        // points into the whole copy.
        EXPECT_EQ (storedLibraryFolder(), movedOn ? newRoot.getFullPathName() : juce::String());
        EXPECT_EQ (recordedFiles ("006")[0], wholeAt.getChildFile ("SamplerInstruments").getFullPathName());
        EXPECT_EQ (usersOnly (oldRoot), usersAtOld);
        EXPECT_EQ (usersOnly (newRoot), usersAtNew);
        EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
        // No journal may be set aside. On failure the journal text and the log tail explain why.
        EXPECT_FALSE (keptJournal().exists()) << keptJournal().loadFileAsString() << "\n" << logText().getLastCharacters (1500);
        // Stops at the first failing run, so the output above belongs to it.
        if (::testing::Test::HasFailure())
            break;
    }
    // Prints how the kills split between the two outcomes. The split itself is not checked.
    std::cout << "killed moves: library at the old place " << atOld << ", at the new place " << atNew << std::endl;
}
