/*
 * Tests for InstalledRecord, the JSON record of installed products with their versions and file
 * paths. The tests cover recording and merging entries, the one-line file format and its entry
 * order, and uninstall removing exactly the recorded items. They also cover moving damaged records
 * aside to numbered .bad copies on the next write, rewriting paths after a library move, finding a
 * product's program by name slug, taking over plug-ins found in standard folders, and concurrent
 * use. File and folder helpers such as makeBundle, makeFile, path, productOrder, recordedFiles and
 * listPlaced come from RecordTestFiles.h.
 */
#include "RecordTestFiles.h"

#include "platform/HomePath.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <thread>

using namespace recordtest;

namespace
{
class InstalledRecordTest : public ::testing::Test
{
protected:
    // Each test runs against its own folder root, held for the fixture's lifetime, where the
    // record file and the known folders are resolved.
    hubtest::ScopedFolderRoot root;
};
} // namespace

TEST_F (InstalledRecordTest, RecordQueryUninstallRemovesExactlyWhatWasRecorded)
{
    const auto bundle = makeBundle (vst3Folder().getChildFile ("Quorvelle - Tallowmere.vst3"));
    const auto program = makeFile (applicationsFolder().getChildFile ("Tallowmere.exe"));
    const auto shortcut = makeFile (platform::KnownFolders::getApplicationsMenu().getChildFile ("quorvelle-Tallowmere.desktop"));
    // The recorded library item is the SamplerInstruments folder, the parent of Strings.spc, not
    // the file itself.
    const auto library = makeFile (libraryFolder().getChildFile ("SamplerInstruments/Strings.spc")).getParentDirectory();

    // Neighbours in the same folders, and another product's files.
    const auto otherBundle = makeBundle (vst3Folder().getChildFile ("Other.vst3"));
    // Neighbours that share the product's folders must survive its uninstall.
    const auto otherProgram = makeFile (applicationsFolder().getChildFile ("Other.exe"));
    const auto libraryNeighbour = makeFile (libraryFolder().getChildFile ("readme.txt"));
    const auto secondProduct = makeFile (applicationsFolder().getChildFile ("Second.exe"));

    InstalledRecord::recordInstall ("001", "1.2.0", { path (bundle), path (program), path (shortcut), path (library) });
    InstalledRecord::recordInstall ("002", "3.0", { path (secondProduct) });
    // What the install placed, file by file.
    listPlaced ("001", "plugins", vst3Folder(), { bundle.getFileName() });
    // These per-folder lists of what the install placed are what let uninstall remove recorded
    // folders; the next test shows what happens without them.
    listPlaced ("001", "programs", applicationsFolder(), { program.getFileName() });
    listPlaced ("001", "menu", shortcut.getParentDirectory(), { shortcut.getFileName() });
    listPlaced ("001", "library", libraryFolder(), { "SamplerInstruments" });

    auto installed = InstalledRecord::getInstalledProducts();
    ASSERT_EQ (installed.size(), 2u);
    EXPECT_EQ (installed["001"], "1.2.0");
    EXPECT_EQ (installed["002"], "3.0");

    const auto existing = InstalledRecord::getExistingFiles ("001");
    // Existing files come back in the order they were recorded.
    EXPECT_EQ (existing, (juce::Array<juce::File> { bundle, program, shortcut, library }));

    EXPECT_TRUE (InstalledRecord::uninstallProduct ("001"));

    for (auto& gone : { bundle, program, shortcut, library })
        EXPECT_FALSE (gone.exists()) << gone.getFullPathName();
    for (auto& kept : { otherBundle, otherProgram, libraryNeighbour, secondProduct,
                        vst3Folder(), applicationsFolder(), libraryFolder(),
                        platform::KnownFolders::getApplicationsMenu() })
        EXPECT_TRUE (kept.exists()) << kept.getFullPathName();

    // Uninstall removes 001's entry and its manifest; a second uninstall then finds nothing and
    // returns false.
    EXPECT_EQ (productOrder(), juce::StringArray ("002"));
    EXPECT_EQ (InstalledRecord::getInstalledProducts().count ("001"), 0u);
    EXPECT_FALSE (InstalledManifest::getFile ("001").exists());
    EXPECT_FALSE (InstalledRecord::uninstallProduct ("001"));
}

