// Numbers out of range in the Hub's saved files: "1e300" (and its kin) where
// the file holds a text, a yes/no or a whole number. Each reader takes the
// file as not its own (kept as ".bad" and logged) or, where its rule says
// so, as no value; none converts the number on trust.

#include "InstallTestSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/DownloadSettings.h"
#include "downloads/InstallJournal.h"
#include "downloads/LibraryMoveJournal.h"
#include "platform/KnownFolders.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"
#include "services/UiScale.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
bool writeFile (const juce::File& file, const juce::String& text)
{
    return file.getParentDirectory().createDirectory() && file.replaceWithText (text, false, false, "\n");
}

juce::String fileLog (const juce::String& before)
{
    return HubLog::getInstance().getRecentText().substring (before.length());
}
} // namespace

TEST (SavedFileNumbersTest, aNumberOutOfRangeInEachSavedFileIsNeverTakenOnTrust)
{
    struct Case
    {
        const char* kind;
        std::function<juce::File()> file;
        juce::String text;   // "N" stands for the number
        bool keptAsBad;
    };
    const std::vector<Case> cases {
        { "download settings, a yes/no", [] { return DownloadSettings::getSettingsFile(); },
          "{\"sibeliusNoticeSuppressed\": N}", true },
        { "download settings, a folder", [] { return DownloadSettings::getSettingsFile(); },
          "{\"vst3Directory\": N}", true },
        { "library move journal, a folder", [] { return LibraryMoveJournal::getFile(); },
          "{\"state\": \"moving\", \"oldRoot\": N, \"newRoot\": \"/tmp/New\", \"folders\": [], \"copied\": []}", true },
        { "install journal, an item", [] { return InstallJournal::getFile ("001"); },
          "{\"product\": \"001\", \"version\": \"2.0.0\", \"installedAt\": \"2026-01-01T00:00:00.000Z\", "
          "\"items\": [{\"target\": N, \"aside\": \"\", \"staging\": \"\"}]}", true },
    };

    for (const auto* number : { "1e300", "-1e300", "1e19", "4294967296" })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.kind) + ", " + number);
        hubtest::ScopedFolderRoot root;
        const auto file = c.file();
        ASSERT_TRUE (writeFile (file, c.text.replace ("N", number)));
        const auto logBefore = HubLog::getInstance().getRecentText();

        {
            DownloadManager started (DownloadManager::TokenSource {});
        }

        const auto bad = file.getSiblingFile (file.getFileName() + ".bad");
        EXPECT_EQ (bad.existsAsFile(), c.keptAsBad);
        EXPECT_TRUE (fileLog (logBefore).contains ("kept as " + bad.getFileName())) << fileLog (logBefore);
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
