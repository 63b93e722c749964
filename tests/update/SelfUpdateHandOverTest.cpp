// The self-update's hand-over killed at random points, and the start that
// follows: at every moment a whole program is at the install path, and after
// the next start the installed build is the old or the new one, whole and
// signed, with the user's own files in the shared program folder untouched.
// The builds are the real programs: the current Hub and the next release,
// each with a web-view helper of its own.

#include <gtest/gtest.h>

#include "UpdateTestSupport.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "platform/SingleInstanceGuard.h"
#include "services/DataFolders.h"
#include "services/HubVersion.h"
#include "support/SpawnedProcess.h"
#include "update/SelfUpdate.h"
#include "update/SelfUpdateSwap.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <thread>
#include <unistd.h>

using namespace updatetest;

namespace
{
juce::String childValue (const char* name)
{
    const auto* v = std::getenv (name);
    return v != nullptr ? juce::String::fromUTF8 (v) : juce::String();
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

using Build = std::map<juce::String, juce::MemoryBlock>;

/** Every file of the folder with its bytes, by relative path. */
Build buildIn (const juce::File& folder)
{
    Build build;
    std::vector<platform::FileOps::TreeEntry> entries;
    platform::FileOps::listTree (folder, entries);
    for (const auto& e : entries)
        if (e.kind == platform::FileOps::TreeEntry::Kind::file)
            build[e.relativePath] = bytesOf (juce::File (folder.getFullPathName() + "/" + e.relativePath));
    return build;
}

/** The two builds, made once: the current Hub and the next release, each
    with the web-view helper (the new one's differs) and every file signed. */
struct Builds
{
    Builds()
    {
        folder = hubtest::TestEnvironment::getRoot().getChildFile ("handover-builds-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        for (const auto& [name, program, helperTail] : { std::tuple { "old", hubtest::hubProgram(), "" },
                                                         std::tuple { "new", hubtest::nextReleaseProgram(), "new helper" } })
        {
            const auto dir = folder.getChildFile (name).getChildFile ("Quorvelle Hub");
            dir.createDirectory();
            const auto hub = dir.getChildFile ("QuorvelleHub");
            const auto helper = dir.getChildFile ("quorvelle-webhelper");
            ok = ok && program.copyFileTo (hub) && hubtest::webHelperProgram().copyFileTo (helper);
            if (juce::String (helperTail).isNotEmpty())
                ok = ok && helper.appendText (helperTail);   // still a program that starts; other bytes
            ok = ok && hubtest::signFile (hub) && hubtest::signFile (helper)
                 && hub.setExecutePermission (true) && helper.setExecutePermission (true);
        }
        oldFolder = folder.getChildFile ("old/Quorvelle Hub");
        newParent = folder.getChildFile ("new");
        oldBuild = buildIn (oldFolder);
        newBuild = buildIn (newParent.getChildFile ("Quorvelle Hub"));
        archive = folder.getChildFile ("QuorvelleHub-update.zip");
        ok = ok && oldBuild.size() == 4 && newBuild.size() == 4 && hubtest::zipFolder (newParent, archive);
    }

    ~Builds() { platform::FileOps::deleteTree (folder); }

    juce::File folder, oldFolder, newParent, archive;
    Build oldBuild, newBuild;
    bool ok = true;
};

/** The old build installed in a program folder it shares with the user's
    own files (a "~/bin"), as the running Hub sees it. */
struct Install
{
    Install (const juce::File& root, const Builds& builds)
    {
        installFolder = root.getChildFile ("opt/bin");
        folders = SelfUpdateSwap::foldersFor (installFolder);
        temp = platform::KnownFolders::getPrivateTempFolder();
        ok = platform::FileOps::copyDirectory (builds.oldFolder, installFolder).ok
             && builds.archive.copyFileTo (temp.getChildFile (SelfUpdate::archiveName));

        userFiles = { { "notes.txt", "the user's notes" },
                      { "other-tool", "#!/bin/sh\necho another program\n" },
                      { "scripts/backup.sh", "#!/bin/sh\nrsync -a ~/ /backup/\n" },
                      { ".tool-config", "colour=blue" } };
        for (const auto& [relative, content] : userFiles)
            ok = ok && writeText (installFolder.getChildFile (relative), content);
        // A file of the user's beside the install folder too.
        ok = ok && writeText (folders.parent.getChildFile ("todo.txt"), "beside the program folder");
    }

