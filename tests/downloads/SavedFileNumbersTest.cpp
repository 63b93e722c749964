// Numbers out of range in the Hub's saved files: "1e300" (and its kin) where
// the file holds a whole number, a text or a yes/no. Each reader takes the
// file as not its own (kept as ".bad", logged and, where the start reads
// it, told) or, where its rule says so, as no value; none converts such a
// number on trust.

#include "InstallTestSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/DownloadSettings.h"
#include "downloads/InstallJournal.h"
#include "downloads/InstallPlan.h"
#include "downloads/InstalledManifest.h"
#include "downloads/LibraryMoveJournal.h"
#include "ownership/PlacedManifest.h"
#include "services/HubLog.h"
#include "support/LogSince.h"
#include "services/UiScale.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
bool writeFile (const juce::File& file, const juce::String& text)
{
    return file.getParentDirectory().createDirectory() && file.replaceWithText (text, false, false, "\n");
}

/** A manifest of product 001 as the Hub saves it: one file of 5 bytes
    modified at second 100, recorded at second 200. */
juce::String manifestText (const juce::File& folder)
{
    ownership::PlacedManifest manifest;
    manifest.product = "001";
    manifest.version = "1.0.0";
    manifest.installedAt = "2026-01-01T00:00:00.000Z";
    ownership::PlacedManifest::Root root;
    root.kind = "plugins";
    root.folder = folder;
    ownership::PlacedManifest::Entry entry;
    entry.path = "Tool.vst3/Contents/a.bin";
    entry.size = 5;
    entry.modified = { 100, 0 };
    entry.hash = juce::String::repeatedString ("ab", 16);
    root.files.push_back (entry);
    root.recordedAt = { 200, 0 };
    manifest.roots.push_back (root);
    return manifest.toJson();
}

/** An install journal of product 001 in its first phase, as the Hub saves
    it: one file of 1 byte to place in the folder. */
juce::String planText (const juce::File& folder)
{
    return "{\"format\": " + juce::String (InstallPlan::formatNumber) + ", \"action\": \"install\", \"product\": \"001\", "
           "\"version\": \"2.0.0\", \"installedAt\": \"2026-01-01T00:00:00.000Z\", \"tag\": \"00ff00ff00ff\", \"phase\": \"placing\", "
           "\"folders\": {}, \"record\": [], \"recordRemoved\": [], \"gainers\": [], \"roots\": [{\"kind\": \"notation\", "
           "\"folder\": " + juce::JSON::toString (folder.getFullPathName()) + ", \"recordedAt\": [1, 0], \"oldRecordedAt\": [0, 0], "
           "\"files\": [[\"Strings.xml\", 1, 1, 0, \"" + juce::String::repeatedString ("ab", 16) + "\"]], \"old\": [], "
           "\"wholes\": [[\"Strings.xml\", false, false]], \"create\": [], \"folders\": [], \"keep\": [], \"drops\": [], "
           "\"dropFolders\": []}]}";
}

void startOnce()
{
    DownloadManager started (DownloadManager::TokenSource {});
}
} // namespace

TEST (SavedFileNumbersTest, aNumberOutOfRangeInEachSavedFileMakesItUnreadableNeverAWrappedValue)
{
    struct Case
    {
        const char* kind;
        std::function<juce::File()> file;
        std::function<juce::String (const juce::File& folder)> text;
        const char* replace;   // in the text, this becomes the number
        const char* with;      // ... by this pattern, "N" standing for the number
        std::function<void()> read;
    };

    const auto readManifest = []
    {
        ownership::PlacedManifest manifest;
        EXPECT_EQ (InstalledManifest::load ("001", manifest), InstalledManifest::Read::damaged);
    };
    const std::vector<Case> cases {
        { "manifest, its format", [] { return InstalledManifest::getFile ("001"); }, manifestText,
          "\"format\": 1,", "\"format\": N,", readManifest },
        { "manifest, a file's size", [] { return InstalledManifest::getFile ("001"); }, manifestText,
          "\"Tool.vst3/Contents/a.bin\", 5,", "\"Tool.vst3/Contents/a.bin\", N,", readManifest },
        { "manifest, a file's time", [] { return InstalledManifest::getFile ("001"); }, manifestText,
          ", 5, 100, 0,", ", 5, N, 0,", readManifest },
        { "manifest, a root's recording time", [] { return InstalledManifest::getFile ("001"); }, manifestText,
          "[200, 0]", "[N, 0]", readManifest },
        { "install journal, its format", [] { return InstallJournal::getFile ("001"); }, planText,
          "{\"format\": 2,", "{\"format\": N,", startOnce },
        { "install journal, a file's size", [] { return InstallJournal::getFile ("001"); }, planText,
          "[\"Strings.xml\", 1, 1, 0,", "[\"Strings.xml\", N, 1, 0,", startOnce },
        { "install journal, a root's recording time", [] { return InstallJournal::getFile ("001"); }, planText,
          "\"recordedAt\": [1, 0]", "\"recordedAt\": [N, 0]", startOnce },
        { "library move journal, a folder", [] { return LibraryMoveJournal::getFile(); },
          [] (const juce::File&) { return juce::String ("{\"state\": \"moving\", \"oldRoot\": \"/tmp/Old\", \"newRoot\": \"/tmp/New\", "
                                                        "\"folders\": [], \"copied\": []}"); },
          "\"oldRoot\": \"/tmp/Old\"", "\"oldRoot\": N", startOnce },
        { "download settings, a yes/no", [] { return DownloadSettings::getSettingsFile(); },
          [] (const juce::File&) { return juce::String ("{\"sibeliusNoticeSuppressed\": false}"); },
          "false", "N", startOnce },
    };

    for (const auto* number : { "1e300", "-1e300", "1e19", "-9.3e18", "9223372036854775808", "2.5" })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.kind) + ", " + number);
        hubtest::ScopedFolderRoot root;
        const auto folder = root.getRoot().getChildFile ("Folder");
        const auto file = c.file();
        const auto text = c.text (folder);
        ASSERT_TRUE (text.contains (c.replace)) << text;
        ASSERT_TRUE (writeFile (file, text.replace (c.replace, juce::String (c.with).replace ("N", number))));
        const hubtest::LogSince logBefore;

        c.read();

        const auto log = logBefore.text();
        const auto bad = file.getSiblingFile (file.getFileName() + ".bad");
        EXPECT_TRUE (bad.existsAsFile()) << log;
        EXPECT_TRUE (bad.loadFileAsString().contains (number));
        EXPECT_TRUE (log.contains ("kept as " + bad.getFileName())) << log;
    }
}

// The window scale is a number by its nature: one outside the scales the
// settings offer means none is saved, and the file stays as it is.
TEST (SavedFileNumbersTest, aWindowScaleOutOfRangeCountsAsNoneSaved)
{
    for (const auto* number : { "1e300", "-1e300", "1e-300", "4294967296" })
    {
        SCOPED_TRACE (number);
        hubtest::ScopedFolderRoot root;
        ASSERT_TRUE (writeFile (getUiSettingsFile(), juce::String ("{\"uiScale\": ") + number + "}"));
        EXPECT_EQ (loadSavedUiScale(), 0.0);
        EXPECT_TRUE (getUiSettingsFile().existsAsFile());
    }
}
