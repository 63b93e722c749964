// Library moves killed at every step they take (a child process kills itself
// at a chosen step), and starts that settle them killed at every step of
// their own: afterwards the library is whole in one place, the settings and
// the record point there, the user's files stay, and nothing is called
// unreadable.

#include "LibraryMoveSupport.h"

#include "downloads/LibraryMoveJob.h"
#include "support/SpawnedProcess.h"

#include <csignal>
#include <cstdlib>

using namespace librarymovetest;

namespace
{
juce::String childValue (const char* name)
{
    const auto* v = std::getenv (name);
    return v != nullptr ? juce::String::fromUTF8 (v) : juce::String();
}

/** Kills this process at the n-th step (counted over every step name),
    writing each step's name to the file as it passes. */
void killAtStep (int killAt, const juce::File& stepList)
{
    auto count = std::make_shared<std::atomic<int>> (0);
    platform::FaultInjection::setStepHook ([count, killAt, stepList] (const juce::String& step)
    {
        if (! step.startsWith ("library move: "))
            return;
        stepList.appendText (step + "\n");
        if (++*count == killAt)
            ::kill (::getpid(), SIGKILL);
    });
}

void writeText (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (text));
}

/** The user's own files in and beside the library (and in the new place
    when the user made it). */
void placeUsersFiles (const juce::File& oldRoot, const juce::File& newRoot, bool newRootMade)
{
    writeText (oldRoot.getChildFile ("SamplerInstruments/My Kits/MyKit.spc"), "the user's kit");
    writeText (oldRoot.getChildFile ("My notes.txt"), "the user's notes");
    if (newRootMade)
        writeText (newRoot.getChildFile ("readme.txt"), "the user's readme");
}

juce::String usersFilesOutside (const juce::File& root)
{
    juce::String all;
    for (const auto& f : FileOps::listChildren (root))
        if (f.existsAsFile())
            all << f.getFileName() << "=" << f.loadFileAsString() << ";";
    return all;
}
} // namespace

//==============================================================================
// Child role: "move" moves the library to HUBTEST_TARGET and waits until the
// old copy is settled; "start" only starts (settling what a killed move
// left). Either kills itself at step HUBTEST_KILL_AT (0: never).
TEST (LibraryMoveKillChild, DISABLED_MoveOrStart)
{
    if (childValue ("HUBTEST_ROLE").isEmpty())
        GTEST_SKIP() << "runs only as a child";
    ::setenv (platform::KnownFolders::rootOverrideVariable, childValue ("HUBTEST_ROOT").toRawUTF8(), 1);
    if (childValue ("HUBTEST_RENAME_FAILS_FROM").isNotEmpty())
        platform::FaultInjection::setRenameFailsFrom (juce::File (childValue ("HUBTEST_RENAME_FAILS_FROM")));
    killAtStep (childValue ("HUBTEST_KILL_AT").getIntValue(), juce::File (childValue ("HUBTEST_STEPS")));

    DownloadManager manager (DownloadManager::TokenSource {});
    if (childValue ("HUBTEST_ROLE") == "move")
    {
        MoveReports reports;
        ASSERT_EQ (manager.startLibraryMove (juce::File (childValue ("HUBTEST_TARGET")), reports.progressCallback(),
                                             reports.completionCallback()), "");
        ASSERT_TRUE (reports.waitForCompletion());
        ASSERT_EQ (reports.completions, std::vector<juce::String> { "" });
        ASSERT_TRUE (hubtest::pumpUntil ([] { return ! LibraryMoveJournal::getFile().exists(); }));
    }
}

namespace
{
/** One library, moved and killed in many fresh roots. */
class KilledMoves
{
public:
    /** newRootMissing: the move makes its new place, two folders deep. */
    KilledMoves (bool acrossFileSystems, bool manifest, bool newRootMissing = false)
        : across (acrossFileSystems), withManifest (manifest), newRootMade (! newRootMissing) {}

    bool usable() const { return ! across || other.isUsable(); }

    struct Scene
    {
        juce::File root, oldRoot, newRoot, madeFrom;
        Snapshot library;
        juce::String usersAtOld, usersAtNew;
    };