TEST_F (InstalledRecordTest, AProductRecordedBeforeManifestsLosesItsFilesAndKeepsItsFoldersSayingSo)
{
    // Without a list of its files, no folder can be told from what the user
    // put in it since: its recorded single files go, its folders stay.
    const auto bundle = makeBundle (vst3Folder().getChildFile ("Quorvelle - Tallowmere.vst3"));
    const auto program = makeFile (applicationsFolder().getChildFile ("Tallowmere.exe"));
    const auto library = makeFile (libraryFolder().getChildFile ("SamplerInstruments/Strings.spc")).getParentDirectory();
    const auto preset = makeFile (library.getChildFile ("My Lead.qpreset"), "the user's");
    InstalledRecord::recordInstall ("001", "1.2.0", { path (bundle), path (program), path (library) });

    juce::String said;
    // said collects the text explaining what was left; uninstall still returns true and drops the
    // entry.
    EXPECT_TRUE (InstalledRecord::uninstallProduct ("001", &said));
    EXPECT_FALSE (program.exists());
    // With no manifest, the bundle folder is kept whole and the user's preset inside the library
    // folder is untouched; only the single program file goes.
    EXPECT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/plugin.so").existsAsFile());
    EXPECT_EQ (preset.loadFileAsString(), "the user's");
    EXPECT_FALSE (InstalledRecord::hasEntry ("001"));
    for (const auto& folder : { bundle, library })
        EXPECT_TRUE (said.contains ("Left " + platform::HomePath::abbreviateHome (path (folder))
                                    + ": installed before Quorvelle Hub kept a list of its files."))
            << said;
}

TEST_F (InstalledRecordTest, FileIsOneLineOfJsonWithEntriesInRecordingOrder)
{
    // Two seconds of slack allow for the precision of the stored ISO 8601 time.
    const auto before = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (2);
    InstalledRecord::recordInstall ("002", "1.0", { "/x/a" });
    InstalledRecord::recordInstall ("001", "2.0", { "/x/b" });
    // Recording 002 again keeps its first place but takes version 1.1, so the file starts with 002
    // and ends with 001's files.
    InstalledRecord::recordInstall ("002", "1.1", { "/x/c" });

    const auto text = InstalledRecord::getFile().loadFileAsString();
    // Neither CR nor LF appears, so the record is written as one line.
    EXPECT_FALSE (text.containsAnyOf ("\r\n")) << text;
    EXPECT_TRUE (text.startsWith ("{\"002\": {\"version\": \"1.1\", \"installedAt\": \"")) << text;
    EXPECT_TRUE (text.endsWith ("\"files\": [\"/x/b\"]}}")) << text;

    EXPECT_EQ (productOrder(), juce::StringArray ("002", "001"));
    const auto entry = InstalledRecord::load().getProperty ("002", {});
    // Each entry's keys are stored in the order version, installedAt, files.
    EXPECT_EQ (entry.getDynamicObject()->getProperties().getName (0).toString(), "version");
    EXPECT_EQ (entry.getDynamicObject()->getProperties().getName (1).toString(), "installedAt");
    EXPECT_EQ (entry.getDynamicObject()->getProperties().getName (2).toString(), "files");

    const auto at = juce::Time::fromISO8601 (entry.getProperty ("installedAt", {}).toString());
    EXPECT_GE (at.toMilliseconds(), before.toMilliseconds());
    EXPECT_LE (at.toMilliseconds(), juce::Time::getCurrentTime().toMilliseconds() + 2000);
}

TEST_F (InstalledRecordTest, RecordingAgainMergesPathsAndKeepsAnEarlierVersion)
{
    InstalledRecord::recordInstall ("001", "1.0", { "/p/A", "/p/B" });
    // An empty version keeps "1.0", and repeated paths are dropped while first-seen order is kept,
    // giving A, B, C.
    InstalledRecord::recordInstall ("001", "", { "/p/B", "/p/C", "/p/C" });

    EXPECT_EQ (recordedFiles ("001"), juce::StringArray ("/p/A", "/p/B", "/p/C"));
    EXPECT_EQ (InstalledRecord::load().getProperty ("001", {}).getProperty ("version", {}).toString(), "1.0");

    // Paths are compared case-sensitively, so "/p/a" is appended; a non-empty version replaces the
    // earlier one.
    InstalledRecord::recordInstall ("001", "2.0", { "/p/a" });   // paths differ by case on Linux
    EXPECT_EQ (recordedFiles ("001"), juce::StringArray ("/p/A", "/p/B", "/p/C", "/p/a"));
    EXPECT_EQ (InstalledRecord::load().getProperty ("001", {}).getProperty ("version", {}).toString(), "2.0");
}

