// The install journal read back at start: a journal that cannot be read, or
// that names anything other than an install's own items, is kept as ".bad"
// and said in the log, and nothing it names is touched.

#include "InstallTestSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/InstallJournal.h"
#include "platform/FaultInjection.h"
#include "platform/FileIdentity.h"
#include "platform/KnownFolders.h"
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

TEST (InstallJournalTest, aRenameAcrossFileSystemsFallsBackToACopyBesideTheTarget)
{
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;
    const auto unpacked = root.getRoot().getChildFile ("unpacked");
    installtest::writeFile (unpacked.getChildFile ("Plug.vst3/Contents/a.bin"), "a");
    installtest::writeFile (unpacked.getChildFile ("Plug.vst3/Contents/b.bin"), "b");
    const auto target = root.getRoot().getChildFile ("VST3/Plug.vst3");
    target.getParentDirectory().createDirectory();
    platform::FaultInjection::setRenameFailsFrom (unpacked);

    InstallJournal journal ("001", "1.0");
    ASSERT_TRUE (journal.begin());
    ASSERT_TRUE (journal.place (unpacked.getChildFile ("Plug.vst3"), target, true).ok);
    ASSERT_TRUE (journal.commit ({ target.getFullPathName() }));

    EXPECT_EQ (target.getChildFile ("Contents/b.bin").loadFileAsString(), "b");
    EXPECT_TRUE (unpacked.getChildFile ("Plug.vst3/Contents/a.bin").existsAsFile());   // copied, not moved
    juce::StringArray beside;
    for (const auto& [path, size] : installtest::snapshot (target.getParentDirectory()))
        beside.add (path);
    EXPECT_EQ (beside, installtest::strings ({ "Plug.vst3", "Plug.vst3/Contents", "Plug.vst3/Contents/a.bin",
                                               "Plug.vst3/Contents/b.bin" }))
        << "no hidden copy left beside it";
}

TEST (InstallJournalTest, aFailedCopyLeavesTheOldItemWholeAndNothingBesideIt)
{
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;
    const auto unpacked = root.getRoot().getChildFile ("unpacked");
    installtest::writeFile (unpacked.getChildFile ("Plug.vst3/Contents/a.bin"), "new a");
    installtest::writeFile (unpacked.getChildFile ("Plug.vst3/Contents/b.bin"), "new b");
    const auto vst3 = root.getRoot().getChildFile ("VST3");
    installtest::writeFile (vst3.getChildFile ("Plug.vst3/Contents/a.bin"), "old a");
    const auto before = installtest::snapshot (vst3);
    platform::FaultInjection::setFailNthCopy (2);

    InstallJournal journal ("001", "1.0");
    ASSERT_TRUE (journal.begin());
    const auto result = journal.place (unpacked.getChildFile ("Plug.vst3"), vst3.getChildFile ("Plug.vst3"), false);

    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.error.isNotEmpty());
    EXPECT_EQ (installtest::changedPaths (before, installtest::snapshot (vst3)).joinIntoString (", "), "");
    EXPECT_EQ (vst3.getChildFile ("Plug.vst3/Contents/a.bin").loadFileAsString(), "old a");
    journal.rollBack();
    EXPECT_FALSE (InstallJournal::getFile ("001").exists());
}

TEST (InstallJournalTest, aJournalLeftBehindIsPutRightBeforeTheNextInstallOfTheProductBegins)
{
    hubtest::ScopedFolderRoot root;
    const auto vst3 = root.getRoot().getChildFile ("Install/VST3");
    const auto target = vst3.getChildFile ("Tallowmere.vst3");
    const auto aside = vst3.getChildFile (".quorvelle-old-Tallowmere.vst3-0123456789abcdef");
    installtest::writeFile (aside.getChildFile ("Contents/x.bin"), "old");
    installtest::writeFile (target.getChildFile ("Contents/x.bin"), "half of the new one");
    InstallFolders folders;
    folders.add (InstallFolders::Kind::plugins, vst3);
    const auto file = InstallJournal::getFile ("001");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("{\"product\":\"001\",\"version\":\"2.0\",\"installedAt\":\"2020-01-01T00:00:00.000Z\","
                                       "\"folders\":" + juce::JSON::toString (folders.toVar(), true) + ","
                                       "\"items\":[{\"target\":\"" + target.getFullPathName() + "\",\"aside\":\""
                                       + aside.getFullPathName() + "\",\"staging\":\"\",\"placed\":\""
                                       + platform::FileIdentity::of (target).toString() + "\",\"shape\":\""
                                       + platform::FileIdentity::shapeOf (target) + "\"}]}"));

    InstallJournal journal ("001", "3.0", folders);
    ASSERT_TRUE (journal.begin());

    EXPECT_EQ (target.getChildFile ("Contents/x.bin").loadFileAsString(), "old");
    EXPECT_FALSE (aside.exists());
    journal.rollBack();
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (target.getChildFile ("Contents/x.bin").loadFileAsString(), "old");
}

TEST (InstallJournalTest, aJournalLeftBehindThatNamesNoItemOfTheHubsIsKeptAsBadAndNoLongerHoldsInstallsOff)
{
    hubtest::ScopedFolderRoot root;
    // It names a standard install folder as an item: never removed.
    const auto vst3 = platform::KnownFolders::getProgramFiles().getChildFile ("Common Files/VST3");
    const auto aside = vst3.getSiblingFile (".quorvelle-old-VST3-0123456789abcdef");
    installtest::writeFile (vst3.getChildFile ("Someone Else.vst3/x.bin"), "theirs");
    installtest::writeFile (aside.getChildFile ("y.bin"), "old");
    const auto file = InstallJournal::getFile ("001");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const auto text = "{\"product\":\"001\",\"version\":\"2.0\",\"installedAt\":\"2020-01-01T00:00:00.000Z\","
                      "\"items\":[{\"target\":\"" + vst3.getFullPathName() + "\",\"aside\":\""
                      + aside.getFullPathName() + "\",\"staging\":\"\"}]}";
    ASSERT_TRUE (file.replaceWithText (text));
    const auto before = installtest::snapshot (vst3.getParentDirectory());

    {
        InstallJournal journal ("001", "3.0", InstallFolders::standard());
        EXPECT_TRUE (journal.begin());
    }

    EXPECT_EQ (file.getSiblingFile ("install_journal_001.json.bad").loadFileAsString(), text);
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (installtest::changedPaths (before, installtest::snapshot (vst3.getParentDirectory())).joinIntoString (", "), "");
    EXPECT_EQ (vst3.getChildFile ("Someone Else.vst3/x.bin").loadFileAsString(), "theirs");
}
