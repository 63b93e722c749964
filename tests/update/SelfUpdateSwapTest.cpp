// The swap's own rules with real signed files in a program folder shared with
// the user's files: what an update and its undo leave, and what the start
// after a stopped swap may and may not remove when something is not as the
// update left it.

#include <gtest/gtest.h>

#include <regex>

#include "UpdateTestSupport.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/JsonReader.h"
#include "services/HubLog.h"
#include "support/LogSince.h"
#include "update/SelfUpdate.h"
#include "update/SelfUpdateSwap.h"

using namespace updatetest;
using platform::FaultInjection;

namespace
{
/** Stands for a kill: nothing after the step runs. */
struct Stopped {};

/** An installed Hub in a program folder with the user's own files, one of
    them in a folder the new build also has, and an update archive for it. */
struct SharedInstall
{
    /** withAddedFiles: the new build also has files in folders the
        installed one lacks ("share/..."). */
    explicit SharedInstall (const juce::File& root, bool withAddedFiles = false) : hub (root)
    {
        folders = SelfUpdateSwap::foldersFor (hub.installFolder);
        userFiles = { { "notes.txt", "the user's notes" },
                      { "lib/user-plugin.so", "the user's plug-in beside the Hub's library" },
                      { ".config", "colour=blue" } };
        for (const auto& [relative, content] : userFiles)
            writeText (hub.installFolder.getChildFile (relative), content);
        writeText (folders.parent.getChildFile ("beside.txt"), "beside the program folder");
        // A signed library the new build replaces: its twin is kept beside
        // the install before its signature's twin is.
        writeText (hub.installFolder.getChildFile ("lib/helper.so"), "old helper");
        hubtest::signFile (hub.installFolder.getChildFile ("lib/helper.so"));

        work = root.getChildFile ("work");
        makeBuild (work.getChildFile ("Quorvelle Hub"));
        if (withAddedFiles)
            for (const auto* added : { "share/quorvelle/icons/hub.png", "share/quorvelle/hub.desktop", "zz-added.dat" })
            {
                writeText (work.getChildFile ("Quorvelle Hub").getChildFile (added), juce::String ("new ") + added);
                hubtest::signFile (work.getChildFile ("Quorvelle Hub").getChildFile (added));
            }
        newBuild = snapshot (work.getChildFile ("Quorvelle Hub"));
        ok = hubtest::zipFolder (work, hub.archive());
        before = snapshot (hub.installFolder);
    }

    /** The install runs until the named step, then stops as if killed. */
    void installUntil (const juce::String& step)
    {
        FaultInjection::setStepHook ([step] (const juce::String& s) { if (s == step) throw Stopped(); });
        std::atomic<bool> cancel { false };
        EXPECT_THROW (SelfUpdate::install (hub.context, hub.archive(), cancel), Stopped);
        FaultInjection::setStepHook ({});
    }

    SelfUpdateSwap::RecoveryOutcome recover()
    {
        return SelfUpdateSwap::recover (hub.executable, testKey());
    }

    void expectUserFilesIntact() const
    {
        for (const auto& [relative, content] : userFiles)
            EXPECT_EQ (hub.installFolder.getChildFile (relative).loadFileAsString(), content) << relative;
        EXPECT_EQ (folders.parent.getChildFile ("beside.txt").loadFileAsString(), "beside the program folder");
    }

    /** The install folder holds the old build (as it was) or the new one
        over it, the user's files untouched either way. */
    std::map<juce::String, juce::String> expectedWith (bool newBuildInPlace) const
    {
        auto expected = before;
        if (newBuildInPlace)
            for (const auto& [relative, content] : newBuild)
                expected[relative] = content;
        return expected;
    }

    juce::String parentEntries() const
    {
        juce::StringArray names;
        for (const auto& f : platform::FileOps::listChildren (folders.parent))
            names.add (f.getFileName());
        return names.joinIntoString ("|");
    }