TEST_F (InstalledRecordTest, DamagedRecordCountsAsEmptyAndIsKeptAsBadBeforeTheNextWrite)
{
    struct Case { const char* name; const char* content; };
    const Case cases[] = {
        { "array", "[]" },
        { "text", "not json at all" },
        { "empty", "" },
        { "truncated", "{\"001\": {\"version\": \"1.0\", \"files\": [\"/a" },
        { "number", "42" },
    };

    for (const auto& c : cases)
    {
        // A new root per case, so each case starts without a .bad copy left by the one before.
        hubtest::ScopedFolderRoot caseRoot;
        const auto file = InstalledRecord::getFile();
        file.replaceWithText (c.content);

        // Each damaged form reads as an empty record, and reading neither changes the file nor
        // makes a .bad copy.
        EXPECT_EQ (InstalledRecord::load().getDynamicObject()->getProperties().size(), 0) << c.name;
        EXPECT_TRUE (InstalledRecord::getInstalledProducts().empty()) << c.name;
        EXPECT_FALSE (InstalledRecord::uninstallProduct ("001")) << c.name;
        EXPECT_EQ (file.loadFileAsString(), c.content) << c.name << ": reading must not touch the file";
        EXPECT_FALSE (file.getSiblingFile ("installed_plugins.json.bad").exists()) << c.name;

        // The first write moves the damaged text aside to .bad and starts a fresh record holding
        // only 003.
        InstalledRecord::recordInstall ("003", "1.0", { "/q/x" });

        EXPECT_EQ (file.getSiblingFile ("installed_plugins.json.bad").loadFileAsString(), c.content) << c.name;
        EXPECT_EQ (productOrder(), juce::StringArray ("003")) << c.name;
    }
}

TEST_F (InstalledRecordTest, OlderBadCopiesAreNeverOverwritten)
{
    const auto file = InstalledRecord::getFile();
    const auto bad = file.getSiblingFile ("installed_plugins.json.bad");

    // Each damage is moved aside to the next free name: .bad, then .bad.2, then .bad.3.
    file.replaceWithText ("first damage");
    InstalledRecord::recordInstall ("001", "1", { "/a" });
    file.replaceWithText ("second damage");
    InstalledRecord::recordInstall ("002", "1", { "/b" });
    file.replaceWithText ("third damage");
    // The damaged file yields no paths, so nothing is rewritten and nothing is written; "third
    // damage" stays in place until addEntry moves it aside.
    InstalledRecord::relocatePaths (juce::File ("/b"), juce::File ("/c"));   // nothing to rewrite: no write
    InstalledRecord::addEntry ("004", "1", { "/d" });

    EXPECT_EQ (bad.loadFileAsString(), "first damage");
    EXPECT_EQ (file.getSiblingFile ("installed_plugins.json.bad.2").loadFileAsString(), "second damage");
    EXPECT_EQ (file.getSiblingFile ("installed_plugins.json.bad.3").loadFileAsString(), "third damage");
    // Only 004 remains, because the earlier entries were lost along with the damaged files.
    EXPECT_EQ (productOrder(), juce::StringArray ("004"));
}

TEST_F (InstalledRecordTest, AFolderInPlaceOfTheRecordIsMovedAsideToo)
{
    const auto file = InstalledRecord::getFile();
    // A folder with a file inside now sits where the record file belongs.
    makeFile (file.getChildFile ("inside.txt"), "kept");

    InstalledRecord::recordInstall ("001", "1", { "/a" });

    EXPECT_TRUE (file.existsAsFile());
    // The whole folder is renamed to .bad with its contents intact, and a real record file is
    // written in its place.
    EXPECT_EQ (file.getSiblingFile ("installed_plugins.json.bad/inside.txt").loadFileAsString(), "kept");
    EXPECT_EQ (productOrder(), juce::StringArray ("001"));
}