    Scene makeScene()
    {
        Scene scene;
        scene.root = base.getRoot().getChildFile ("run-" + juce::String (++runs));
        hubtest::ScopedEnvironmentVariable rootVariable (platform::KnownFolders::rootOverrideVariable, scene.root.getFullPathName());
        scene.oldRoot = scene.root.getChildFile ("Old Library");
        scene.newRoot = across ? other.folder.getChildFile ("New " + juce::String (runs)) : scene.root.getChildFile ("New Library");
        if (! newRootMade)
        {
            scene.madeFrom = scene.newRoot.getSiblingFile ("Made " + juce::String (runs));
            scene.newRoot = scene.madeFrom.getChildFile ("New Library");
        }
        makeLibrary (scene.oldRoot, 256 * 1024);
        placeUsersFiles (scene.oldRoot, scene.newRoot, newRootMade);
        recordLibrary (scene.oldRoot);
        if (withManifest)
            writeLibraryManifest (scene.oldRoot);
        {
            DownloadManager manager (DownloadManager::TokenSource {});
            EXPECT_TRUE (manager.setLibraryFolder (scene.oldRoot));
        }
        scene.library = snapshotOf (scene.oldRoot);
        scene.usersAtOld = usersFilesOutside (scene.oldRoot);
        scene.usersAtNew = usersFilesOutside (scene.newRoot);
        return scene;
    }

    /** Runs a child in the scene; returns its exit code. */
    int runChild (const Scene& scene, const char* role, int killAt, const juce::File& stepList)
    {
        juce::StringPairArray values;
        values.set ("HUBTEST_ROLE", role);
        values.set ("HUBTEST_ROOT", scene.root.getFullPathName());
        values.set ("HUBTEST_TARGET", scene.newRoot.getFullPathName());
        values.set ("HUBTEST_KILL_AT", juce::String (killAt));
        values.set ("HUBTEST_STEPS", stepList.getFullPathName());
        // Same disk: "SamplerInstruments" is renamed, "Sibelius" copied.
        if (! across)
            values.set ("HUBTEST_RENAME_FAILS_FROM", scene.oldRoot.getChildFile ("Sibelius").getFullPathName());
        hubtest::SpawnedProcess child (hubtest::selfTestArguments ("LibraryMoveKillChild.DISABLED_MoveOrStart"), values);
        EXPECT_TRUE (child.started());
        return child.waitForExit (hubtest::childTimeoutMs).value_or (-1);
    }

    /** Two starts of the scene at once, each settling what a killed move
        left; both must end by themselves. */
    void runTwoStarts (const Scene& scene)
    {
        std::vector<std::unique_ptr<hubtest::SpawnedProcess>> starts;
        for (int i = 0; i < 2; ++i)
        {
            juce::StringPairArray values;
            values.set ("HUBTEST_ROLE", "start");
            values.set ("HUBTEST_ROOT", scene.root.getFullPathName());
            values.set ("HUBTEST_KILL_AT", "0");
            values.set ("HUBTEST_STEPS", scene.root.getChildFile ("start-steps-" + juce::String (i) + ".txt").getFullPathName());
            starts.push_back (std::make_unique<hubtest::SpawnedProcess> (
                hubtest::selfTestArguments ("LibraryMoveKillChild.DISABLED_MoveOrStart"), values));
            EXPECT_TRUE (starts.back()->started());
        }
        for (auto& start : starts)
            EXPECT_EQ (start->waitForExit (hubtest::childTimeoutMs), std::optional<int> (0));
    }