    InstalledHub hub;
    juce::File work;
    SelfUpdateSwap::Folders folders;
    std::map<juce::String, juce::String> userFiles, newBuild, before;
    bool ok = false;
};

/** The count a recovery's description gives for what was done ("2 files
    of the previous version put back"), 0 when it names none. */
int countIn (const juce::String& description, const char* done)
{
    const std::string text = description.toStdString();
    std::smatch match;
    if (! std::regex_search (text, match, std::regex (std::string ("(\\d+) [^,()]*") + done)))
        return 0;
    return std::stoi (match[1].str());
}

int linesWith (const juce::String& log, const juce::String& start)
{
    int n = 0;
    for (const auto& line : juce::StringArray::fromLines (log))
        n += line.contains ("[update] " + start) ? 1 : 0;
    return n;
}

class SelfUpdateSwapTest : public ::testing::Test
{
protected:
    void SetUp() override { FaultInjection::reset(); }
    void TearDown() override { FaultInjection::reset(); }
};
} // namespace

TEST_F (SelfUpdateSwapTest, ASharedProgramFolderKeepsEveryUserFileThroughAnUpdateAndThroughItsUndo)
{
    for (const bool links : { true, false })
    for (const bool scriptStarts : { true, false })
    {
        SCOPED_TRACE (scriptStarts ? "handed over" : "script not started: undone");
        SCOPED_TRACE (links ? "replaced files kept as links" : "no links on the file system: kept as copies");
        FaultInjection::setLinkFails (! links);
        hubtest::ScopedFolderRoot root;
        SharedInstall install (root.getRoot());
        ASSERT_TRUE (install.ok);
        install.hub.scriptStarts = scriptStarts;

        std::atomic<bool> cancel { false };
        const hubtest::LogSince logBefore;
        const auto outcome = SelfUpdate::install (install.hub.context, install.hub.archive(), cancel);
        // With nothing left by an earlier update there is nothing to settle first.
        EXPECT_FALSE (logBefore.text().contains ("of an update"));
        using R = SelfUpdate::InstallOutcome::Result;
        EXPECT_EQ (outcome.result, scriptStarts ? R::scriptStarted : R::manualInstall) << outcome.reason;

        EXPECT_EQ (snapshot (install.hub.installFolder), install.expectedWith (scriptStarts));
        install.expectUserFilesIntact();
        EXPECT_EQ (install.parentEntries(), "Quorvelle Hub|beside.txt");

        const auto log = logBefore.text();
        EXPECT_TRUE (log.contains ("[update] deleted " + install.folders.aside.getFullPathName())) << log;
        if (! scriptStarts)
            EXPECT_TRUE (log.contains ("[update] put back " + install.hub.executable.getFullPathName() + " (the previous version)"));

        // Nothing is left for the next start to do.
        EXPECT_EQ (install.recover().result, SelfUpdateSwap::Recovery::nothing);
    }
}

TEST_F (SelfUpdateSwapTest, AStoppedSwapIsCompletedOrUndoneByWhichProgramIsInPlace)
{
    struct Case
    {
        const char* stopAt;
        SelfUpdateSwap::Recovery expected;
    };

    // The program is renamed into place last: before that the previous
    // build is put back, from then on the new one stays.
    for (const bool links : { true, false })
    for (const auto& c : { Case { "self-update: staging recorded", SelfUpdateSwap::Recovery::cleanedUp },
                           Case { "self-update: staged", SelfUpdateSwap::Recovery::cleanedUp },
                           Case { "self-update: kept QuorvelleHub", SelfUpdateSwap::Recovery::cleanedUp },
                           Case { "self-update: swap recorded", SelfUpdateSwap::Recovery::undone },
                           Case { "self-update: placed lib/helper.so", SelfUpdateSwap::Recovery::undone },
                           Case { "self-update: placed QuorvelleHub.sig", SelfUpdateSwap::Recovery::undone },
                           Case { "self-update: placed QuorvelleHub", SelfUpdateSwap::Recovery::finished } })
    {
        SCOPED_TRACE (c.stopAt);
        SCOPED_TRACE (links ? "replaced files kept as links" : "no links on the file system: kept as copies");
        FaultInjection::setLinkFails (! links);
        hubtest::ScopedFolderRoot root;
        SharedInstall install (root.getRoot());
        ASSERT_TRUE (install.ok);

        install.installUntil (c.stopAt);
        EXPECT_TRUE (install.folders.journal.existsAsFile());

        const hubtest::LogSince logBefore;
        const auto outcome = install.recover();
        const auto log = logBefore.text();
        EXPECT_EQ (outcome.result, c.expected) << outcome.description;
        // The description counts what the log lines say was done.
        EXPECT_EQ (countIn (outcome.description, "put back"), linesWith (log, "put back ")) << log;
        EXPECT_EQ (countIn (outcome.description, "deleted"), linesWith (log, "deleted ")) << log;
        EXPECT_GT (countIn (outcome.description, "deleted"), 0) << log;
        const bool isNew = c.expected == SelfUpdateSwap::Recovery::finished;
        EXPECT_EQ (snapshot (install.hub.installFolder), install.expectedWith (isNew));
        install.expectUserFilesIntact();
        EXPECT_EQ (install.parentEntries(), "Quorvelle Hub|beside.txt");
        EXPECT_EQ (install.recover().result, SelfUpdateSwap::Recovery::nothing);
    }
}

