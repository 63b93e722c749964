/*
 * Tests how DownloadSettings and DownloadManager choose, store and save the install folders kept
 * in a JSON settings file. Each test builds its files under a ScopedFolderRoot, loads settings
 * either through DownloadSettings::load or by constructing a DownloadManager, then compares the
 * folder getters with the platform defaults. The helpers below read the saved file back for
 * checking. The cases cover a missing file, stored folders that vanish and come back, damaged,
 * oversized or mistyped files that are renamed to a ".bad" sibling, setters that save at once, the
 * shared VST3 folder's write check, and when the sound library counts as installed.
 */
#include "downloads/DownloadManager.h"
#include "downloads/DownloadSettings.h"
#include "platform/FaultInjection.h"
#include "platform/KnownFolders.h"
#include "services/HubLog.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
// The nine keys in the order the saved file is expected to list them. The first test checks each
// output line against this order, so adding or reordering a key means changing this list and the
// line count it implies.
const juce::StringArray keyOrder { "downloadsDirectory", "vst3Directory", "auDirectory", "instrumentDataDirectory",
                                   "applicationsDirectory", "instrumentDataDirectoryChosen", "sibeliusFolder",
                                   "sibeliusNoticeSuppressed", "lastSyncedPluginLibrary" };

// Every test asks DownloadSettings for the path, so the tests follow wherever it places the file
// rather than hard-coding it.
juce::File settingsFile() { return DownloadSettings::getSettingsFile(); }

void writeSettingsText (const juce::String& text)
{
    // The parent folder may not exist yet under a fresh root, and replaceWithText would fail
    // without it.
    settingsFile().getParentDirectory().createDirectory();
    // ASSERT here only ends this helper, not the calling test, so a failed write shows up as a
    // failure but the caller goes on.
    ASSERT_TRUE (settingsFile().replaceWithText (text));
}

// Parses the saved file as JSON and reports a parse failure as a test failure. In that case it
// returns a void var, so the callers' getDynamicObject checks fail rather than crash.
juce::var savedSettings()
{
    juce::var parsed;
    EXPECT_TRUE (juce::JSON::parse (settingsFile().loadFileAsString(), parsed).wasOk());
    return parsed;
}

// Expected default paths, built from the same known folders the code under test is expected to
// use, so a test only has to compare File values.
juce::File musicDefault() { return platform::KnownFolders::getMusic().getChildFile ("Quorvelle"); }
juce::File localVst3() { return platform::KnownFolders::getLocalAppData().getChildFile ("Programs/Common/VST3"); }
juce::File applicationsDefault() { return platform::KnownFolders::getLocalAppData().getChildFile ("Programs/Quorvelle"); }
juce::File downloadsDefault() { return platform::KnownFolders::getRoamingAppData().getChildFile ("Quorvelle/Downloads"); }

// Clears every injected fault when the test scope ends, even when an ASSERT leaves early, so a
// denied write cannot carry over into later tests.
struct FaultReset
{
    ~FaultReset() { platform::FaultInjection::reset(); }
};
} // namespace