    /** The start after the kills: one place holds the library, everything
        points there, the user's files stay, nothing is left to do. */
    void expectSettled (const Scene& scene, const juce::String& what)
    {
        SCOPED_TRACE (what);
        hubtest::ScopedEnvironmentVariable rootVariable (platform::KnownFolders::rootOverrideVariable, scene.root.getFullPathName());
        DownloadManager restarted (DownloadManager::TokenSource {});
        restarted.waitForStartupRecovery();
        const auto notices = restarted.takeStartupNotices();

        const bool movedOn = restarted.getLibraryFolder() == scene.newRoot;
        const auto& wholeAt = movedOn ? scene.newRoot : scene.oldRoot;
        const auto& other = movedOn ? scene.oldRoot : scene.newRoot;
        (movedOn ? atNew : atOld)++;
        EXPECT_EQ (restarted.getLibraryFolder(), movedOn ? scene.newRoot : scene.oldRoot);
        EXPECT_EQ (snapshotOf (wholeAt), scene.library);
        const auto keptAside = LibraryMoveJournal::getFile().getSiblingFile ("library_move.json.bad");
        if (keptAside.exists())
        {
            // Only a library placed before manifests were kept, killed once
            // the record named the new place: nothing the Hub keeps names the
            // old one, so what is left there stays, and is said.
            EXPECT_FALSE (withManifest);
            EXPECT_TRUE (movedOn);
            EXPECT_TRUE (notices.joinIntoString ("\n").contains ("stays there")) << notices.joinIntoString ("\n");
            ++oldCopiesLeft;
            keptAside.deleteFile();
        }
        else
        {
            EXPECT_TRUE (holdsNoLibrary (other)) << other.getFullPathName();
        }
        EXPECT_EQ (storedLibraryFolder(), wholeAt.getFullPathName());
        EXPECT_EQ (recordedFiles ("006")[0], wholeAt.getChildFile ("SamplerInstruments").getFullPathName());
        if (movedOn)
            EXPECT_EQ (samplePlayerInstrumentFolder(), wholeAt.getChildFile ("SamplerInstruments").getFullPathName());
        else
            EXPECT_NE (samplePlayerInstrumentFolder(), other.getChildFile ("SamplerInstruments").getFullPathName());
        if (! newRootMade)
            EXPECT_EQ (scene.madeFrom.exists(), movedOn) << "the folders the move made go with its undo";
        EXPECT_EQ (usersFilesOutside (scene.oldRoot), scene.usersAtOld);
        EXPECT_EQ (usersFilesOutside (scene.newRoot), scene.usersAtNew);
        EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
        EXPECT_FALSE (notices.joinIntoString ("\n").contains ("could not be read")) << notices.joinIntoString ("\n");
        if (withManifest)
        {
            const auto manifest = libraryManifest();
            EXPECT_NE (manifest.findRoot ("library", wholeAt), nullptr) << "the manifest names where the library is";
            EXPECT_EQ (manifest.movedFrom, juce::File()) << "the old copy is settled";
        }

        // A further start has nothing left to do or say.
        DownloadManager again (DownloadManager::TokenSource {});
        again.waitForStartupRecovery();
        EXPECT_EQ (again.takeStartupNotices(), juce::StringArray());
        EXPECT_EQ (snapshotOf (wholeAt), scene.library);
    }

    /** The steps a whole move takes (a child run to its end). */
    juce::StringArray stepsOfAWholeMove()
    {
        const auto scene = makeScene();
        const auto list = scene.root.getChildFile ("steps.txt");
        EXPECT_EQ (runChild (scene, "move", 0, list), 0);
        expectSettled (scene, "a move that ran to its end");
        return juce::StringArray::fromLines (list.loadFileAsString().trimEnd());
    }

    const bool across, withManifest, newRootMade;
    hubtest::ScopedFolderRoot base;
    OtherFileSystemFolder other;
    int runs = 0, atOld = 0, atNew = 0, oldCopiesLeft = 0;
};
} // namespace

