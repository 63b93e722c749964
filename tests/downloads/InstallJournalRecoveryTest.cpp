// What a start does with a journal a killed install left, on real files:
// before the mark it undoes (a new file the user has rewritten since is kept
// under a visible name, the old one comes back), after it finishes (the old
// version's own files go, one the user changed is kept visibly, what the new
// version no longer carries goes by the manifest, the user's files stay and
// are said); a step the disk refuses keeps the journal for the next start,
// and progress is reported as files are settled.

#include "InstallStateSupport.h"
#include "InstallTestSupport.h"
#include "RecordTestFiles.h"

#include "downloads/InstallJournal.h"
#include "downloads/InstalledManifest.h"
#include "platform/ContentHash.h"
#include "platform/HomePath.h"
#include "ownership/KeptName.h"
#include "platform/KnownFolders.h"
#include "support/ScratchMounts.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{
using platform::KnownFolders;

juce::File library() { return KnownFolders::getMusic().getChildFile ("Quorvelle"); }

InstallPlan::Entry entryOf (const juce::File& root, const juce::String& relative)
{
    const juce::File file (root.getFullPathName() + "/" + relative);
    struct stat st {};
    ::lstat (file.getFullPathName().toRawUTF8(), &st);
    return { relative, (juce::int64) st.st_size, { (juce::int64) st.st_mtim.tv_sec, (int) st.st_mtim.tv_nsec },
             platform::ContentHash::ofFile (file) };
}

void setTime (const juce::File& file, platform::FileTime t)
{
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { (time_t) t.seconds, (long) t.nanos } };
    ::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0);
}

/** An update of the library in flight: for each name, the new file in place
    and the old one set aside beside it (as the placing left them). */
struct UpdateInFlight
{
    InstallPlan plan;
    juce::File instruments = library().getChildFile ("SamplerInstruments");

    UpdateInFlight()
    {
        plan.product = "006";
        plan.version = "2.0";
        plan.installedAt = "2026-01-01T00:00:00.000+00:00";
        plan.tag = "00aa00aa00aa";
        plan.folders = InstallFolders::standard();
        plan.recordPaths = { instruments.getFullPathName() };
        InstallPlan::Root root;
        root.kind = InstallFolders::Kind::library;
        root.folder = library();
        plan.roots.push_back (root);
    }

    InstallPlan::Root& root() { return plan.roots[0]; }

    /** A file of both versions: old bytes set aside, new bytes in place,
        both timed as an archive's entries are (long past). */
    void replaced (const juce::String& name, const juce::String& oldText, const juce::String& newText)
    {
        const auto n = root().files.size();
        const auto relative = "SamplerInstruments/" + name;
        const auto aside = installtest::writeFile (instruments.getChildFile (InstallPlan::asideName (plan.tag, n)), oldText);
        setTime (aside, { 1600000000, 0 });
        const auto placed = installtest::writeFile (instruments.getChildFile (name), newText);
        setTime (placed, { 1700000000, 0 });
        InstallPlan::File file;
        file.entry = entryOf (library(), relative);
        file.old = InstallPlan::Old::hubs;
        file.oldEntry = entryOf (library(), "SamplerInstruments/" + InstallPlan::asideName (plan.tag, n));
        file.oldEntry.path = relative;
        root().files.push_back (file);
    }

    void save()
    {
        root().recordedAt = root().oldRecordedAt = platform::FileTime::now();
        if (root().recordedAt.seconds < 1700000003)
            FAIL() << "the clock is set before the test's file times";
        ASSERT_TRUE (InstallJournal::getFile (plan.product).replaceWithText (plan.toJson()));
    }
};
} // namespace