TEST (DownloadSettingsTest, withoutAFileEveryFolderIsItsDefaultNothingIsWrittenAtExitAndTheFirstChangeWritesTheNineKeys)
{
    // The first assertions need no settings file to exist at the start, and each test relies on
    // this scope to provide that.
    hubtest::ScopedFolderRoot root;
    {
        DownloadManager manager (DownloadManager::TokenSource {});
        EXPECT_EQ (manager.getDownloadsFolder(), downloadsDefault());
        EXPECT_TRUE (downloadsDefault().isDirectory());          // created when used
        EXPECT_EQ (manager.getVst3Folder(), localVst3());          // no Program Files VST3 folder
        EXPECT_FALSE (localVst3().exists());                       // not created here
        EXPECT_EQ (manager.getApplicationsFolder(), applicationsDefault());
        EXPECT_EQ (manager.getLibraryFolder(), musicDefault());
        EXPECT_FALSE (manager.isLibraryLocationChosen());
        EXPECT_FALSE (manager.isLibraryInstalled());
        // Constructing a manager and reading every folder does not create the settings file on its
        // own.
        EXPECT_FALSE (settingsFile().exists());
    }
    // Defaults are not a change: nothing is written at the end of the run.
    EXPECT_FALSE (settingsFile().exists());

    {
        DownloadManager manager (DownloadManager::TokenSource {});
        // The value passed is the default, yet this counts as a change: the file appears even
        // though every stored value is still empty or false.
        ASSERT_TRUE (manager.setSibeliusNoticeSuppressed (false));
    }
    ASSERT_TRUE (settingsFile().existsAsFile());
    // The file sits in a "Hub" subfolder of the roaming data folder, next to the downloads
    // default.
    EXPECT_EQ (settingsFile(), platform::KnownFolders::getRoamingAppData().getChildFile ("Quorvelle/Hub/download_settings.json"));

    // The framework's multi-line form with "\r\n" line ends and no final one.
    const auto text = settingsFile().loadFileAsString();
    EXPECT_FALSE (text.endsWith ("\n"));
    // Removing every "\r\n" pair and then finding no '\n' proves that no line ends with a bare
    // '\n'.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1);
    juce::StringArray lines;
    lines.addTokens (text, "\r\n", {});
    lines.removeEmptyStrings();
    // 11 lines: the opening brace, one line per key in keyOrder (nine), and the closing brace.
    ASSERT_EQ (lines.size(), 11);
    EXPECT_EQ (lines[0], "{");
    EXPECT_EQ (lines[10], "}");
    for (int i = 0; i < keyOrder.size(); ++i)
    {
        // The two flags are saved as JSON booleans and every path as a string, which is empty when
        // nothing is stored.
        const auto expectedValue = keyOrder[i] == "instrumentDataDirectoryChosen" || keyOrder[i] == "sibeliusNoticeSuppressed"
                                     ? juce::String ("false") : juce::String ("\"\"");
        // Each key is indented by two spaces. Only the last key, at index 8, has no trailing
        // comma.
        EXPECT_EQ (lines[i + 1], "  \"" + keyOrder[i] + "\": " + expectedValue + (i < 8 ? "," : ""));
    }
}

TEST (DownloadSettingsTest, aStoredFolderIsUsedOnlyWhileSomethingExistsAtItsPath)
{
    hubtest::ScopedFolderRoot root;
    const auto vst3 = root.getRoot().getChildFile ("My VST3");
    const auto library = root.getRoot().getChildFile ("Library");
    const auto downloadsAsFile = root.getRoot().getChildFile ("downloads-file");
    ASSERT_TRUE (vst3.createDirectory());
    ASSERT_TRUE (library.createDirectory());
    // A plain file, not a folder, is stored as the downloads folder, to show that the check is
    // whether the path exists, not whether it is a directory.
    ASSERT_TRUE (downloadsAsFile.replaceWithText ("x"));

    auto* object = new juce::DynamicObject();
    object->setProperty ("vst3Directory", vst3.getFullPathName());
    object->setProperty ("instrumentDataDirectory", library.getFullPathName());
    object->setProperty ("downloadsDirectory", downloadsAsFile.getFullPathName());
    // Only three of the nine keys are written, so the remaining ones must fall back to their
    // defaults on load.
    writeSettingsText (juce::JSON::toString (juce::var (object)));

    DownloadSettings settings;
    settings.load();
    EXPECT_EQ (settings.getVst3Folder(), vst3);
    EXPECT_EQ (settings.getLibraryFolder(), library);
    EXPECT_EQ (settings.getDownloadsFolder(), downloadsAsFile);   // anything at the path counts
    EXPECT_EQ (settings.getApplicationsFolder(), applicationsDefault());
    // The file has no instrumentDataDirectoryChosen key, so the stored library path alone makes
    // the location count as chosen.
    EXPECT_TRUE (settings.isLibraryLocationChosen());

    // Gone: passed over, but still stored and used again when it comes back.
    ASSERT_TRUE (vst3.deleteRecursively());
    ASSERT_TRUE (library.deleteRecursively());
    // After deletion the getters return the defaults. The stored paths are still remembered,
    // because recreating the VST3 folder brings it back.
    EXPECT_EQ (settings.getVst3Folder(), localVst3());
    EXPECT_EQ (settings.getLibraryFolder(), musicDefault());
    EXPECT_TRUE (settings.isLibraryLocationChosen());
    ASSERT_TRUE (vst3.createDirectory());
    EXPECT_EQ (settings.getVst3Folder(), vst3);

    // The next save writes all nine keys, the stored values unchanged.
    ASSERT_TRUE (settings.save());
    const auto saved = savedSettings();
    ASSERT_NE (saved.getDynamicObject(), nullptr);
    EXPECT_EQ (saved.getDynamicObject()->getProperties().size(), 9);
    EXPECT_EQ (saved["instrumentDataDirectory"].toString(), library.getFullPathName());
    // The flag is saved as false, as read, even though isLibraryLocationChosen returned true; the
    // getter's answer is not written back into the flag.
    EXPECT_EQ (saved["instrumentDataDirectoryChosen"], juce::var (false));
}