TEST_F (SelfUpdateSwapTest, WhatTheUpdateCannotShowItMadeIsKeptAndTheInstallFolderHoldsOneWholeBuild)
{
    enum class Journal { keptAsBad, keptForTheNextStart, gone };
    enum class Build { previous, next };
    struct Case
    {
        const char* name;
        const char* stopAt;
        std::function<void (SharedInstall&)> meddle;
        Journal journal;
        Build build;
        const char* logged;
        const char* told;   // what the notice for the window names; empty: no notice
    };

    const std::vector<Case> cases {
        // Without a readable journal the signatures and the kept and staged
        // folders tell the builds apart: the new program was still staged,
        // so the previous build is made whole again, as with the journal.
        { "a damaged journal", "self-update: placed lib/helper.so",
          [] (SharedInstall& i) { writeText (i.folders.journal, "{\"format\": 2, \"phase\": "); },
          Journal::keptAsBad, Build::previous, "(the previous version, told by its signature)", ".bad" },
        // An earlier build hashed with another function: its journal cannot
        // be judged, so it is kept and the signatures tell the builds apart.
        { "a journal an earlier build wrote, hashed another way", "self-update: placed lib/helper.so",
          [] (SharedInstall& i)
          {
              auto journal = platform::JsonReader::readFile (i.folders.journal, 1 << 20).value;
              ASSERT_TRUE (journal.isObject());
              journal.getDynamicObject()->setProperty ("format", 2);
              for (auto& entry : *journal.getProperty ("files", {}).getArray())
                  entry.getDynamicObject()->setProperty ("placed", juce::String::repeatedString ("ab", 32));
              writeText (i.folders.journal, juce::JSON::toString (journal));
          },
          Journal::keptAsBad, Build::previous, "(the previous version, told by its signature)", ".bad" },
        { "a journal written for another install folder", "self-update: placed QuorvelleHub.sig",
          [] (SharedInstall& i)
          {
              auto text = i.folders.journal.loadFileAsString();
              writeText (i.folders.journal, text.replace (i.hub.installFolder.getFullPathName(), "/opt/elsewhere"));
          },
          Journal::keptAsBad, Build::previous, "(the previous version, told by its signature)", ".bad" },
        // The rest of the previous build is put back; the user's program
        // stays, and so does the journal, for a later start.
        { "the user's own program put at the program's path", "self-update: placed lib/helper.so",
          [] (SharedInstall& i)
          {
              i.hub.executable.deleteFile();
              writeText (i.hub.executable, "the user's own program");
              i.userFiles["QuorvelleHub"] = "the user's own program";
          },
          Journal::keptForTheNextStart, Build::previous, "(neither the previous nor the new version's file)",
          "could not be finished or undone yet" },
        // Nothing of the user's is there: the kept previous program goes back.
        { "the program removed in the middle of the swap", "self-update: placed lib/helper.so",
          [] (SharedInstall& i) { ASSERT_TRUE (i.hub.executable.deleteFile()); },
          Journal::gone, Build::previous, "(the previous version)", "" },
        { "a folder of the user's under the staged name", "self-update: staged",
          [] (SharedInstall& i)
          {
              ASSERT_TRUE (platform::FileOps::renameFile (i.folders.staged, i.folders.parent.getChildFile ("moved")).ok);
              writeText (i.folders.staged.getChildFile ("mine.txt"), "the user's file");
              i.userFiles["../.Quorvelle Hub.quorvelle-staged/mine.txt"] = "the user's file";
          },
          Journal::keptForTheNextStart, Build::previous, "it holds mine.txt, which the update did not place",
          ".Quorvelle Hub.quorvelle-staged from an interrupted update: it holds mine.txt" },
        { "a file of the user's put among the replaced files", "self-update: placed QuorvelleHub",
          [] (SharedInstall& i)
          {
              writeText (i.folders.aside.getChildFile ("keep-me.txt"), "the user's file");
              i.userFiles["../.Quorvelle Hub.quorvelle-old/keep-me.txt"] = "the user's file";
          },
          Journal::keptForTheNextStart, Build::next, "which the update did not place",
          ".Quorvelle Hub.quorvelle-old from an interrupted update: it holds keep-me.txt" },
        // Without the journal the signatures tell the previous build's
        // files among the kept ones; the user's file keeps the folder.
        { "a file of the user's among the replaced files, the journal lost", "self-update: placed QuorvelleHub",
          [] (SharedInstall& i)
          {
              ASSERT_TRUE (i.folders.journal.deleteFile());
              writeText (i.folders.aside.getChildFile ("keep-me.txt"), "the user's file");
              i.userFiles["../.Quorvelle Hub.quorvelle-old/keep-me.txt"] = "the user's file";
          },
          Journal::gone, Build::next, "it holds keep-me.txt, which is not one of Quorvelle Hub's signed files",
          ".Quorvelle Hub.quorvelle-old from an interrupted update: it holds keep-me.txt" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        hubtest::ScopedFolderRoot root;
        SharedInstall install (root.getRoot());
        ASSERT_TRUE (install.ok);
        install.installUntil (c.stopAt);
        c.meddle (install);

        // Only this case's lines of the log.
        const hubtest::LogSince logBefore;
        const auto outcome = install.recover();
        const auto log = logBefore.text();
        EXPECT_TRUE (log.contains (c.logged)) << log;
        if (juce::String (c.told).isEmpty())
            EXPECT_EQ (outcome.notice, "");
        else
            EXPECT_TRUE (outcome.notice.contains (c.told)) << outcome.notice;

        // Every file of the user's is where it was, and the Hub's files in
        // the install folder are one build's.
        install.expectUserFilesIntact();
        auto expected = install.expectedWith (c.build == Build::next);
        for (const auto& [relative, content] : install.userFiles)
            if (! relative.startsWith ("../"))
                expected[relative] = content;
        EXPECT_EQ (snapshot (install.hub.installFolder), expected);

        const auto bad = install.folders.parent.getChildFile (install.folders.journal.getFileName() + ".bad");
        EXPECT_EQ (bad.existsAsFile(), c.journal == Journal::keptAsBad) << outcome.description;
        EXPECT_EQ (install.folders.journal.existsAsFile(), c.journal == Journal::keptForTheNextStart) << outcome.description;

        // A second start changes nothing more, and says again what stays.
        const auto again = snapshot (install.folders.parent);
        const auto second = install.recover();
        EXPECT_EQ (snapshot (install.folders.parent), again);
        if (c.journal != Journal::keptAsBad)
            EXPECT_EQ (second.notice, outcome.notice);
    }
}

TEST_F (SelfUpdateSwapTest, LeftoversThatWouldBlockLaterUpdatesAreSettledWithoutLosingTheLastSignedBuildOrTheRunningFolder)
{
    struct Case
    {
        const char* name;
        const char* stopAt;                                     // empty: no update run
        std::function<void (SharedInstall&)> leave;
        std::function<juce::File (SharedInstall&)> startFrom;   // the first start's program folder
        bool newBuild;
        const char* logged;
    };
    auto fromInstall = [] (SharedInstall& i) { return i.hub.installFolder; };
    auto emptyInstallFolder = [] (SharedInstall& i)
    {
        ASSERT_TRUE (platform::FileOps::deleteTree (i.hub.installFolder));
        ASSERT_TRUE (i.hub.installFolder.createDirectory());
        i.userFiles.clear();
        i.before.clear();
    };

    const std::vector<Case> cases {
        { "empty hidden folders from a kill before the journal was saved", "",
          [] (SharedInstall& i) { ASSERT_TRUE (i.folders.incoming.createDirectory() && i.folders.aside.createDirectory()); },
          fromInstall, false, "(left by an update)" },
        { "a journal still staging, the install folder emptied by the user", "self-update: staged",
          emptyInstallFolder, [] (SharedInstall& i) { return i.folders.staged; }, true, "(the signed new version from .Quorvelle Hub.quorvelle-staged)" },
        { "a journal still staging, the Hub started from the staged folder", "self-update: staged",
          [] (SharedInstall&) {}, [] (SharedInstall& i) { return i.folders.staged; }, false, "(the running Hub's folder)" },
        { "no journal, the Hub started from a staged build over an empty install folder", "",
          [&] (SharedInstall& i)
          {
              ASSERT_TRUE (platform::FileOps::copyDirectory (i.work.getChildFile ("Quorvelle Hub"), i.folders.staged).ok);
              emptyInstallFolder (i);
          },
          [] (SharedInstall& i) { return i.folders.staged; }, true, "(the signed build from .Quorvelle Hub.quorvelle-staged)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        hubtest::ScopedFolderRoot scoped;
        SharedInstall install (scoped.getRoot());
        ASSERT_TRUE (install.ok);
        if (juce::String (c.stopAt).isNotEmpty())
            install.installUntil (c.stopAt);
        c.leave (install);

        // The first start, from where a user would start the Hub.
        const hubtest::LogSince logBefore;
        const auto program = c.startFrom (install).getChildFile ("QuorvelleHub");
        const auto running = program.loadFileAsString();
        const auto first = SelfUpdateSwap::recover (program, testKey());
        const auto log = logBefore.text();
        EXPECT_TRUE (first.description.isNotEmpty());
        EXPECT_TRUE (log.contains (c.logged)) << log;
        // Still where it was started from, or moved whole into place.
        EXPECT_TRUE (program.loadFileAsString() == running || install.hub.executable.loadFileAsString() == running)
            << "the running Hub's program went";

        // The second from the install folder: one whole build, nothing left.
        install.recover();
        EXPECT_EQ (install.recover().result, SelfUpdateSwap::Recovery::nothing);
        EXPECT_EQ (snapshot (install.hub.installFolder), install.expectedWith (c.newBuild));
        install.expectUserFilesIntact();
        EXPECT_EQ (install.parentEntries(), "Quorvelle Hub|beside.txt");

        // The next update goes through.
        std::atomic<bool> cancel { false };
        const auto next = SelfUpdate::install (install.hub.context, install.hub.archive(), cancel);
        EXPECT_EQ (next.result, SelfUpdate::InstallOutcome::Result::scriptStarted) << next.reason;
        EXPECT_EQ (snapshot (install.hub.installFolder), install.expectedWith (true));
        EXPECT_EQ (install.parentEntries(), "Quorvelle Hub|beside.txt");
    }
}

// The journal damaged or lost after a stop at any step: the signatures and
// the kept and staged folders still tell the two builds' files apart, so two
// starts leave one whole build and nothing of the update but a damaged
// journal kept aside; the previous build's signed files kept beside the
// install are told as the Hub's, never as someone else's, and the next
// update goes through.
TEST_F (SelfUpdateSwapTest, ADamagedOrLostJournalAfterAStopAtAnyStepStillLeavesOneWholeBuild)
{
    juce::StringArray steps;
    {
        hubtest::ScopedFolderRoot root;
        SharedInstall install (root.getRoot());
        ASSERT_TRUE (install.ok);
        FaultInjection::setStepHook ([&] (const juce::String& s) { if (s.startsWith ("self-update: ")) steps.add (s); });
        std::atomic<bool> cancel { false };
        ASSERT_EQ (SelfUpdate::install (install.hub.context, install.hub.archive(), cancel).result,
                   SelfUpdate::InstallOutcome::Result::scriptStarted);
        FaultInjection::setStepHook ({});
        steps.removeString ("self-update: handed over");
        ASSERT_GE (steps.size(), 10);
        ASSERT_TRUE (steps.contains ("self-update: kept lib/helper.so"));
    }

    for (const bool damaged : { true, false })
    for (const bool links : { true, false })
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step);
        SCOPED_TRACE (links ? "replaced files kept as links" : "no links on the file system: kept as copies");
        SCOPED_TRACE (damaged ? "journal damaged" : "journal lost");
        FaultInjection::setLinkFails (! links);
        hubtest::ScopedFolderRoot root;
        SharedInstall install (root.getRoot());
        ASSERT_TRUE (install.ok);
        install.installUntil (step);
        if (damaged)
            ASSERT_TRUE (writeText (install.folders.journal, "{\"format\": 2, \"phase\": \"swapp"));
        else
            ASSERT_TRUE (install.folders.journal.deleteFile());

        const hubtest::LogSince logBefore;
        const auto first = install.recover();
        const auto log = logBefore.text();
        if (damaged)
            EXPECT_TRUE (first.notice.contains (".Quorvelle Hub.quorvelle-swap.json.bad")) << first.notice;
        else
            EXPECT_EQ (first.notice, "") << first.description;
        EXPECT_FALSE (log.contains ("not part of the Hub's build")) << log;
        EXPECT_FALSE (log.contains ("[update] kept ")) << log;
        EXPECT_EQ (install.recover().result, SelfUpdateSwap::Recovery::nothing) << first.description;

        // The program is placed last and decides, as with the journal.
        const bool newProgramPlaced = steps.indexOf ("self-update: placed QuorvelleHub") <= steps.indexOf (step);
        EXPECT_EQ (snapshot (install.hub.installFolder), install.expectedWith (newProgramPlaced)) << first.description;
        install.expectUserFilesIntact();
        EXPECT_EQ (install.parentEntries(), damaged ? ".Quorvelle Hub.quorvelle-swap.json.bad|Quorvelle Hub|beside.txt"
                                                    : "Quorvelle Hub|beside.txt") << first.description;

        std::atomic<bool> cancel { false };
        const auto next = SelfUpdate::install (install.hub.context, install.hub.archive(), cancel);
        EXPECT_EQ (next.result, SelfUpdate::InstallOutcome::Result::scriptStarted) << next.reason;
        EXPECT_EQ (snapshot (install.hub.installFolder), install.expectedWith (true));
    }
}