    juce::File executable() const { return installFolder.getChildFile ("QuorvelleHub"); }

    /** The Hub's files in the install folder: everything but the user's. */
    Build hubFiles() const
    {
        auto build = buildIn (installFolder);
        for (const auto& [relative, content] : userFiles)
            build.erase (relative);
        return build;
    }

    void expectUserFilesIntact() const
    {
        for (const auto& [relative, content] : userFiles)
            EXPECT_EQ (installFolder.getChildFile (relative).loadFileAsString(), content) << relative;
        EXPECT_EQ (folders.parent.getChildFile ("todo.txt").loadFileAsString(), "beside the program folder");
    }

    /** What lies in the install folder's parent, names joined by '|'. */
    juce::String parentEntries() const
    {
        juce::StringArray names;
        for (const auto& f : platform::FileOps::listChildren (folders.parent))
            names.add (f.getFileName());
        return names.joinIntoString ("|");
    }

    juce::File installFolder, temp;
    SelfUpdateSwap::Folders folders;
    std::map<juce::String, juce::String> userFiles;
    bool ok = false;
};

/** Starts the Hub program from the folder, trusting the test key, and
    returns its version as its log states it, once it has started (written
    where it runs from); empty when it did not start. */
juce::String startHubFrom (const juce::File& programFolder, const juce::File& expectedLocation)
{
    const auto data = platform::KnownFolders::getRoamingAppData().getChildFile ("Quorvelle");
    const auto location = data.getChildFile ("hub_location.txt");
    const auto log = data.getChildFile ("Hub/hub.log");
    location.deleteFile();
    log.deleteFile();

    juce::StringPairArray env;
    env.set (platform::CodeSignature::publisherKeyVariable, hubtest::testPublicKeyText());
    hubtest::SpawnedProcess hub (juce::StringArray (programFolder.getChildFile ("QuorvelleHub").getFullPathName()), env);
    if (! hub.started())
        return {};
    const auto started = hubtest::waitUntil ([&] { return location.loadFileAsString() == expectedLocation.getFullPathName()
                                                          && log.loadFileAsString().contains (" starting on "); },
                                             60000);
    const auto exited = hub.waitForExit (0);
    hub.killAndReap (SIGTERM);
    if (! started)
    {
        ADD_FAILURE() << "the Hub " << (exited ? "ended with " + juce::String (*exited) : juce::String ("did not say where it runs"))
                      << "; its log:\n" << log.loadFileAsString();
        return {};
    }

    const auto first = juce::StringArray::fromLines (log.loadFileAsString())[0];
    if (! first.contains ("[hub] Quorvelle Hub "))
        ADD_FAILURE() << "the Hub's log:\n" << log.loadFileAsString();
    return first.fromFirstOccurrenceOf ("[hub] Quorvelle Hub ", false, false).upToFirstOccurrenceOf (" starting on", false, false);
}

juce::String hubLogText()
{
    return platform::KnownFolders::getRoamingAppData().getChildFile ("Quorvelle/Hub/hub.log").loadFileAsString();
}

/** Right after a kill, before anything repairs it: a whole program of one
    of the builds, which can be started, is at the install path. */
void expectStartableProgram (const Install& install, const Builds& builds)
{
    const auto program = install.executable();
    EXPECT_EQ (::access (program.getFullPathName().toRawUTF8(), X_OK), 0) << "no program at " << program.getFullPathName();
    const auto bytes = bytesOf (program);
    EXPECT_TRUE (bytes == builds.oldBuild.at ("QuorvelleHub") || bytes == builds.newBuild.at ("QuorvelleHub"))
        << "the program at the install path is neither build's";
}

/** The install after a start: exactly one of the builds, every program's
    signature valid, the started program reporting that build's version, the
    user's files as they were and nothing of the hand-over left. */
bool expectWholeBuild (const Install& install, const Builds& builds, const juce::String& startedVersion,
                       std::map<juce::String, int>& outcomes)
{
    const auto installed = install.hubFiles();
    const bool isOld = installed == builds.oldBuild, isNew = installed == builds.newBuild;
    EXPECT_TRUE (isOld || isNew) << installed.size() << " Hub files in " << install.installFolder.getFullPathName();

    for (const auto& name : { "QuorvelleHub", "quorvelle-webhelper" })
        EXPECT_EQ (platform::CodeSignature::verifyFile (install.installFolder.getChildFile (name), testKey()),
                   platform::CodeSignature::Status::valid) << name;

    EXPECT_EQ (startedVersion, isNew ? hubtest::nextReleaseVersion() : juce::String (HubVersion::version));
    ++outcomes[isNew ? "new" : isOld ? "old" : "neither"];

    install.expectUserFilesIntact();
    EXPECT_EQ (install.parentEntries(), "bin|todo.txt");
    return isNew;
}

/** Where the hand-over was when it was killed, read from the folders. */
juce::String stateOf (const Install& install)
{
    using platform::FileOps;
    if (! FileOps::existsWithoutFollowing (install.folders.journal))
        return FileOps::existsWithoutFollowing (install.folders.aside) ? "journal removed, folders left" : "nothing under way";
    if (FileOps::existsWithoutFollowing (install.folders.incoming))
        return "copying the new build";
    if (! FileOps::listChildren (install.folders.aside).isEmpty() || install.folders.journal.loadFileAsString().contains ("swapping"))
        return "swapping files";
    return "staged, not swapped";
}
} // namespace