TEST (DownloadSettingsTest, aDamagedFileIsKeptAsBadLoggedAndNeverWrittenOverAtExit)
{
    struct Case { const char* name; std::string content; };
    // Each case is a file that cannot be read as a settings object: wrong JSON type, invalid
    // syntax, empty, cut off, nested too deeply, or bad text encoding.
    const std::vector<Case> cases {
        { "garbage", "not json at all" },
        { "array", "[\"vst3Directory\", \"/x\"]" },
        { "number", "42" },
        { "empty", "" },
        { "null", "null" },
        { "truncated", "{\"vst3Directory\": " },
        { "deeply nested", std::string (100 * 1024, '[') },
        { "not UTF-8", "{\"vst3Directory\": \"\xC0\x80\"}" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh root for each case, so the ".bad" copy from one case cannot turn the next one's
        // copy into ".bad.2".
        hubtest::ScopedFolderRoot root;
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        {
            juce::FileOutputStream out (settingsFile());   // replaceWithData deletes for empty data
            ASSERT_TRUE (out.openedOk());
            out.write (c.content.data(), c.content.size());
        }
        ASSERT_TRUE (settingsFile().existsAsFile());
        juce::MemoryBlock damaged;
        // The exact damaged bytes are kept, to compare with the set-aside copy byte for byte.
        ASSERT_TRUE (settingsFile().loadFileAsData (damaged));

        {
            DownloadManager manager (DownloadManager::TokenSource {});
            EXPECT_EQ (manager.getVst3Folder(), localVst3());
            EXPECT_FALSE (manager.isLibraryLocationChosen());
            // The rename happens while loading, before the manager is destroyed, so the exit path
            // finds no file to keep.
            EXPECT_FALSE (settingsFile().exists()) << "set aside at once";
        }

        // Kept byte for byte, and nothing written in its place at quit.
        const auto kept = settingsFile().getSiblingFile ("download_settings.json.bad");
        juce::MemoryBlock keptBytes;
        ASSERT_TRUE (kept.loadFileAsData (keptBytes));
        EXPECT_TRUE (keptBytes == damaged);
        EXPECT_FALSE (settingsFile().exists());
        // The log line names the full path of the settings file, not of the ".bad" copy.
        EXPECT_TRUE (HubLog::getInstance().getRecentText().contains ("[settings] " + settingsFile().getFullPathName()
                                                                     + " cannot be read"));
    }
}

TEST (DownloadSettingsTest, anOversizedFileIsSetAsideUnreadAndAnEarlierBadCopyIsNeverOverwritten)
{
    hubtest::ScopedFolderRoot root;
    settingsFile().getParentDirectory().createDirectory();
    {
        juce::FileOutputStream out (settingsFile());
        ASSERT_TRUE (out.openedOk());
        // Each block is "{" plus 1 << 20 spaces, which is 1,048,577 bytes, so 50 blocks make
        // 52,428,850 bytes. That is just over 50 << 20 (52,428,800), the lower bound checked
        // below.
        const juce::String block = "{" + juce::String::repeatedString (" ", 1 << 20);
        for (int i = 0; i < 50; ++i)
            out.writeText (block, false, false, nullptr);
    }
    const auto firstBad = settingsFile().getSiblingFile ("download_settings.json.bad");
    // An existing ".bad" file shows that setting aside picks the next free suffix, ".bad.2",
    // instead of replacing it.
    ASSERT_TRUE (firstBad.replaceWithText ("an earlier damaged copy"));

    DownloadSettings settings;
    settings.load();
    EXPECT_FALSE (settings.isLibraryLocationChosen());
    EXPECT_EQ (firstBad.loadFileAsString(), "an earlier damaged copy");
    // The oversized file is moved whole to ".bad.2", which is why its size is still at least 50
    // MiB.
    EXPECT_GE (settingsFile().getSiblingFile ("download_settings.json.bad.2").getSize(), (juce::int64) 50 << 20);
    EXPECT_FALSE (settingsFile().exists());
}

TEST (DownloadSettingsTest, settingsOfTheWrongTypeKeepTheirDefaultsWhileTheReadableOnesAreKept)
{
    hubtest::ScopedFolderRoot root;
    const auto library = root.getRoot().getChildFile ("My Library");
    ASSERT_TRUE (library.createDirectory());
    // Only the library path and its flag have valid types. The other values are an array, a
    // number, a number where a bool belongs and an object, plus an unknown key.
    const auto damaged = "{ \"instrumentDataDirectory\": \"" + library.getFullPathName() + "\","
                         " \"instrumentDataDirectoryChosen\": true, \"vst3Directory\": [\"/x\"],"
                         " \"applicationsDirectory\": 5, \"sibeliusNoticeSuppressed\": 1,"
                         " \"sibeliusFolder\": {\"a\": 1}, \"somethingElse\": true }";
    writeSettingsText (damaged);

    {
        DownloadManager manager (DownloadManager::TokenSource {});
        // One mistyped value does not discard the whole file: valid keys are still used.
        EXPECT_EQ (manager.getLibraryFolder(), library);   // the user's choice survives
        EXPECT_EQ (manager.getVst3Folder(), localVst3());
        EXPECT_EQ (manager.getApplicationsFolder(), applicationsDefault());
        EXPECT_FALSE (manager.isSibeliusNoticeSuppressed());
    }

    // The original text is kept as ".bad" even though part of it was used, unlike a fully
    // unreadable file, which also gets a new settings file written at exit, as shown below.
    EXPECT_EQ (settingsFile().getSiblingFile ("download_settings.json.bad").loadFileAsString(), damaged);
    const auto saved = savedSettings();
    ASSERT_NE (saved.getDynamicObject(), nullptr);
    EXPECT_EQ (saved["instrumentDataDirectory"].toString(), library.getFullPathName());
    EXPECT_EQ (saved["vst3Directory"].toString(), "");            // never "[Array]"
    EXPECT_EQ (saved["applicationsDirectory"].toString(), "");
    EXPECT_EQ (saved["sibeliusFolder"].toString(), "");
    EXPECT_EQ (saved["sibeliusNoticeSuppressed"], juce::var (false));
    // Keys outside the nine are not carried into the rewritten file.
    EXPECT_FALSE (saved.getDynamicObject()->hasProperty ("somethingElse"));
    EXPECT_FALSE (settingsFile().loadFileAsString().contains ("[Array]"));

    // Read again as it was saved: nothing more is set aside.
    DownloadSettings reloaded;
    reloaded.load();
    EXPECT_EQ (reloaded.getLibraryFolder(), library);
    // The rewritten file has only valid types, so loading it again sets nothing aside and no
    // ".bad.2" appears.
    EXPECT_FALSE (settingsFile().getSiblingFile ("download_settings.json.bad.2").exists());
}

TEST (DownloadSettingsTest, aFolderInPlaceOfTheFileIsSetAside)
{
    hubtest::ScopedFolderRoot root;
    // A directory at the settings path counts as damage as well, and it is renamed rather than
    // deleted.
    ASSERT_TRUE (settingsFile().createDirectory());
    DownloadSettings settings;
    settings.load();
    EXPECT_FALSE (settings.isLibraryLocationChosen());
    EXPECT_TRUE (settingsFile().getSiblingFile ("download_settings.json.bad").isDirectory());
}

TEST (DownloadSettingsTest, unicodePathsRoundTrip)
{
    hubtest::ScopedFolderRoot root;
    const auto au = root.getRoot().getChildFile ("Ünïcødé AU ✓");
    // The AU path has non-ASCII characters, and the applications path is relative, which the
    // getter refuses but save keeps.
    writeSettingsText ("{ \"auDirectory\": \"" + au.getFullPathName() + "\", \"applicationsDirectory\": \"relative/apps\" }");

    DownloadSettings settings;
    settings.load();
    EXPECT_EQ (settings.getApplicationsFolder(), applicationsDefault());   // not absolute: never used
    ASSERT_TRUE (settings.save());
    EXPECT_EQ (savedSettings()["auDirectory"].toString(), au.getFullPathName());
    // Save writes what was read, not what the getter returned, so the relative path comes back
    // unchanged.
    EXPECT_EQ (savedSettings()["applicationsDirectory"].toString(), "relative/apps");
    // An unusable value is not damage, so nothing is set aside.
    EXPECT_FALSE (settingsFile().getSiblingFile ("download_settings.json.bad").exists());
}

TEST (DownloadSettingsTest, settersStoreAndSaveAtOnce)
{
    hubtest::ScopedFolderRoot root;
    const auto apps = root.getRoot().getChildFile ("Apps");
    const auto vst3 = root.getRoot().getChildFile ("Plugins");

    DownloadSettings settings;
    settings.setApplicationsFolder (apps);
    // Each setter writes the file before returning; no explicit save() is called in this test.
    EXPECT_EQ (savedSettings()["applicationsDirectory"].toString(), apps.getFullPathName());
    // The applications folder was never created, so the getter still returns the default even
    // though the path is saved.
    EXPECT_EQ (settings.getApplicationsFolder(), applicationsDefault());   // stored, but not there yet

    settings.setVst3Folder (vst3);
    settings.setSibeliusNoticeSuppressed (true);
    EXPECT_EQ (savedSettings()["vst3Directory"].toString(), vst3.getFullPathName());
    EXPECT_EQ (savedSettings()["sibeliusNoticeSuppressed"], juce::var (true));

    // "Use Default": nothing stored, but the question was answered.
    settings.setLibraryFolder (juce::File());
    EXPECT_EQ (savedSettings()["instrumentDataDirectory"].toString(), "");
    EXPECT_EQ (savedSettings()["instrumentDataDirectoryChosen"], juce::var (true));
    EXPECT_TRUE (settings.isLibraryLocationChosen());
    EXPECT_EQ (settings.getLibraryFolder(), musicDefault());

    settings.setLastSyncedPluginLibrary (apps);
    settings.setSibeliusFolder (vst3);
    EXPECT_EQ (savedSettings()["lastSyncedPluginLibrary"].toString(), apps.getFullPathName());
    EXPECT_EQ (savedSettings()["sibeliusFolder"].toString(), vst3.getFullPathName());
}

TEST (DownloadSettingsTest, theSharedVst3FolderIsUsedOnlyWhenItExistsAndIsWritable)
{
    hubtest::ScopedFolderRoot root;
    // Declared after root, so the injected fault is reset before the folder root goes away.
    FaultReset resetFaults;
    DownloadSettings settings;

    ASSERT_TRUE (defaultVst3Folder().createDirectory());
    EXPECT_EQ (defaultVst3Folder(), platform::KnownFolders::getProgramFiles().getChildFile ("Common Files/VST3"));
    // Once the shared folder under Program Files exists, it wins over the per-user folder.
    EXPECT_EQ (settings.getVst3Folder(), defaultVst3Folder());

    platform::FaultInjection::setWriteAccessDenied (defaultVst3Folder());
    // Writes are denied only through fault injection, and the getter falls back to the per-user
    // folder instead of returning a folder it cannot write to.
    EXPECT_EQ (settings.getVst3Folder(), localVst3());
}

TEST (DownloadSettingsTest, theLibraryIsInstalledOnlyWithContainersDirectlyInItsInstrumentsFolder)
{
    struct Case
    {
        const char* name;
        const char* file;          // relative to SamplerInstruments
        bool isFolder;
        bool installed;
    };
    // Only a regular file ending in ".spc", in any letter case and hidden or not, directly inside
    // SamplerInstruments makes the library count as installed. Files in subfolders, folders with
    // that name and other file types do not.
    const std::vector<Case> cases {
        { "container", "Strings.spc", false, true },
        { "upper-case pattern", "BRASS.SPC", false, true },
        { "hidden container", ".hidden.spc", false, true },
        { "only in a subfolder", "More/Winds.spc", false, false },
        { "a folder named like a container", "Folder.spc", true, false },
        { "other files only", "readme.txt", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        hubtest::ScopedFolderRoot root;
        DownloadSettings settings;
        // The library is checked at its default location, because no location is stored in these
        // fresh settings.
        const auto target = musicDefault().getChildFile ("SamplerInstruments").getChildFile (c.file);
        ASSERT_TRUE (c.isFolder ? target.createDirectory().wasOk()
                                : (target.getParentDirectory().createDirectory().wasOk() && target.replaceWithText ("x")));
        EXPECT_EQ (settings.isLibraryInstalled(), c.installed);
    }
}