TEST_F (InstalledRecordTest, ConcurrentOperationsKeepEveryRecord)
{
    // Eight threads each record 25 products pointing at shared.bin and add one path to "shared";
    // thread 0 also uninstalls "doomed" halfway through.
    constexpr int threads = 8, perThread = 25;
    const auto shared = makeFile (applicationsFolder().getChildFile ("shared.bin"));
    InstalledRecord::recordInstall ("doomed", "1", { "/nowhere/doomed" });

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
    {
        workers.emplace_back ([t, &shared]
        {
            for (int i = 0; i < perThread; ++i)
            {
                const auto id = "p" + juce::String (t) + "-" + juce::String (i);
                InstalledRecord::recordInstall (id, "1." + juce::String (i), { path (shared) });
                InstalledRecord::recordInstall ("shared", {}, { "/s/" + id });
                if (t == 0 && i == perThread / 2)
                    InstalledRecord::uninstallProduct ("doomed");
                InstalledRecord::getInstalledProducts();
            }
        });
    }
    for (auto& w : workers)
        w.join();

    const auto installed = InstalledRecord::getInstalledProducts();
    // Expect 8 × 25 = 200 products: "shared" lists only paths under /s/ that do not exist, and
    // "doomed" is gone, so neither is reported.
    EXPECT_EQ (installed.size(), (size_t) (threads * perThread));
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i)
            EXPECT_EQ (installed.at ("p" + juce::String (t) + "-" + juce::String (i)), "1." + juce::String (i));

    // No append to "shared" may be lost: it must hold all 200 paths.
    EXPECT_EQ (recordedFiles ("shared").size(), threads * perThread);
    EXPECT_FALSE (InstalledRecord::load().getDynamicObject()->hasProperty ("doomed"));
    // shared.bin is listed only by the p entries, and none of them is uninstalled, so it must
    // still exist.
    EXPECT_TRUE (shared.existsAsFile());
}

TEST_F (InstalledRecordTest, RelocatePathsAfterALibraryMove)
{
    const juce::String oldLib = "/Lib/SamplerInstruments", newLib = "/New/SamplerInstruments";
    InstalledRecord::recordInstall ("006", "1.0", {
        oldLib,
        oldLib + "/Strings/A.spc",
        "/lib/samplerinstruments/B.spc",      // other case: another folder on Linux
        "/Lib/SamplerInstrumentsOld/C",
        "Lib/SamplerInstruments/D",           // relative
        "~/Lib/SamplerInstruments/E",
        "/Lib/Other/../SamplerInstruments/F", // climbing
        "/Lib/Sibelius",
    });
    InstalledRecord::recordInstall ("001", "2.0", { oldLib + "/Patch.txt" });

    // Only absolute paths equal to the old folder, or below it past a separator, are rewritten.
    // Other case, a shared name prefix, relative, "~" and ".." forms and unrelated folders stay as
    // written, in every product, and versions are kept.
    InstalledRecord::relocatePaths (juce::File (oldLib), juce::File (newLib));

    const juce::StringArray expected {
        newLib,
        newLib + "/Strings/A.spc",
        "/lib/samplerinstruments/B.spc",
        "/Lib/SamplerInstrumentsOld/C",
        "Lib/SamplerInstruments/D",
        "~/Lib/SamplerInstruments/E",
        "/Lib/Other/../SamplerInstruments/F",
        "/Lib/Sibelius",
    };
    EXPECT_EQ (recordedFiles ("006"), expected);
    EXPECT_EQ (recordedFiles ("001"), juce::StringArray (newLib + "/Patch.txt"));
    EXPECT_EQ (InstalledRecord::load().getProperty ("006", {}).getProperty ("version", {}).toString(), "1.0");
}

TEST_F (InstalledRecordTest, RelocatedPathsWithATildeElementStayBelowTheNewFolder)
{
    // A library patch may carry a folder named "~"; after a move its files
    // must still lie in the library, not in whatever "~" reads as.
    InstalledRecord::recordInstall ("007", "1.0", { "/Lib/SamplerInstruments/~/notes.txt", "/Lib/SamplerInstruments/~x" });

    // "~" after the old prefix is kept as a literal folder name, not read as home.
    InstalledRecord::relocatePaths (juce::File ("/Lib/SamplerInstruments"), juce::File ("/New/SamplerInstruments"));

    const auto files = InstalledRecord::load().getProperty ("007", {}).getProperty ("files", {});
    ASSERT_TRUE (files.isArray());
    EXPECT_EQ (files[0].toString(), "/New/SamplerInstruments/~/notes.txt");
    EXPECT_EQ (files[1].toString(), "/New/SamplerInstruments/~x");
}