//==============================================================================
// Child role: the running Hub's part of the hand-over (unpack, check, stage
// beside the install, rename the new files into place); the script's start
// is recorded in a file instead. Every step of the change on disk is
// appended to HUBTEST_STEPS; at step number HUBTEST_KILL_AT_STEP, or at the
// step named HUBTEST_STOP_AT, it stops for ever (after creating
// HUBTEST_MARKER), holding the swap lock; at the step named
// HUBTEST_GO_AT it creates HUBTEST_MARKER and goes on.
TEST (SelfUpdateHandOverChild, DISABLED_InstallUntilKilled)
{
    if (childValue ("HUBTEST_INSTALL").isEmpty())
        GTEST_SKIP() << "runs only as a child";

    const juce::File executable (childValue ("HUBTEST_INSTALL"));
    const juce::File temp (childValue ("HUBTEST_TEMP"));
    const juce::File marker (childValue ("HUBTEST_MARKER"));
    const juce::File started (childValue ("HUBTEST_STARTED"));
    const juce::File steps (childValue ("HUBTEST_STEPS"));
    const auto killAt = childValue ("HUBTEST_KILL_AT_STEP").getIntValue();
    const auto stopAt = childValue ("HUBTEST_STOP_AT");
    const auto goAt = childValue ("HUBTEST_GO_AT");

    std::atomic<int> count { 0 };
    platform::FaultInjection::setStepHook ([&] (const juce::String& step)
    {
        if (! step.startsWith ("self-update: "))
            return;
        platform::FileOps::appendText (steps, step + "\n");
        if (step == goAt)
            marker.create();
        if (++count == killAt || step == stopAt)
        {
            marker.create();
            for (;;)
                juce::Thread::sleep (1000);
        }
    });

    SelfUpdateContext context;
    context.executable = executable;
    context.processId = (int) ::getpid();
    context.tempFolder = temp;
    context.publisherKey = testKey();
    context.startScript = [&] (const juce::File& script, const juce::StringArray& arguments)
    {
        auto all = arguments;
        all.insert (0, script.getFullPathName());
        return platform::FileOps::replaceFileAtomically (started, all.joinIntoString ("\n")).ok;
    };

    std::atomic<bool> cancel { false };
    const auto outcome = SelfUpdate::install (context, temp.getChildFile (SelfUpdate::archiveName), cancel);
    EXPECT_EQ (outcome.result, SelfUpdate::InstallOutcome::Result::scriptStarted) << outcome.reason;
}

