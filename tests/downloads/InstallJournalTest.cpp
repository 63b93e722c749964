// The install journal read back at start: a journal that cannot be read, or
// that names anything other than an install's own items, is kept as ".bad"
// and said in the log, and nothing it names is touched.

#include "InstallTestSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/InstallJournal.h"
#include "services/HubLog.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST (InstallJournalTest, aJournalThatCannotBeUnderstoodIsKeptAsBadAndTouchesNothing)
{
    hubtest::ScopedFolderRoot root;
    const auto folder = root.getRoot().getChildFile ("Install/VST3");
    const auto victim = installtest::writeFile (folder.getChildFile ("Other.vst3/x.bin"), "the user's");
    const auto aside = installtest::writeFile (folder.getChildFile (".quorvelle-old-Other.vst3-1"), "kept");
    const auto target = folder.getChildFile ("Other.vst3").getFullPathName();
    const auto outside = root.getRoot().getChildFile ("Elsewhere/.quorvelle-old-Other.vst3-1").getFullPathName();

    const auto journal = [] (const juce::String& product, const juce::String& items)
    {
        return "{\"product\":\"" + product + "\",\"version\":\"2.0\",\"installedAt\":\"2026-01-01T00:00:00.000Z\",\"items\":"
               + items + "}";
    };

    struct Case { const char* what; juce::String text; };
    for (const auto& c : {
             Case { "not JSON", "{\"product\": \"001\", \"items\": [" },
             Case { "not an object", "[]" },
             Case { "another product's journal", journal ("002", "[]") },
             Case { "no time", "{\"product\":\"001\",\"items\":[]}" },
             Case { "a relative target", journal ("001", "[{\"target\":\"Install/VST3/Other.vst3\",\"aside\":\"\",\"staging\":\"\"}]") },
             Case { "a target that climbs", journal ("001", "[{\"target\":\"" + folder.getFullPathName() + "/../VST3/Other.vst3\",\"aside\":\"\",\"staging\":\"\"}]") },
             Case { "an aside that is no hidden sibling", journal ("001", "[{\"target\":\"" + target + "\",\"aside\":\"" + victim.getFullPathName() + "\",\"staging\":\"\"}]") },
             Case { "an aside in another folder", journal ("001", "[{\"target\":\"" + target + "\",\"aside\":\"" + outside + "\",\"staging\":\"\"}]") },
             Case { "a staging name of the wrong kind", journal ("001", "[{\"target\":\"" + target + "\",\"aside\":\"\",\"staging\":\"" + aside.getFullPathName() + "\"}]") },
             Case { "an item that is no object", journal ("001", "[\"" + target + "\"]") } })
    {
        SCOPED_TRACE (c.what);
        const auto file = InstallJournal::getFile ("001");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (c.text));
        const auto before = installtest::snapshot (folder);

        {
            DownloadManager restarted (DownloadManager::TokenSource {});
        }

        EXPECT_FALSE (file.exists());
        const auto kept = file.getSiblingFile ("install_journal_001.json.bad");
        EXPECT_EQ (kept.loadFileAsString(), c.text);
        const auto logged = HubLog::getInstance().getRecentText().trimEnd().fromLastOccurrenceOf ("\n", false, false);
        EXPECT_TRUE (logged.contains ("[install] install journal " + file.getFullPathName() + " cannot be read (")) << logged;
        EXPECT_TRUE (logged.endsWith ("); kept as install_journal_001.json.bad, nothing was changed")) << logged;
        EXPECT_EQ (installtest::changedPaths (before, installtest::snapshot (folder)).joinIntoString (", "), "");
        EXPECT_EQ (victim.loadFileAsString(), "the user's");
        kept.deleteFile();
    }
}

TEST (InstallJournalTest, aBadJournalNeverOverwritesAnEarlierOne)
{
    hubtest::ScopedFolderRoot root;
    const auto file = InstallJournal::getFile ("001");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.getSiblingFile ("install_journal_001.json.bad").replaceWithText ("first"));
    ASSERT_TRUE (file.replaceWithText ("second"));

    {
        DownloadManager restarted (DownloadManager::TokenSource {});
    }

    EXPECT_EQ (file.getSiblingFile ("install_journal_001.json.bad").loadFileAsString(), "first");
    EXPECT_EQ (file.getSiblingFile ("install_journal_001.json.bad.2").loadFileAsString(), "second");
}