// A journal whose format number is out of range or no whole number is not
// this Hub's: kept aside as damaged, logged and told, and the signatures
// settle the swap as without it. The same number written as 2.0 is read.
TEST_F (SelfUpdateSwapTest, AJournalFormatOutOfRangeMakesTheJournalUnreadableNeverAWrappedNumber)
{
    for (const auto* format : { "1e300", "-1e300", "4294967298", "1e19", "3.5", "\"3\"", "true", "null", "3.0" })
    {
        SCOPED_TRACE (format);
        hubtest::ScopedFolderRoot root;
        SharedInstall install (root.getRoot());
        ASSERT_TRUE (install.ok);
        install.installUntil ("self-update: swap recorded");
        const auto text = install.folders.journal.loadFileAsString();
        ASSERT_TRUE (text.contains ("\"format\": 3,"));
        ASSERT_TRUE (writeText (install.folders.journal, text.replace ("\"format\": 3,", "\"format\": " + juce::String (format) + ",")));

        const hubtest::LogSince logBefore;
        const auto outcome = install.recover();
        const auto log = logBefore.text();
        const bool readable = juce::String (format) == "3.0";
        const auto bad = install.folders.parent.getChildFile (install.folders.journal.getFileName() + ".bad");
        EXPECT_EQ (bad.existsAsFile(), ! readable);
        EXPECT_EQ (log.contains ("cannot be read (not a journal of this format); kept as " + bad.getFileName()), ! readable) << log;
        EXPECT_EQ (outcome.notice.contains (bad.getFileName()), ! readable) << outcome.notice;
        EXPECT_EQ (outcome.result, readable ? SelfUpdateSwap::Recovery::undone : SelfUpdateSwap::Recovery::cleanedUp)
            << outcome.description;
        EXPECT_EQ (snapshot (install.hub.installFolder), install.expectedWith (false));
        install.expectUserFilesIntact();
    }
}