TEST (SelfUpdateHandOver, KilledAtEveryStepAndAtRandomTimesAWholeProgramIsAlwaysInPlaceAndTheUsersFilesStay)
{
    Builds builds;
    ASSERT_TRUE (builds.ok);

    const auto seed = juce::Random::getSystemRandom().nextInt64();
    juce::Random random (seed);
    std::map<juce::String, int> killedWhile, outcomes, atStepOutcomes;
    juce::StringArray steps;            // from the first, whole run
    double wholeMicros[2] = { 0, 0 };   // from each go step to the end, in that run
    const char* goSteps[2] = { "self-update: staging recorded", "self-update: swap recorded" };
    constexpr int randomRuns = 36;
    int runs = 0;

    // Run 0 goes through whole; then one kill after each step it made; then
    // kills at random times after the staging or the swap began.
    for (int run = 0; run == 0 || run <= steps.size() + randomRuns; ++run)
    {
        SCOPED_TRACE ("run " + juce::String (run) + ", seed " + juce::String (seed));
        hubtest::ScopedFolderRoot root;
        Install install (root.getRoot(), builds);
        ASSERT_TRUE (install.ok);

        const auto marker = root.getRoot().getChildFile ("stopped");
        const auto stepsFile = root.getRoot().getChildFile ("steps.txt");
        const bool atStep = run >= 1 && run <= steps.size();
        const int go = run % 2;

        juce::StringPairArray values;
        values.set ("HUBTEST_INSTALL", install.executable().getFullPathName());
        values.set ("HUBTEST_TEMP", install.temp.getFullPathName());
        values.set ("HUBTEST_MARKER", marker.getFullPathName());
        values.set ("HUBTEST_STARTED", root.getRoot().getChildFile ("script.txt").getFullPathName());
        values.set ("HUBTEST_STEPS", stepsFile.getFullPathName());
        values.set ("HUBTEST_KILL_AT_STEP", juce::String (atStep ? run : 0));
        values.set ("HUBTEST_GO_AT", run > steps.size() ? goSteps[go] : "");
        hubtest::SpawnedProcess child (hubtest::selfTestArguments ("SelfUpdateHandOverChild.DISABLED_InstallUntilKilled"), values);
        ASSERT_TRUE (child.started());

        bool expectNew = true;
        if (run == 0)
        {
            // Timed from each go step to the hand-over's end.
            std::chrono::steady_clock::time_point goTimes[2], end;
            int seen = 0;
            while (! child.waitForExit (0))
            {
                const auto stepText = stepsFile.loadFileAsString();
                for (; seen < 2 && stepText.contains (goSteps[seen]); ++seen)
                    goTimes[seen] = std::chrono::steady_clock::now();
                if (seen == 2 && stepText.contains ("self-update: handed over"))
                {
                    end = std::chrono::steady_clock::now();
                    ++seen;
                }
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
            ASSERT_EQ (seen, 3);
            ASSERT_EQ (child.waitForExit (0), std::optional<int> (0));
            steps = juce::StringArray::fromLines (stepsFile.loadFileAsString().trimEnd());
            steps.removeString ("self-update: handed over");
            ASSERT_GE (steps.size(), 8);
            for (int i = 0; i < 2; ++i)
                wholeMicros[i] = (double) std::chrono::duration_cast<std::chrono::microseconds> (end - goTimes[i]).count();
        }
        else if (atStep)
        {
            ASSERT_TRUE (hubtest::waitUntil ([&] { return marker.exists(); }, hubtest::childTimeoutMs));
            child.killAndReap (SIGKILL);
            // The program is renamed into place last: from then on the new
            // build is whole there and stays.
            expectNew = steps.indexOf ("self-update: placed QuorvelleHub") < run;
        }
        else
        {
            ASSERT_TRUE (hubtest::waitUntil ([&] { return marker.exists(); }, hubtest::childTimeoutMs, 0));
            const auto delay = (long long) (random.nextDouble() * wholeMicros[go] * 1.1);
            std::this_thread::sleep_for (std::chrono::microseconds (delay));
            child.killAndReap (SIGKILL);
        }
        ++runs;

        const auto state = stateOf (install);
        ++killedWhile[state];
        SCOPED_TRACE (state);

        // Before any repair: a whole program at the install path, the user's files as they were.
        expectStartableProgram (install, builds);
        install.expectUserFilesIntact();

        // The launcher starts it from there; that start completes or undoes the swap.
        const auto version = startHubFrom (install.installFolder, install.executable());
        ASSERT_TRUE (version.isNotEmpty()) << "nothing started from " << install.installFolder.getFullPathName();
        const auto isNew = expectWholeBuild (install, builds, version, outcomes);
        if (run <= steps.size())
        {
            EXPECT_EQ (isNew, expectNew) << (atStep ? steps[run - 1] : juce::String ("whole run"));
            ++atStepOutcomes[isNew ? "new" : "old"];
        }
    }

    std::cout << "[ handover ] " << runs << " runs (seed " << seed << "), " << steps.size() << " steps, from staging "
              << (int) wholeMicros[0] << " us, from the swap " << (int) wholeMicros[1] << " us; killed while:\n";
    for (const auto& [state, count] : killedWhile)
        std::cout << "    " << state << ": " << count << "\n";
    std::cout << "[ handover ] started afterwards: old " << outcomes["old"] << ", new " << outcomes["new"]
              << ", neither " << outcomes["neither"] << std::endl;

    // The verdict is the chosen kills': the random ones only add runs.
    EXPECT_EQ (outcomes["neither"], 0);
    EXPECT_GE (atStepOutcomes["old"], 3);
    EXPECT_GE (atStepOutcomes["new"], 2);
}

//==============================================================================
// What an earlier version's swap could leave (the install folder renamed
// away, the user's files moved aside with it, an empty or unsigned staged
// folder), and the real program started from where a user would find one:
// an empty hidden folder of the update's goes, one holding anything not
// signed stays.
TEST (SelfUpdateHandOver, AnEarlierVersionsLeftoversGetASignedBuildBackAndLoseNoUserFile)
{
    Builds builds;
    ASSERT_TRUE (builds.ok);
    const auto newFolder = builds.newParent.getChildFile ("Quorvelle Hub");

    struct Case
    {
        const char* name;
        std::function<void (const Install&)> leave;
        std::function<juce::File (const Install&)> startFrom;
        bool expectNew;
        std::vector<const char*> logged;
        juce::String parentAfter;   // empty: only the install folder and the user's file
    };

    auto copyTo = [] (const juce::File& from, const juce::File& to) { ASSERT_TRUE (platform::FileOps::copyDirectory (from, to).ok); };
    auto installed = [] (const Install& i) { return i.installFolder; };
    auto moveInstallAside = [] (const Install& i) { ASSERT_TRUE (platform::FileOps::renameFile (i.installFolder, i.folders.aside).ok); };

    const std::vector<Case> cases {
        { "between the renames, an empty staged folder",
          [&] (const Install& i)
          {
              moveInstallAside (i);
              ASSERT_TRUE (i.folders.staged.createDirectory());
          },
          [] (const Install& i) { return i.folders.aside; }, false,
          { "put back ", ".bin.quorvelle-staged (left by an update)" }, {} },
        { "between the renames, an unsigned staged build",
          [&] (const Install& i)
          {
              moveInstallAside (i);
              copyTo (newFolder, i.folders.staged);
              i.folders.staged.getChildFile ("QuorvelleHub.sig").deleteFile();
          },
          [] (const Install& i) { return i.folders.aside; }, false,
          { "put back ", "which is not one of Quorvelle Hub's signed files" }, ".bin.quorvelle-staged|bin|todo.txt" },
        { "swapped whole folders, the user's files left aside with the old build",
          [&] (const Install& i)
          {
              moveInstallAside (i);
              copyTo (newFolder, i.installFolder);
          },
          installed, true, { "kept ", "which is not one of Quorvelle Hub's signed files" }, ".bin.quorvelle-old|bin|todo.txt" },
        { "swapped whole folders, a signed old build alone aside",
          [&] (const Install& i)
          {
              for (const auto& [relative, content] : i.userFiles)
                  ASSERT_TRUE (i.installFolder.getChildFile (relative).deleteFile());
              moveInstallAside (i);
              copyTo (newFolder, i.installFolder);
              for (const auto& [relative, content] : i.userFiles)
                  writeText (i.installFolder.getChildFile (relative), content);
          },
          installed, true, { "deleted " }, {} },
    };

    std::map<juce::String, int> outcomes;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        hubtest::ScopedFolderRoot root;
        Install install (root.getRoot(), builds);
        ASSERT_TRUE (install.ok);
        c.leave (install);
        const auto userFilesSomewhere = [&]
        {
            for (const auto& [relative, content] : install.userFiles)
                if (install.installFolder.getChildFile (relative).loadFileAsString() != content
                    && install.folders.aside.getChildFile (relative).loadFileAsString() != content)
                    return false;
            return true;
        };
        ASSERT_TRUE (userFilesSomewhere());

        const auto version = startHubFrom (c.startFrom (install), install.executable());
        ASSERT_TRUE (version.isNotEmpty());
        const auto installedFiles = install.hubFiles();
        EXPECT_TRUE (installedFiles == (c.expectNew ? builds.newBuild : builds.oldBuild));
        EXPECT_EQ (version, c.expectNew ? hubtest::nextReleaseVersion() : juce::String (HubVersion::version));
        EXPECT_EQ (platform::CodeSignature::verifyFile (install.executable(), testKey()), platform::CodeSignature::Status::valid);

        // Every file of the user's is still there, where the earlier swap put it.
        EXPECT_TRUE (userFilesSomewhere());
        EXPECT_EQ (install.parentEntries(), c.parentAfter.isEmpty() ? juce::String ("bin|todo.txt") : c.parentAfter);

        const auto log = hubLogText();
        for (const auto* line : c.logged)
            EXPECT_TRUE (log.contains (line)) << line << "\n" << log;
    }
}