TEST (LibraryMoveKillTest, aMoveKilledAtEachOfItsStepsIsSettledByTheNextStart)
{
    struct Case { bool across, manifest, newRootMissing = false; };
    for (const auto& c : { Case { false, true }, Case { true, true }, Case { false, false }, Case { true, false },
                           Case { false, true, true }, Case { true, true, true } })
    {
        SCOPED_TRACE (juce::String (c.across ? "to another file system" : "on one file system, one folder copied")
                      + (c.manifest ? ", with a manifest" : ", placed before manifests")
                      + (c.newRootMissing ? ", into folders the move makes" : ""));
        KilledMoves moves (c.across, c.manifest, c.newRootMissing);
        if (! moves.usable())
            GTEST_SKIP() << "no second file system at /dev/shm";

        const auto steps = moves.stepsOfAWholeMove();
        EXPECT_TRUE (steps.contains ("library move: committed")) << steps.joinIntoString ("\n");
        EXPECT_TRUE (steps.contains ("library move: journal removed")) << steps.joinIntoString ("\n");

        for (int killAt = 1; killAt <= steps.size() && ! ::testing::Test::HasFailure(); ++killAt)
        {
            const auto scene = moves.makeScene();
            EXPECT_EQ (moves.runChild (scene, "move", killAt, scene.root.getChildFile ("steps.txt")), 128 + SIGKILL);
            moves.expectSettled (scene, "killed at " + steps[killAt - 1]);
        }
        std::cout << "[ kills    ] " << steps.size() << " steps: library at the old place " << moves.atOld
                  << ", at the new place " << moves.atNew << " (an old copy left and said " << moves.oldCopiesLeft << ")" << std::endl;
        EXPECT_GT (moves.atNew, 1);
        EXPECT_GT (moves.atOld, 0);
        if (c.manifest)
            EXPECT_EQ (moves.oldCopiesLeft, 0) << "the manifest names the old place until it is settled";
    }
}

TEST (LibraryMoveKillTest, aStartSettlingACommittedMoveKilledAtEachOfItsStepsIsSettledByTheNextStart)
{
    KilledMoves moves (true, true);
    if (! moves.usable())
        GTEST_SKIP() << "no second file system at /dev/shm";
    const auto moveSteps = moves.stepsOfAWholeMove();
    const auto committedAt = moveSteps.indexOf ("library move: committed") + 1;
    ASSERT_GT (committedAt, 0);

    // The steps of a start that settles a move killed right after its commit.
    juce::StringArray startSteps;
    {
        const auto scene = moves.makeScene();
        ASSERT_EQ (moves.runChild (scene, "move", committedAt, scene.root.getChildFile ("move-steps.txt")), 128 + SIGKILL);
        const auto list = scene.root.getChildFile ("start-steps.txt");
        ASSERT_EQ (moves.runChild (scene, "start", 0, list), 0);
        startSteps = juce::StringArray::fromLines (list.loadFileAsString().trimEnd());
        moves.expectSettled (scene, "a start that ran to its end");
    }
    EXPECT_TRUE (startSteps.contains ("library move: settings saved")) << startSteps.joinIntoString ("\n");

    for (int killAt = 1; killAt <= startSteps.size() && ! ::testing::Test::HasFailure(); ++killAt)
    {
        const auto scene = moves.makeScene();
        EXPECT_EQ (moves.runChild (scene, "move", committedAt, scene.root.getChildFile ("move-steps.txt")), 128 + SIGKILL);
        EXPECT_EQ (moves.runChild (scene, "start", killAt, scene.root.getChildFile ("start-steps.txt")), 128 + SIGKILL);
        moves.expectSettled (scene, "start killed at " + startSteps[killAt - 1]);
    }
    EXPECT_EQ (moves.atOld, 0) << "committed: the library is in the new place";
}

// Two starts at once after a move killed at each of its steps: one settles
// the move's journal while the other waits for its lock, then finds it done.
TEST (LibraryMoveKillTest, twoStartsAtOnceSettleAMoveKilledAtEachOfItsStepsOnce)
{
    for (const bool newRootMissing : { false, true })
    {
        SCOPED_TRACE (newRootMissing ? "into folders the move makes" : "into a folder of the user's");
        KilledMoves moves (true, true, newRootMissing);
        if (! moves.usable())
            GTEST_SKIP() << "no second file system at /dev/shm";

        const auto steps = moves.stepsOfAWholeMove();
        for (int killAt = 1; killAt <= steps.size() && ! ::testing::Test::HasFailure(); ++killAt)
        {
            const auto scene = moves.makeScene();
            EXPECT_EQ (moves.runChild (scene, "move", killAt, scene.root.getChildFile ("steps.txt")), 128 + SIGKILL);
            moves.runTwoStarts (scene);
            moves.expectSettled (scene, "killed at " + steps[killAt - 1] + ", then two starts at once");
        }
        EXPECT_GT (moves.atNew, 1);
        EXPECT_GT (moves.atOld, 0);
    }
}