// An update whose new build adds files in folders the installed one lacks,
// stopped at each step and settled with its journal, with it damaged, or
// with it lost: undone, the install folder holds exactly the previous build
// (none of the new build's files, no folder it made); completed, the new one.
TEST_F (SelfUpdateSwapTest, AnUndoneUpdateLeavesNoFileOrFolderTheNewBuildAddedWithOrWithoutItsJournal)
{
    juce::StringArray steps;
    {
        hubtest::ScopedFolderRoot root;
        SharedInstall install (root.getRoot(), true);
        ASSERT_TRUE (install.ok);
        FaultInjection::setStepHook ([&] (const juce::String& s) { if (s.startsWith ("self-update: ")) steps.add (s); });
        std::atomic<bool> cancel { false };
        ASSERT_EQ (SelfUpdate::install (install.hub.context, install.hub.archive(), cancel).result,
                   SelfUpdate::InstallOutcome::Result::scriptStarted);
        FaultInjection::setStepHook ({});
        steps.removeString ("self-update: handed over");
        ASSERT_TRUE (steps.contains ("self-update: placed share/quorvelle/icons/hub.png"));
        EXPECT_EQ (snapshot (install.hub.installFolder), install.expectedWith (true));
    }

    enum class Journal { kept, damaged, lost };
    for (const auto journal : { Journal::kept, Journal::damaged, Journal::lost })
    for (const bool links : { true, false })
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step);
        SCOPED_TRACE (links ? "links" : "no links on the file system: copies");
        SCOPED_TRACE (journal == Journal::kept ? "journal kept" : journal == Journal::damaged ? "journal damaged" : "journal lost");
        FaultInjection::setLinkFails (! links);
        hubtest::ScopedFolderRoot root;
        SharedInstall install (root.getRoot(), true);
        ASSERT_TRUE (install.ok);
        install.installUntil (step);
        if (journal == Journal::damaged)
            ASSERT_TRUE (writeText (install.folders.journal, "{\"format\": 2, \"phase\": \"swapp"));
        else if (journal == Journal::lost)
            ASSERT_TRUE (install.folders.journal.deleteFile());

        const auto first = install.recover();
        EXPECT_EQ (install.recover().result, SelfUpdateSwap::Recovery::nothing) << first.description;

        const bool newProgramPlaced = steps.indexOf ("self-update: placed QuorvelleHub") <= steps.indexOf (step);
        EXPECT_EQ (snapshot (install.hub.installFolder), install.expectedWith (newProgramPlaced)) << first.description;
        EXPECT_EQ (install.hub.installFolder.getChildFile ("share").exists(), newProgramPlaced) << first.description;
        if (first.result == SelfUpdateSwap::Recovery::undone)
            EXPECT_FALSE (newProgramPlaced);
        install.expectUserFilesIntact();
        EXPECT_EQ (install.parentEntries(), journal == Journal::damaged ? ".Quorvelle Hub.quorvelle-swap.json.bad|Quorvelle Hub|beside.txt"
                                                                        : "Quorvelle Hub|beside.txt") << first.description;
    }
}