//==============================================================================
// The swap journal lost or damaged after the previous build's web-view
// helper got its twin beside the install, but not yet its signature's twin:
// the real Hub's next start tells that twin by the helper's signature in the
// install folder, keeps the previous build it runs from, removes every
// hidden folder and calls none of the Hub's own files someone else's; the
// next update goes through.
TEST (SelfUpdateHandOver, AJournalLostAfterTheHelpersTwinWasKeptLeavesNothingThatBlocksTheNextUpdate)
{
    Builds builds;
    ASSERT_TRUE (builds.ok);

    for (const bool damaged : { false, true })
    {
        SCOPED_TRACE (damaged ? "journal damaged" : "journal deleted");
        hubtest::ScopedFolderRoot root;
        Install install (root.getRoot(), builds);
        ASSERT_TRUE (install.ok);

        const auto marker = root.getRoot().getChildFile ("stopped");
        juce::StringPairArray values;
        values.set ("HUBTEST_INSTALL", install.executable().getFullPathName());
        values.set ("HUBTEST_TEMP", install.temp.getFullPathName());
        values.set ("HUBTEST_MARKER", marker.getFullPathName());
        values.set ("HUBTEST_STARTED", root.getRoot().getChildFile ("script.txt").getFullPathName());
        values.set ("HUBTEST_STEPS", root.getRoot().getChildFile ("steps.txt").getFullPathName());
        values.set ("HUBTEST_STOP_AT", "self-update: kept quorvelle-webhelper");
        hubtest::SpawnedProcess child (hubtest::selfTestArguments ("SelfUpdateHandOverChild.DISABLED_InstallUntilKilled"), values);
        ASSERT_TRUE (child.started());
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return marker.exists(); }));
        child.killAndReap (SIGKILL);

        // The helper's twin is kept without its signature's twin.
        ASSERT_TRUE (install.folders.aside.getChildFile ("quorvelle-webhelper").existsAsFile());
        ASSERT_FALSE (install.folders.aside.getChildFile ("quorvelle-webhelper.sig").exists());
        if (damaged)
            ASSERT_TRUE (writeText (install.folders.journal, "{\"format\": 2, \"phase\": \"stag"));
        else
            ASSERT_TRUE (install.folders.journal.deleteFile());

        const auto version = startHubFrom (install.installFolder, install.executable());
        ASSERT_TRUE (version.isNotEmpty());
        EXPECT_TRUE (install.hubFiles() == builds.oldBuild);
        EXPECT_EQ (version, juce::String (HubVersion::version));
        install.expectUserFilesIntact();
        EXPECT_EQ (install.parentEntries(), damaged ? ".bin.quorvelle-swap.json.bad|bin|todo.txt" : "bin|todo.txt");
        const auto log = hubLogText();
        EXPECT_TRUE (log.contains ("leftovers of an update were removed")) << log;
        EXPECT_FALSE (log.contains ("[update] kept ")) << log;
        EXPECT_FALSE (log.contains ("not one of Quorvelle Hub's signed files")) << log;

        SelfUpdateContext context;
        context.executable = install.executable();
        context.processId = 4321;
        context.tempFolder = install.temp;
        context.publisherKey = testKey();
        context.startScript = [] (const juce::File&, const juce::StringArray&) { return true; };
        ASSERT_TRUE (builds.archive.copyFileTo (install.temp.getChildFile (SelfUpdate::archiveName)));
        std::atomic<bool> cancel { false };
        const auto next = SelfUpdate::install (context, install.temp.getChildFile (SelfUpdate::archiveName), cancel);
        EXPECT_EQ (next.result, SelfUpdate::InstallOutcome::Result::scriptStarted) << next.reason;
        EXPECT_TRUE (install.hubFiles() == builds.newBuild);
    }
}

