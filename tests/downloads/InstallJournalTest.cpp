// The install journal: read back at start, a journal that cannot be read,
// or that names anything but the Hub's own items in the Hub's own folders,
// is kept as ".bad", said, and touches nothing; one that can be read is put
// right before the product's next install; an install saves its journal a
// fixed number of times, whatever its size; what it placed is listed in the
// product's manifest as the file system keeps it.

#include "InstallStateSupport.h"
#include "InstallTestSupport.h"
#include "RecordTestFiles.h"

#include "downloads/InstallJournal.h"
#include "downloads/InstallPipeline.h"
#include "downloads/InstalledManifest.h"
#include "platform/ContentHash.h"
#include "platform/FaultInjection.h"
#include "platform/KnownFolders.h"
#include "services/HubLog.h"
#include "support/ScratchMounts.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using platform::KnownFolders;

juce::File vst3() { return KnownFolders::getProgramFiles().getChildFile ("Common Files/VST3"); }

/** A plan as an install saves it before placing: one bundle file in the
    standard VST3 folder, its old version set aside. */
InstallPlan planOf (const juce::File& target, const juce::File& aside, const juce::String& relative)
{
    // The plan's tag reappears in the set-aside file's name that the tests create
    // (".quorvelle-old-0123456789ab-0"), and recovery reads this plan to find the file it set
    // aside.
    InstallPlan plan;
    plan.product = "001";
    plan.version = "2.0";
    plan.installedAt = "2026-01-01T00:00:00.000+00:00";
    plan.tag = "0123456789ab";
    plan.folders = InstallFolders::standard();
    // Two levels up from the target: for "Product.vst3/Contents/x.bin" this is the Product.vst3
    // bundle folder, not the file itself.
    plan.recordPaths = { target.getParentDirectory().getParentDirectory().getFullPathName() };
    InstallPlan::Root root;
    root.kind = InstallFolders::Kind::plugins;
    root.folder = vst3();
    root.recordedAt = platform::FileTime::now();
    root.oldRecordedAt = platform::FileTime::now();
    // lstat reads the file itself, not a link's target, and gives the nanosecond modification time
    // that the entry stores as seconds plus nanoseconds.
    struct stat st {};
    ::lstat (target.getFullPathName().toRawUTF8(), &st);
    InstallPlan::File file;
    // For the "new bytes" target the size is 9, which is why the bad-size case below swaps ", 9, "
    // in the JSON.
    file.entry = { relative, (juce::int64) st.st_size, { (juce::int64) st.st_mtim.tv_sec, (int) st.st_mtim.tv_nsec },
                   platform::ContentHash::ofFile (target) };
    ::lstat (aside.getFullPathName().toRawUTF8(), &st);
    // The old entry describes the set-aside file as it is on disk now, so recovery can tell that
    // this file is the one the install set aside.
    file.old = InstallPlan::Old::hubs;
    file.oldEntry = { relative, (juce::int64) st.st_size, { (juce::int64) st.st_mtim.tv_sec, (int) st.st_mtim.tv_nsec },
                      platform::ContentHash::ofFile (aside) };
    root.files.push_back (file);
    plan.roots.push_back (root);
    return plan;
}

juce::String lastLogLine()
{
    // The last line the log holds, with trailing whitespace trimmed so a final newline does not
    // leave it empty.
    return HubLog::getInstance().getRecentText().trimEnd().fromLastOccurrenceOf ("\n", false, false);
}
} // namespace