TEST_F (InstalledRecordTest, RelocateWithNothingToRewriteLeavesTheFileAlone)
{
    InstalledRecord::recordInstall ("006", "1.0", { "/Lib/SamplerInstruments" });
    const auto file = InstalledRecord::getFile();
    // An old time makes any rewrite show up as a changed modification time.
    const auto oldTime = juce::Time (2001, 0, 1, 0, 0);
    ASSERT_TRUE (file.setLastModificationTime (oldTime));

    // The old folder occurs in no recorded path, so the file must not be written at all.
    InstalledRecord::relocatePaths (juce::File ("/Elsewhere/SamplerInstruments"), juce::File ("/New/SamplerInstruments"));

    EXPECT_EQ (file.getLastModificationTime(), oldTime);
}

TEST_F (InstalledRecordTest, FindProductExecutablePrefersTheNamedProgram)
{
    const auto folder = applicationsFolder();
    const auto setup = makeFile (folder.getChildFile ("Setup.exe"));
    const auto named = makeFile (folder.getChildFile ("Quorvelle - Tallowmere.EXE"));
    const auto folderLikeProgram = folder.getChildFile ("QuorvelleTallowmere.exe");
    folderLikeProgram.createDirectory();
    const auto gone = folder.getChildFile ("Quorvelle Tallowmere Old.exe");

    InstalledRecord::recordInstall ("001", "1", { path (gone), path (folderLikeProgram), path (setup), path (named) });
    // The slug of "Quorvelle Tallowmere" matches the .EXE despite its case; the folder with the
    // same slug and the missing file are skipped.
    EXPECT_EQ (InstalledRecord::findProductExecutable ("001", "Quorvelle Tallowmere"), named);
    // "!!!" gives an empty slug, so the first existing program in record order, Setup.exe, is
    // returned.
    EXPECT_EQ (InstalledRecord::findProductExecutable ("001", "!!!"), setup);   // empty slug: first program

    InstalledRecord::recordInstall ("002", "1", { path (setup), path (gone) });
    // When no program matches the name, the existing Setup.exe is returned instead.
    EXPECT_EQ (InstalledRecord::findProductExecutable ("002", "Quorvelle Tallowmere"), setup);

    InstalledRecord::recordInstall ("003", "1", { path (gone), path (folder.getChildFile ("Setup.dll")) });
    // A .dll and a missing file are not programs, and an unknown product has no entry, so both
    // give an empty File.
    EXPECT_EQ (InstalledRecord::findProductExecutable ("003", "Quorvelle Tallowmere"), juce::File());
    EXPECT_EQ (InstalledRecord::findProductExecutable ("999", "Quorvelle Tallowmere"), juce::File());
}

TEST_F (InstalledRecordTest, NameSlugKeepsOnlyAsciiLettersAndDigits)
{
    // Letters are lowercased and non-ASCII ones are dropped rather than replaced, so "Ünïcode 2
    // Édition" gives "ncode2dition"; only punctuation gives "".
    EXPECT_EQ (makeNameSlug ("Quorvelle - Tallowmere"), "quorvelletallowmere");
    EXPECT_EQ (makeNameSlug ("Ünïcode 2 Édition"), "ncode2dition");
    EXPECT_EQ (makeNameSlug ("--- !!"), "");
}