//==============================================================================
// A second start while the update runs, from a Hub whose temporary folder is
// another one: the swap lock lives beside the install folder, so the start
// sees it and leaves the update's folders alone; once the update is gone
// (killed), the next start settles them.
TEST (SelfUpdateHandOver, ASecondStartWithAnotherTemporaryFolderLeavesARunningUpdateAlone)
{
    Builds builds;
    ASSERT_TRUE (builds.ok);
    hubtest::ScopedFolderRoot root;
    Install install (root.getRoot(), builds);
    ASSERT_TRUE (install.ok);

    const auto updateTemp = root.getRoot().getChildFile ("the update's temp");
    ASSERT_TRUE (updateTemp.createDirectory());
    ASSERT_NE (updateTemp, install.temp);
    ASSERT_TRUE (builds.archive.copyFileTo (updateTemp.getChildFile (SelfUpdate::archiveName)));

    const auto marker = root.getRoot().getChildFile ("stopped");
    juce::StringPairArray values;
    values.set ("HUBTEST_INSTALL", install.executable().getFullPathName());
    values.set ("HUBTEST_TEMP", updateTemp.getFullPathName());
    values.set ("HUBTEST_MARKER", marker.getFullPathName());
    values.set ("HUBTEST_STARTED", root.getRoot().getChildFile ("script.txt").getFullPathName());
    values.set ("HUBTEST_STEPS", root.getRoot().getChildFile ("steps.txt").getFullPathName());
    values.set ("HUBTEST_STOP_AT", "self-update: placed quorvelle-webhelper");
    hubtest::SpawnedProcess child (hubtest::selfTestArguments ("SelfUpdateHandOverChild.DISABLED_InstallUntilKilled"), values);
    ASSERT_TRUE (child.started());
    ASSERT_TRUE (hubtest::waitUntil ([&] { return marker.exists(); }, hubtest::childTimeoutMs));

    // The update is in the middle of its swap and holds its lock.
    const auto during = buildIn (install.folders.parent);
    ASSERT_TRUE (install.folders.journal.existsAsFile());

    const auto version = startHubFrom (install.installFolder, install.executable());
    EXPECT_EQ (version, juce::String (HubVersion::version));
    EXPECT_TRUE (hubLogText().contains ("an update is being installed; its folders were left alone")) << hubLogText();
    EXPECT_TRUE (buildIn (install.folders.parent) == during) << "the second start changed the update's files";

    // The update is gone: the next start settles what it left.
    child.killAndReap (SIGKILL);
    std::map<juce::String, int> outcomes;
    const auto after = startHubFrom (install.installFolder, install.executable());
    EXPECT_FALSE (expectWholeBuild (install, builds, after, outcomes));
    EXPECT_FALSE (install.folders.journal.exists());
}