TEST (InstallJournalTest, aJournalThatCannotBeUnderstoodIsKeptAsBadAndTouchesNothing)
{
    hubtest::ScopedFolderRoot root;
    const auto target = installtest::writeFile (vst3().getChildFile ("Product.vst3/Contents/x.bin"), "new bytes");
    const auto aside = installtest::writeFile (vst3().getChildFile ("Product.vst3/Contents/.quorvelle-old-0123456789ab-0"), "old bytes");
    // A user file outside the Hub's folders; each case checks that it still reads "the user's"
    // after recovery.
    const auto letter = installtest::writeFile (KnownFolders::getProfile().getChildFile ("Documents/letter.odt"), "the user's");
    const auto valid = planOf (target, aside, "Product.vst3/Contents/x.bin").toJson();

    // with() first checks that the text it swaps occurs in the valid journal. Without that check,
    // a case whose pattern no longer matched would quietly test the valid journal instead.
    const auto with = [&valid] (const juce::String& from, const juce::String& to)
    {
        EXPECT_TRUE (valid.contains (from)) << from;
        return valid.replace (from, to);
    };
    const auto documents = KnownFolders::getProfile().getChildFile ("Documents").getFullPathName();
    // The hash depends only on the target's bytes, so the relative path passed here does not
    // change it; it equals the hash in the valid journal.
    const auto hash = planOf (target, aside, "x").roots[0].files[0].entry.hash;

    struct Case { const char* what; juce::String text; };
    // Each case spoils one thing. "[0, \"hub\"" is the old entry pointing at file 0, and 5 points
    // past the plan's single file.
    const Case cases[] = {
        { "not JSON", "{\"product\": \"001\", \"roots\": [" },
        { "not an object", "[]" },
        { "another product's journal", with ("\"product\": \"001\"", "\"product\": \"002\"") },
        { "a journal of an earlier form", "{\"product\":\"001\",\"version\":\"2.0\",\"installedAt\":\"2026-01-01T00:00:00.000Z\",\"items\":[]}" },
        { "no tag", with ("\"tag\": \"0123456789ab\"", "\"tag\": \"\"") },
        { "a tag that is a path", with ("\"tag\": \"0123456789ab\"", "\"tag\": \"../../x\"") },
        { "an unknown phase", with ("\"phase\": \"placing\"", "\"phase\": \"done\"") },
        { "a root outside the Hub's folders", with (juce::JSON::toString (vst3().getFullPathName()), juce::JSON::toString (documents)) },
        { "a root of another kind", with ("\"kind\": \"plugins\"", "\"kind\": \"library\"") },
        { "a path that climbs out of its root", with ("\"Product.vst3/Contents/x.bin\"", "\"../../../Home/Documents/letter.odt\"") },
        { "an item that is no plug-in bundle", with ("\"Product.vst3/Contents/x.bin\"", "\"letter.odt\"") },
        { "a size that is no integer", with (", 9, ", ", 1e300, ") },
        { "an old entry of a file the plan does not have", with ("[0, \"hub\"", "[5, \"hub\"") },
        { "a hash that is no hash", with (hash, "0123") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = InstallJournal::getFile ("001");
        // The journal is written afresh on each pass, because the previous pass's recovery moved
        // it aside.
        ASSERT_TRUE (file.replaceWithText (c.text));
        // The snapshot covers Program Files, where the plan's root and files lie, so any change
        // recovery made there shows up as a changed path.
        const auto before = installtest::snapshot (root.getRoot().getChildFile ("Program Files"));

        const auto notices = InstallJournal::recoverAll (InstallFolders::standard());

        EXPECT_FALSE (file.exists());
        const auto kept = file.getSiblingFile ("install_journal_001.json.bad");
        EXPECT_EQ (kept.loadFileAsString(), c.text);
        const auto logged = lastLogLine();
        EXPECT_TRUE (logged.contains ("[install] install journal " + file.getFullPathName() + " ")) << logged;
        EXPECT_TRUE (logged.endsWith ("; kept as install_journal_001.json.bad, nothing was changed")) << logged;
        EXPECT_TRUE (notices.joinIntoString (" ").contains ("it is kept as " + kept.getFullPathName())) << notices.joinIntoString (" ");
        EXPECT_EQ (installtest::changedPaths (before, installtest::snapshot (root.getRoot().getChildFile ("Program Files"))).joinIntoString (", "), "");
        EXPECT_EQ (letter.loadFileAsString(), "the user's");
        // Removing the kept copy lets the next case be kept under the plain ".bad" name rather
        // than ".bad.2".
        kept.deleteFile();
    }

    // The journal as the install wrote it: undone, the old file back.
    ASSERT_TRUE (InstallJournal::getFile ("001").replaceWithText (valid));
    // The valid journal gives no notices: it is undone quietly, with the set-aside bytes renamed
    // back over the new ones.
    EXPECT_TRUE (InstallJournal::recoverAll (InstallFolders::standard()).isEmpty());
    EXPECT_FALSE (InstallJournal::getFile ("001").exists());
    EXPECT_EQ (target.loadFileAsString(), "old bytes");
    EXPECT_FALSE (aside.exists());
}

TEST (InstallJournalTest, aBadJournalNeverOverwritesAnEarlierOne)
{
    hubtest::ScopedFolderRoot root;
    const auto file = InstallJournal::getFile ("001");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // An earlier bad journal is already present, so the second must be kept under a new name
    // rather than replace it.
    ASSERT_TRUE (file.getSiblingFile ("install_journal_001.json.bad").replaceWithText ("first"));
    ASSERT_TRUE (file.replaceWithText ("second"));

    InstallJournal::recoverAll (InstallFolders::standard());

    EXPECT_EQ (file.getSiblingFile ("install_journal_001.json.bad").loadFileAsString(), "first");
    EXPECT_EQ (file.getSiblingFile ("install_journal_001.json.bad.2").loadFileAsString(), "second");
}

TEST (InstallJournalTest, aJournalLeftBehindIsPutRightBeforeTheNextInstallOfTheProductAndNoOtherProductsJournalIsTouched)
{
    hubtest::ScopedFolderRoot root;
    const auto target = installtest::writeFile (vst3().getChildFile ("Product.vst3/Contents/x.bin"), "half of the new one");
    const auto aside = installtest::writeFile (vst3().getChildFile ("Product.vst3/Contents/.quorvelle-old-0123456789ab-0"), "old");
    ASSERT_TRUE (InstallJournal::getFile ("001").replaceWithText (planOf (target, aside, "Product.vst3/Contents/x.bin").toJson()));
    // Another product's install in flight: its journal is its own.
    const auto other = InstallJournal::getFile ("002");
    // The other product's journal is not valid JSON for a plan; it must still stay untouched,
    // since beginning product 001 only deals with 001's own journal.
    ASSERT_TRUE (other.replaceWithText ("{\"in flight\": true}"));

    InstallJournal journal ("001", "3.0", InstallFolders::standard());
    juce::String whyNot;
    // begin settles the leftover journal of the same product before this install goes on, as the
    // checks below show.
    ASSERT_TRUE (journal.begin (whyNot)) << whyNot;

    EXPECT_EQ (target.loadFileAsString(), "old");
    EXPECT_FALSE (aside.exists());
    EXPECT_FALSE (InstallJournal::getFile ("001").exists());
    EXPECT_EQ (other.loadFileAsString(), "{\"in flight\": true}");
}

TEST (InstallJournalTest, aJournalThatCannotBeFinishedHoldsTheProductsInstallAndUninstallOffNamingItsPath)
{
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;
    installtest::FakeInstallContext context;
    const auto archive = installtest::fixtureArchive ("brasswick");
    // Version 1.0 is installed first, so there is a record that the uninstall below can act on.
    ASSERT_TRUE (installtest::installArchive (context, "001", "1.0", archive).installed);

    // A journal left behind whose old file cannot be put back now.
    const auto target = installtest::writeFile (vst3().getChildFile ("Product.vst3/Contents/x.bin"), "new");
    const auto aside = installtest::writeFile (vst3().getChildFile ("Product.vst3/Contents/.quorvelle-old-0123456789ab-0"), "old");
    const auto journal = InstallJournal::getFile ("001");
    ASSERT_TRUE (journal.replaceWithText (planOf (target, aside, "Product.vst3/Contents/x.bin").toJson()));

    // Made immutable: this process runs as root, which no mode would stop.
    juce::String whyNot, errors;
    // The immutable flag on Contents stops the set-aside file from being renamed back, so the
    // leftover journal cannot be finished.
    ASSERT_TRUE (hubtest::runTool ({ "chattr", "+i", target.getParentDirectory().getFullPathName() }, errors)) << errors;
    const auto outcome = installtest::installArchive (context, "001", "2.0", archive);
    EXPECT_FALSE (InstalledRecord::uninstallProduct ("001", InstallFolders::current (context), &whyNot));
    // The flag is cleared straight after the two calls and before any check, so the later install
    // and the root's removal can write there again.
    ASSERT_TRUE (hubtest::runTool ({ "chattr", "-i", target.getParentDirectory().getFullPathName() }, errors)) << errors;

    EXPECT_FALSE (outcome.installed);
    EXPECT_TRUE (outcome.error.contains ("(its journal is " + journal.getFullPathName() + ")")) << outcome.error;
    EXPECT_TRUE (whyNot.contains ("(its journal is " + journal.getFullPathName() + ")")) << whyNot;
    EXPECT_TRUE (whyNot.endsWith ("Nothing was removed.")) << whyNot;
    EXPECT_TRUE (journal.existsAsFile());
    // Neither the failed install nor the failed uninstall touched the set-aside bytes.
    EXPECT_EQ (aside.loadFileAsString(), "old");

    // Free again: the next install puts it right first, then goes through.
    EXPECT_TRUE (installtest::installArchive (context, "001", "2.0", archive).installed);
    EXPECT_FALSE (journal.exists());
    EXPECT_EQ (target.loadFileAsString(), "old");
}

TEST (InstallJournalTest, anInstallSavesItsJournalTwiceAndListsWhatItPlacedAsTheDiskKeepsIt)
{
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;
    installtest::FakeInstallContext context;
    int saves = 0;
    // The hook counts only the "journal saved" steps and ignores every other step name.
    platform::FaultInjection::setStepHook ([&] (const juce::String& step) { saves += step == "journal saved" ? 1 : 0; });

    const auto outcome = installtest::installArchive (context, "001", "1.0", installtest::fixtureArchive ("instrument-bundle"));
    ASSERT_TRUE (outcome.installed) << outcome.error;
    // The count stays at 2 for a bundle of nine or more files, so a save per file would fail here.
    EXPECT_EQ (saves, 2) << "the plan, and the mark once everything was placed";
    EXPECT_FALSE (InstallJournal::getFile ("001").exists());

    ownership::PlacedManifest manifest;
    ASSERT_EQ (InstalledManifest::load ("001", manifest), InstalledManifest::Read::ok);
    EXPECT_EQ (manifest.version, "1.0");
    EXPECT_EQ (manifest.installedAt, InstalledRecord::getInstalledAt ("001"));
    int files = 0;
    for (const auto& placedRoot : manifest.roots)
        for (const auto& e : placedRoot.files)
        {
            ++files;
            // The path is joined as text because the manifest stores paths relative to their root
            // folder.
            const juce::File file (placedRoot.folder.getFullPathName() + "/" + e.path);
            SCOPED_TRACE (file.getFullPathName());
            struct stat st {};
            ASSERT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &st), 0);
            EXPECT_EQ (e.size, (juce::int64) st.st_size);
            // The time is compared to the nanosecond, so a manifest that took the time before the
            // file system set it would not match.
            EXPECT_EQ (e.modified, (platform::FileTime { (juce::int64) st.st_mtim.tv_sec, (int) st.st_mtim.tv_nsec }));
            EXPECT_EQ (e.hash, platform::ContentHash::ofFile (file));
        }
    // At least nine files were checked, which makes the save count above independent of the
    // bundle's size.
    EXPECT_GE (files, 9);
    // The plug-ins root is looked up by kind and by the context's VST3 folder; a folder inside the
    // bundle must be listed among its folders.
    const auto* bundle = manifest.findRoot ("plugins", context.vst3Folder);
    ASSERT_NE (bundle, nullptr);
    EXPECT_TRUE (bundle->folders.contains ("Tallowmere.vst3/Contents/Resources"));
}