TEST (InstallJournalRecoveryTest, anUpdateCutShortBeforeTheMarkKeepsWhatTheUserRewroteAndPutsTheOldVersionBack)
{
    hubtest::ScopedFolderRoot root;
    UpdateInFlight update;
    update.replaced ("Strings.spc", "old strings", "new strings");
    update.replaced ("Brass.spc", "old brass!!", "new brass!!");
    // Placed less than a second ago: its time alone cannot tell a rewrite.
    update.root().files[1].entry.modified = platform::FileTime::now();
    setTime (update.instruments.getChildFile ("Brass.spc"), update.root().files[1].entry.modified);
    update.save();
    ASSERT_TRUE (update.instruments.getChildFile ("Brass.spc").replaceWithText ("user brass!"));   // same size
    setTime (update.instruments.getChildFile ("Brass.spc"), update.root().files[1].entry.modified);

    std::vector<RecoveryProgress> reports;
    const auto notices = InstallJournal::recoverAll (InstallFolders::standard(),
                                                     [&] (const RecoveryProgress& p) { reports.push_back (p); });

    // Said as what it is: the update is undone, not finished.
    ASSERT_FALSE (reports.empty());
    for (const auto& report : reports)
    {
        EXPECT_EQ (report.kind, RecoveryProgress::Kind::update);
        EXPECT_TRUE (report.undoing);
    }
    EXPECT_EQ (update.instruments.getChildFile ("Strings.spc").loadFileAsString(), "old strings");
    EXPECT_EQ (update.instruments.getChildFile ("Brass.spc").loadFileAsString(), "old brass!!");
    const auto kept = update.instruments.getChildFile ("Brass (changed, kept by Quorvelle Hub).spc");
    EXPECT_EQ (kept.loadFileAsString(), "user brass!");
    EXPECT_EQ (notices, installtest::strings ({ "Kept " + platform::HomePath::abbreviateHome (update.instruments.getChildFile ("Brass.spc").getFullPathName())
                                                + " as \"" + kept.getFileName() + "\" (changed since Quorvelle Hub placed it)." }));
    EXPECT_FALSE (InstallJournal::getFile ("006").exists());
    EXPECT_EQ (installstate::leftovers (installstate::installedFiles (update.instruments, {})).joinIntoString (", "), "");
}

namespace
{
/** An update cut short after the mark: the new files placed, the old ones
    aside, and what the new version no longer carries still there. */
UpdateInFlight placedUpdate()
{
    UpdateInFlight update;
    update.replaced ("Strings.spc", "old strings", "new strings");
    update.replaced ("Brass.spc", "old brass!!", "new brass!!");
    update.plan.placed = true;
    for (const auto& name : { "Retired.spc", "Edited.spc", "Old Kits/Retired Kit.spc" })
    {
        const auto file = installtest::writeFile (update.instruments.getChildFile (name), juce::String ("retired ") + name);
        setTime (file, { 1600000000, 0 });
        update.root().drops.push_back (entryOf (library(), "SamplerInstruments/" + juce::String (name)));
    }
    update.root().dropFolders = { "SamplerInstruments/Old Kits" };
    update.root().folders = { "SamplerInstruments" };
    return update;
}
} // namespace