//==============================================================================
// What a start cannot leave unsaid reaches the window: a damaged journal is
// kept aside and told in a notice over the Hub's window.
TEST (SelfUpdateHandOver, ADamagedJournalIsToldInTheWindowAtStart)
{
    Builds builds;
    ASSERT_TRUE (builds.ok);
    hubtest::ScopedFolderRoot root;
    Install install (root.getRoot(), builds);
    ASSERT_TRUE (install.ok);
    ASSERT_TRUE (writeText (install.folders.journal, "{\"format\": 2, \"phase\": \"swa"));

    juce::StringPairArray env;
    env.set (platform::CodeSignature::publisherKeyVariable, hubtest::testPublicKeyText());
    hubtest::SpawnedProcess hub (juce::StringArray (install.executable().getFullPathName()), env);
    ASSERT_TRUE (hub.started());
    // The notice is drawn inside the Hub's window: its window is there and
    // the Hub says it put the notice up.
    const auto told = juce::String ("told in the window: \"") + SelfUpdateSwap::noticeTitle + "\"";
    const auto shown = hubtest::waitUntil ([&]
    {
        return hubLogText().contains (told)
               && hubtest::runProgram ({ "xdotool", "search", "--onlyvisible", "--name", "^Quorvelle Hub$" }) == 0;
    }, 60000, 200);
    hub.killAndReap (SIGTERM);

    EXPECT_TRUE (shown) << "no notice titled " << SelfUpdateSwap::noticeTitle << " over a shown window; the Hub's log:\n" << hubLogText();
    EXPECT_TRUE (hubLogText().contains ("kept as .bin.quorvelle-swap.json.bad")) << hubLogText();
    EXPECT_EQ (install.parentEntries(), ".bin.quorvelle-swap.json.bad|bin|todo.txt");
}