TEST_F (InstalledRecordTest, KnownPluginsInStandardFoldersAreTakenOver)
{
    const auto local = platform::KnownFolders::getLocalAppData().getChildFile ("Programs/Common/VST3");
    const auto aax = platform::KnownFolders::getProgramFiles().getChildFile ("Common Files/Avid/Audio/Plug-Ins");
    const auto chosen = platform::KnownFolders::getProfile().getChildFile ("MyPlugins");

    const auto tallowmere = makeBundle (vst3Folder().getChildFile ("Quorvelle - Tallowmere.vst3"));
    makeBundle (local.getChildFile ("quorvelle - tallowmere.vst3"));          // wrong case
    makeFile (local.getChildFile ("Cadentor.vst3"));                            // a file, not a bundle
    makeBundle (chosen.getChildFile ("Cadentor.vst3"));                         // not a searched folder
    const auto cadentor = makeBundle (aax.getChildFile ("Cadentor"));           // no extension

    auto installed = InstalledRecord::getInstalledProducts();
    // A query takes over plug-ins found in standard folders and records them with empty versions;
    // the decoy cases above are not taken over.
    EXPECT_EQ (installed, (InstalledRecord::VersionMap { { "001", "" }, { "007", "" } }));
    EXPECT_EQ (recordedFiles ("001"), juce::StringArray (path (tallowmere)));
    EXPECT_EQ (recordedFiles ("007"), juce::StringArray (path (cadentor)));

    // Taken over once: the next query finds them through the record.
    const auto text = InstalledRecord::getFile().loadFileAsString();
    EXPECT_EQ (InstalledRecord::getInstalledProducts(), installed);
    // The second query finds them through the record and leaves the file as it is.
    EXPECT_EQ (InstalledRecord::getFile().loadFileAsString(), text);
}

TEST_F (InstalledRecordTest, TakeOverKeepsTheVersionOfAnEntryWhosePathsAreGone)
{
    InstalledRecord::recordInstall ("001", "1.4", { "/gone/Quorvelle - Tallowmere.vst3" });
    // An entry whose paths are all gone is not reported as installed, yet it stays in the record.
    EXPECT_TRUE (InstalledRecord::getInstalledProducts().empty());
    EXPECT_EQ (productOrder(), juce::StringArray ("001"));   // kept, never pruned

    const auto bundle = makeBundle (vst3Folder().getChildFile ("Quorvelle - Tallowmere.vst3"));
    auto installed = InstalledRecord::getInstalledProducts();

    // The query that takes over the bundle reports an empty version, the next one reads 1.4 from
    // the entry, and the found path is appended after the gone one.
    EXPECT_EQ (installed.at ("001"), "");   // this query's map: taken over without version
    EXPECT_EQ (InstalledRecord::getInstalledProducts().at ("001"), "1.4");
    EXPECT_EQ (recordedFiles ("001"), juce::StringArray ("/gone/Quorvelle - Tallowmere.vst3", path (bundle)));
}

TEST_F (InstalledRecordTest, NoRecordFileMeansNothingInstalledAndNothingWritten)
{
    EXPECT_TRUE (InstalledRecord::getInstalledProducts().empty());
    EXPECT_TRUE (InstalledRecord::getExistingFiles ("001").isEmpty());
    EXPECT_EQ (InstalledRecord::findProductExecutable ("001", "x"), juce::File());
    EXPECT_FALSE (InstalledRecord::uninstallProduct ("001"));
    // With no record, every query comes back empty and no file is created.
    EXPECT_FALSE (InstalledRecord::getFile().exists());
}

TEST_F (InstalledRecordTest, ExistingFilesSkipsGoneRelativeAndRepeatedPaths)
{
    const auto a = makeFile (applicationsFolder().getChildFile ("a.bin"));
    const auto b = makeBundle (vst3Folder().getChildFile ("B.vst3"));
    // Written by hand, as an older or edited record might hold them.
    InstalledRecord::getFile().replaceWithText (
        "{\"001\": {\"version\": \"1\", \"files\": [\"" + path (a) + "\", \"relative/a.bin\", \"\", 42, \""
        + path (b) + "\", \"" + path (a) + "\", \"/gone/c\"]}, \"002\": \"not an object\"}");

    // Only a and b remain, each once, in recorded order.
    EXPECT_EQ (InstalledRecord::getExistingFiles ("001"), (juce::Array<juce::File> { a, b }));
    EXPECT_TRUE (InstalledRecord::getExistingFiles ("002").isEmpty());
    // 002 is left out of the installed map because its entry is not an object.
    EXPECT_EQ (InstalledRecord::getInstalledProducts(), (InstalledRecord::VersionMap { { "001", "1" } }));

    // Not an object: no uninstall to report, and the entry stays as it is.
    juce::String whyNot;
    EXPECT_FALSE (InstalledRecord::uninstallProduct ("002", &whyNot));
    // A damaged entry makes uninstall return false with a message saying so, and the entry, the
    // record and the files stay as they were.
    EXPECT_TRUE (whyNot.contains ("is damaged")) << whyNot;
    EXPECT_EQ (productOrder(), juce::StringArray ("001", "002"));
    EXPECT_TRUE (a.exists());
}