TEST (InstallJournalRecoveryTest, anUpdateCutShortAfterTheMarkIsFinishedKeepingWhatTheUserChangedOrAdded)
{
    hubtest::ScopedFolderRoot root;
    auto update = placedUpdate();
    update.save();
    // Since the old version was placed, the user changed two of its files
    // and put a file of their own among the ones it no longer carries.
    const auto brassAside = update.instruments.getChildFile (InstallPlan::asideName (update.plan.tag, 1));
    ASSERT_TRUE (brassAside.replaceWithText ("user's brass"));
    ASSERT_TRUE (update.instruments.getChildFile ("Edited.spc").replaceWithText ("the user's edit"));
    const auto mine = installtest::writeFile (update.instruments.getChildFile ("Old Kits/mine.wav"), "the user's");

    std::vector<RecoveryProgress> reports;
    const auto notices = InstallJournal::recoverAll (InstallFolders::standard(),
                                                     [&] (const RecoveryProgress& p) { reports.push_back (p); });

    const auto shown = [] (const juce::File& f) { return platform::HomePath::abbreviateHome (f.getFullPathName()); };
    EXPECT_EQ (update.instruments.getChildFile ("Strings.spc").loadFileAsString(), "new strings");
    EXPECT_EQ (update.instruments.getChildFile ("Brass.spc").loadFileAsString(), "new brass!!");
    EXPECT_EQ (update.instruments.getChildFile ("Brass (changed, kept by Quorvelle Hub).spc").loadFileAsString(), "user's brass");
    EXPECT_FALSE (update.instruments.getChildFile ("Retired.spc").exists());
    EXPECT_FALSE (update.instruments.getChildFile ("Old Kits/Retired Kit.spc").exists());
    EXPECT_EQ (update.instruments.getChildFile ("Edited.spc").loadFileAsString(), "the user's edit");
    EXPECT_EQ (mine.loadFileAsString(), "the user's");
    EXPECT_EQ (notices, installtest::strings ({
        "Kept " + shown (update.instruments.getChildFile ("Brass.spc")) + " as \"Brass (changed, kept by Quorvelle Hub).spc\" (changed since Quorvelle Hub placed it).",
        "Kept 1 file you added in " + shown (update.instruments.getChildFile ("Old Kits")) + ".",
        "Kept " + shown (update.instruments.getChildFile ("Edited.spc")) + ": it changed since Quorvelle Hub placed it." }));
    EXPECT_EQ (installstate::leftovers (installstate::installedFiles (update.instruments, {})).joinIntoString (", "), "");

    // Recorded as the new version, with its manifest; the journal is gone.
    EXPECT_EQ (InstalledRecord::getInstalledAt ("006"), update.plan.installedAt);
    ownership::PlacedManifest manifest;
    ASSERT_EQ (InstalledManifest::load ("006", manifest), InstalledManifest::Read::ok);
    EXPECT_EQ (manifest.countFiles(), 2u);
    EXPECT_FALSE (InstallJournal::getFile ("006").exists());

    ASSERT_FALSE (reports.empty());
    EXPECT_EQ (reports.front().kind, RecoveryProgress::Kind::update);
    for (const auto& report : reports)
        EXPECT_FALSE (report.undoing) << "finished, not undone";
    EXPECT_EQ (reports.front().productId, "006");
    EXPECT_EQ (reports.front().done, 0);
    EXPECT_EQ (reports.front().total, 5);
    EXPECT_EQ (reports.back().done, reports.back().total);
}

TEST (InstallJournalRecoveryTest, aRecoveryTheDiskRefusesKeepsItsJournalNamesItAndFinishesAtTheNextStart)
{
    hubtest::ScopedFolderRoot root;
    auto update = placedUpdate();
    update.save();
    const auto journal = InstallJournal::getFile ("006");

    // Read-only for now (immutable: this process runs as root).
    juce::String errors;
    ASSERT_TRUE (hubtest::runTool ({ "chattr", "+i", update.instruments.getFullPathName() }, errors)) << errors;
    const auto notices = InstallJournal::recoverAll (InstallFolders::standard());
    ASSERT_TRUE (hubtest::runTool ({ "chattr", "-i", update.instruments.getFullPathName() }, errors)) << errors;

    EXPECT_TRUE (journal.existsAsFile()) << "kept to try again";
    EXPECT_FALSE (journal.getSiblingFile ("install_journal_006.json.bad").exists());
    EXPECT_TRUE (notices.joinIntoString ("\n").contains ("It tries again at the next start; its journal is " + journal.getFullPathName() + "."))
        << notices.joinIntoString ("\n");
    EXPECT_EQ (InstalledRecord::getInstalledAt ("006"), update.plan.installedAt) << "the record was written all the same";

    EXPECT_TRUE (InstallJournal::recoverAll (InstallFolders::standard()).isEmpty());
    EXPECT_FALSE (journal.exists());
    EXPECT_FALSE (update.instruments.getChildFile ("Retired.spc").exists());
    EXPECT_EQ (installstate::leftovers (installstate::installedFiles (update.instruments, {})).joinIntoString (", "), "");
}