//==============================================================================
// A Hub that cannot take its single-instance lock may share its folders with
// a running one: its start settles nothing, a swap a killed update left
// included; the next start that holds the lock settles it.
TEST (SelfUpdateHandOver, AStartWithoutTheSingleInstanceLockLeavesAnInterruptedSwapToOneThatHoldsIt)
{
    Builds builds;
    ASSERT_TRUE (builds.ok);
    hubtest::ScopedFolderRoot root;
    Install install (root.getRoot(), builds);
    ASSERT_TRUE (install.ok);

    // Stopped for good right after the swap was recorded, then killed.
    const auto marker = root.getRoot().getChildFile ("stopped");
    juce::StringPairArray values;
    values.set ("HUBTEST_INSTALL", install.executable().getFullPathName());
    values.set ("HUBTEST_TEMP", install.temp.getFullPathName());
    values.set ("HUBTEST_MARKER", marker.getFullPathName());
    values.set ("HUBTEST_STARTED", root.getRoot().getChildFile ("script.txt").getFullPathName());
    values.set ("HUBTEST_STEPS", root.getRoot().getChildFile ("steps.txt").getFullPathName());
    values.set ("HUBTEST_STOP_AT", "self-update: swap recorded");
    {
        hubtest::SpawnedProcess child (hubtest::selfTestArguments ("SelfUpdateHandOverChild.DISABLED_InstallUntilKilled"), values);
        ASSERT_TRUE (hubtest::waitUntil ([&] { return marker.exists(); }, hubtest::childTimeoutMs));
        child.killAndReap (SIGKILL);
    }
    ASSERT_TRUE (install.folders.journal.existsAsFile());
    const auto journalText = install.folders.journal.loadFileAsString();
    const auto installed = buildIn (install.installFolder);
    const auto parent = install.parentEntries();

    // Neither the per-user lock nor the data folder's can be made: folders
    // stand where their lock files would go.
    const platform::SingleInstanceGuard probe (HubVersion::name, getHubDataFolder().getChildFile ("hub.lock"));
    for (const auto& lock : { probe.getLockFile(), probe.getFolderLockFile() })
        ASSERT_TRUE (lock.createDirectory()) << lock.getFullPathName();

    ASSERT_TRUE (startHubFrom (install.installFolder, install.executable()).isNotEmpty());
    EXPECT_TRUE (hubLogText().contains ("the single-instance lock could not be taken")) << hubLogText();
    EXPECT_EQ (install.folders.journal.loadFileAsString(), journalText);
    EXPECT_TRUE (buildIn (install.installFolder) == installed);
    EXPECT_EQ (install.parentEntries(), parent);

    // A start that holds the lock settles it.
    for (const auto& lock : { probe.getLockFile(), probe.getFolderLockFile() })
        ASSERT_TRUE (lock.deleteRecursively());
    std::map<juce::String, int> outcomes;
    const auto version = startHubFrom (install.installFolder, install.executable());
    ASSERT_TRUE (version.isNotEmpty());
    expectWholeBuild (install, builds, version, outcomes);
    EXPECT_FALSE (install.folders.journal.exists());
}
