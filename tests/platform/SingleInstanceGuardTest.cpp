/*
 * Tests SingleInstanceGuard: the first guard for an application key becomes primary and receives
 * later starts' command lines on the message thread, while later guards hand over. Some cases
 * spawn this same binary to run a DISABLED_ child role, passing the parent's folder root in
 * HUBTEST_ROOT and learning through a ready file that the child holds the guard. Tests that need
 * root fork and drop to another user to check a thread allowance of zero and the rejection of
 * peers of another user. The last test shows that a lock in the data folder, with a socket note
 * beside it, catches a second session whose runtime folder differs.
 */
#include "platform/KnownFolders.h"
#include "platform/SingleInstanceGuard.h"
#include "PlatformTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <cstring>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::SingleInstanceGuard;
using Outcome = SingleInstanceGuard::Outcome;
using namespace platformtest;

namespace
{
// Every guard here shares this key, except the one meant to show that another key does not meet
// it.
const char* const appKey = "Quorvelle Hub";

/** Collects the hand-overs a primary guard receives, and on which thread. */
struct HandOvers
{
    explicit HandOvers (SingleInstanceGuard& guard)
    {
        // The lambda captures this, so the collector must outlive the guard's last hand-over.
        guard.onAnotherInstance = [this] (const juce::String& commandLine)
        {
            received.add (commandLine);
            // Turns false for good once any hand-over arrives off the message thread.
            allOnMessageThread = allOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        };
    }

    juce::StringArray received;
    bool allOnMessageThread = true;
};

// Only the folder root goes to children; each test adds its own HUBTEST_ values.
juce::StringPairArray childValues (const juce::File& root)
{
    juce::StringPairArray values;
    values.set ("HUBTEST_ROOT", root.getFullPathName());
    return values;
}

/** Child roles act inside the parent's folder root. */
bool enterParentRoot()
{
    // Without HUBTEST_ROOT the role was started directly rather than by a parent test, so it
    // skips.
    const auto root = childValue ("HUBTEST_ROOT");
    if (root.isEmpty())
        return false;
    ::setenv (platform::KnownFolders::rootOverrideVariable, root.toRawUTF8(), 1);
    return true;
}
} // namespace

//==============================================================================
// Child roles, started by the tests below.
TEST (SingleInstanceChild, DISABLED_LaterStart)
{
    if (! enterParentRoot())
        GTEST_SKIP() << "runs only as a child";

    SingleInstanceGuard guard (appKey);
    // A primary here would mean the child did not find the parent's guard.
    EXPECT_EQ (guard.acquire (childValue ("HUBTEST_COMMAND_LINE")), Outcome::handedOver);
    // Written even after a failed EXPECT; the nonzero exit code still reports that failure to
    // runChildRole.
    markChildRoleDone();
}

TEST (SingleInstanceChild, DISABLED_HoldingInstance)
{
    if (! enterParentRoot())
        GTEST_SKIP() << "runs only as a child";

    // The sessions test passes a folder lock here; the killed-holder test sets none.
    SingleInstanceGuard guard (appKey, juce::File (childValue ("HUBTEST_FOLDER_LOCK")));
    ASSERT_EQ (guard.acquire ("holder"), Outcome::primary);
    // Tells the parent it holds the guard, and which test root to clean
    // up after killing it.
    ASSERT_TRUE (juce::File (childValue ("HUBTEST_READY"))
                     .replaceWithText (hubtest::TestEnvironment::getRoot().getFullPathName()));
    // Sleeping for the hang ceiling keeps the holder primary until the parent's SIGKILL.
    juce::Thread::sleep (hubtest::hangCeilingMs);   // until the parent kills it
}

//==============================================================================
TEST (SingleInstanceGuard, LaterStartHandsItsCommandLineToTheFirst)
{
    hubtest::ScopedFolderRoot root;
    SingleInstanceGuard first (appKey);
    HandOvers handOvers (first);
    ASSERT_EQ (first.acquire ("first"), Outcome::primary);

    // One command line mixing quotes, shell substitution syntax and escaped UTF-8 bytes, then an
    // empty one; both must arrive exactly as given and in order.
    const juce::StringArray commandLines {
        juce::CharPointer_UTF8 ("--open \"Strings \xc3\xbc\" $(touch x) ; `id`"),
        "",
    };
    for (const auto& commandLine : commandLines)
    {
        auto values = childValues (root.getRoot());
        values.set ("HUBTEST_COMMAND_LINE", commandLine);
        // The later start ends by itself once the first one took the hand-over.
        EXPECT_EQ (runChildRole ("SingleInstanceChild.DISABLED_LaterStart", values), 0);
    }

    // Hand-overs arrive through the message loop, so pumping comes first; waiting for at least the
    // expected count lets the equality check report any surplus.
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return handOvers.received.size() >= commandLines.size(); }));
    EXPECT_EQ (handOvers.received, commandLines);
    EXPECT_TRUE (handOvers.allOnMessageThread);
}

TEST (SingleInstanceGuard, KilledHolderFreesTheLock)
{
    hubtest::ScopedFolderRoot root;
    const auto ready = root.getRoot().getChildFile ("holder-ready");
    auto values = childValues (root.getRoot());
    values.set ("HUBTEST_READY", ready.getFullPathName());

    hubtest::SpawnedProcess holder (hubtest::selfTestArguments ("SingleInstanceChild.DISABLED_HoldingInstance"), values);
    ASSERT_TRUE (holder.started());
    // Also stops when the holder exits early, so a crashed holder fails the next assert instead of
    // waiting out pumpUntil.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ready.exists() || holder.waitForExit (0).has_value(); }));
    ASSERT_TRUE (ready.exists()) << "the holder did not become primary";

    {
        // Scoped so this guard ends before the holder is killed.
        SingleInstanceGuard later (appKey);
        EXPECT_EQ (later.acquire ("while the holder runs"), Outcome::handedOver);
    }

    // SIGKILL gives the holder no chance to remove its socket, so a stale socket file stays
    // behind.
    holder.killAndReap (SIGKILL);
    // The ready file names the test root the killed holder could not clean up; removal is limited
    // to folders under test-roots, so another path deletes nothing.
    const juce::File holderRoot (ready.loadFileAsString());
    if (holderRoot.isAChildOf (hubtest::binaryDir().getChildFile ("test-roots")))
    {
        std::error_code ignored;
        std::filesystem::remove_all (holderRoot.getFullPathName().toStdString(), ignored);
    }
    SingleInstanceGuard guard (appKey);
    // The stale socket must still be there, so the next acquire shows it can become primary
    // despite it.
    EXPECT_TRUE (juce::File (guard.getSocketPath()).exists()) << "the dead holder's socket is still there";
    EXPECT_EQ (guard.acquire ("after the holder died"), Outcome::primary);

    // And it really serves: a later start in this process reaches it.
    HandOvers handOvers (guard);
    // A second guard in this process must hand over to the new primary, showing that it listens
    // rather than only holding the lock.
    SingleInstanceGuard later (appKey);
    EXPECT_EQ (later.acquire ("next"), Outcome::handedOver);
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return handOvers.received.size() == 1; }));
    EXPECT_EQ (handOvers.received, juce::StringArray ("next"));
}

TEST (SingleInstanceGuard, SocketPathFitsEvenUnderALongRoot)
{
    hubtest::ScopedFolderRoot root;
    // Eight copies of a 26-byte segment push the root past 200 bytes, well beyond the 108 bytes of
    // sun_path on Linux.
    const auto longRoot = root.getRoot().getChildFile (juce::String::repeatedString ("a-rather-long-folder-name/", 8));
    ASSERT_TRUE (longRoot.createDirectory());
    ScopedEnvironmentVariable moved (platform::KnownFolders::rootOverrideVariable, longRoot.getFullPathName().toRawUTF8());
    // With XDG_RUNTIME_DIR removed, the runtime folder is not there to hold the socket, yet its
    // path must still fit.
    ScopedEnvironmentVariable noRuntime ("XDG_RUNTIME_DIR", nullptr);
    ASSERT_GT (longRoot.getFullPathName().getNumBytesAsUTF8(), 200u);

    SingleInstanceGuard first (appKey);
    HandOvers handOvers (first);
    EXPECT_LT (first.getSocketPath().getNumBytesAsUTF8(), 108u) << first.getSocketPath();
    ASSERT_EQ (first.acquire ("first"), Outcome::primary);

    // The socket's folder is private to this user.
    struct stat st {};
    const auto folder = juce::File (first.getSocketPath()).getParentDirectory();
    ASSERT_EQ (::lstat (folder.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_TRUE (S_ISDIR (st.st_mode));
    // Only permission bits are compared; 0700 means no group or other access.
    EXPECT_EQ (st.st_mode & 0777, (mode_t) 0700);
    EXPECT_EQ (st.st_uid, ::getuid());

    SingleInstanceGuard later (appKey);
    EXPECT_EQ (later.acquire ("later"), Outcome::handedOver);
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return handOvers.received.size() == 1; }));
    EXPECT_EQ (handOvers.received, juce::StringArray ("later"));
}

TEST (SingleInstanceGuard, DifferentFolderRootsDoNotMeet)
{
    hubtest::ScopedFolderRoot rootA;
    SingleInstanceGuard guardA (appKey);
    HandOvers handOversA (guardA);
    ASSERT_EQ (guardA.acquire ("A"), Outcome::primary);

    // Kept after guardB ends so the removal of its socket can be checked.
    juce::String socketB;
    {
        hubtest::ScopedFolderRoot rootB;
        // While rootB lives it replaces A's root, so guardB becomes primary with a socket and lock
        // of its own.
        SingleInstanceGuard guardB (appKey);
        HandOvers handOversB (guardB);
        EXPECT_EQ (guardB.acquire ("B"), Outcome::primary);
        socketB = guardB.getSocketPath();
        EXPECT_NE (socketB, guardA.getSocketPath());
        EXPECT_NE (guardB.getLockFile(), guardA.getLockFile());

        SingleInstanceGuard laterA ("Another App");
        // Still under rootB, a guard for another key is primary beside guardB.
        EXPECT_EQ (laterA.acquire ("other key"), Outcome::primary) << "another application key is another guard";

        hubtest::pumpFor (50);
        // 50 ms of pumping gives any stray delivery time to arrive before checking that none
        // reached B.
        EXPECT_TRUE (handOversB.received.isEmpty());
    }

    // Once rootB's scope has ended, a new guard for appKey must reach guardA again.
    SingleInstanceGuard laterA (appKey);
    EXPECT_EQ (laterA.acquire ("to A"), Outcome::handedOver);
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return handOversA.received.size() == 1; }));
    EXPECT_EQ (handOversA.received, juce::StringArray ("to A"));
    EXPECT_FALSE (juce::File (socketB).exists()) << "a guard that ends removes its socket";
}

TEST (SingleInstanceGuard, ListenerThatCannotStartIsAFailureNotACrash)
{
    // Acted out in a child of an unprivileged user allowed no further
    // processes or threads: only root can arrange that.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to take a user's thread allowance away";

    // The unprivileged uid both root-only tests act as.
    constexpr uid_t user = 65534;
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the created folder's path.
    char pattern[] = "/var/tmp/hubtest-run-XXXXXX";
    ASSERT_NE (::mkdtemp (pattern), nullptr);
    const juce::File runtime (pattern);
    // Owned by the user, so the child can create its socket there after dropping to that user.
    ASSERT_EQ (::chown (pattern, user, user), 0);

    int pipeFds[2];
    ASSERT_EQ (::pipe (pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    // In the child: a 30 s alarm ends it by signal if it hangs, and the parent's WIFEXITED check
    // reports that.
    if (child == 0)
    {
        ::close (pipeFds[0]);
        ::alarm (30);
        ::setenv ("XDG_RUNTIME_DIR", pattern, 1);
        // For a non-root user an RLIMIT_NPROC of zero forbids new processes and threads, so the
        // guard cannot start its listener. setgid comes before setuid because a process that has
        // dropped its uid can no longer change its group.
        const rlimit none { 0, 0 };
        if (::setgid (user) != 0 || ::setuid (user) != 0 || ::setrlimit (RLIMIT_NPROC, &none) != 0)
            ::_exit (10);

        // A throw exits with 11; otherwise the child writes the outcome and exits with 0.
        try
        {
            SingleInstanceGuard guard (appKey);
            // The outcome travels as one digit, '0' plus the enumerator's value; the parent
            // compares it with Outcome::failed the same way.
            const char outcome = (char) ('0' + (int) guard.acquire ("later"));
            [[maybe_unused]] auto written = ::write (pipeFds[1], &outcome, 1);
        }
        catch (...)
        {
            ::_exit (11);  // thrown at the caller: the application would end here
        }
        ::_exit (0);
    }

    ::close (pipeFds[1]);
    // The parent closed its write end, so read returns 0 when the child exits without writing, and
    // the check on got catches that.
    char outcome = 0;
    const auto got = ::read (pipeFds[0], &outcome, 1);
    ::close (pipeFds[0]);
    int status = 0;
    ::waitpid (child, &status, 0);
    // Removed before the assertions, so a failing assert leaves no folder behind.
    runtime.deleteRecursively();

    ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
    ASSERT_EQ (WEXITSTATUS (status), 0);
    ASSERT_EQ (got, 1);
    EXPECT_EQ (outcome, (char) ('0' + (int) Outcome::failed));
}

TEST (SingleInstanceGuard, PeersOfAnotherUserAreNotHeard)
{
    // Root opens the socket to everyone, so only the peer check stands
    // between another user and the running Hub.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";

    constexpr uid_t user = 65534;
    hubtest::ScopedFolderRoot root;
    char pattern[] = "/var/tmp/hubtest-run-XXXXXX";
    ASSERT_NE (::mkdtemp (pattern), nullptr);
    const juce::File runtime (pattern);
    ScopedEnvironmentVariable runtimeVariable ("XDG_RUNTIME_DIR", pattern);
    // 0711 lets the other user pass through to the socket without listing the folder.
    ASSERT_EQ (::chmod (pattern, 0711), 0);

    auto first = std::make_unique<SingleInstanceGuard> (appKey);
    HandOvers handOvers (*first);
    ASSERT_EQ (first->acquire ("first"), Outcome::primary);
    const auto socketPath = first->getSocketPath().toStdString();
    ASSERT_TRUE (first->getSocketPath().startsWith (runtime.getFullPathName()));
    // With the socket open to all, connect succeeds, and only the guard's peer check can turn the
    // other user away.
    ASSERT_EQ (::chmod (socketPath.c_str(), 0777), 0);

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        ::alarm (30);
        if (::setgid (user) != 0 || ::setuid (user) != 0)
            ::_exit (10);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // Copies at most sizeof minus one bytes into the zeroed address, so sun_path stays
        // terminated.
        std::strncpy (address.sun_path, socketPath.c_str(), sizeof (address.sun_path) - 1);
        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
            ::_exit (11);
        // The holder may hang up before this is sent: refused either way.
        const char message[] = "--intruder";
        // A short or failed send means the holder already hung up, which counts as refused.
        if (::send (fd, message, sizeof (message) - 1, MSG_NOSIGNAL) != (ssize_t) sizeof (message) - 1)
            ::_exit (0);
        ::shutdown (fd, SHUT_WR);
        char ack = 0;
        pollfd p { fd, POLLIN, 0 };
        // Any byte back within 10 s means the holder answered the intruder, so the child exits
        // with 13; silence or a hang-up exits with 0.
        const bool answered = ::poll (&p, 1, 10000) > 0 && ::recv (fd, &ack, 1, 0) == 1;
        ::_exit (answered ? 13 : 0);
    }

    int status = 0;
    ::waitpid (child, &status, 0);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "child status " << status;

    // A start of the same user, served after the other user's attempt, is heard alone.
    SingleInstanceGuard later (appKey);
    // The intruder's message must not be among the hand-overs: only this one may arrive.
    EXPECT_EQ (later.acquire ("--legit"), Outcome::handedOver);
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return handOvers.received.size() >= 1; }));
    EXPECT_EQ (handOvers.received, juce::StringArray { "--legit" });

    first.reset();  // removes its socket, which a recursive delete would pass over
    runtime.deleteRecursively();
}

//==============================================================================
// Two sessions of one user on the same folders: their runtime folders differ
// (or one has none), so only the lock in the data folder can meet.
TEST (SingleInstanceGuard, ASecondSessionOnTheSameFoldersHandsOverOrIsToldAHubRuns)
{
    hubtest::ScopedFolderRoot root;
    // The holder and the later guards are given this path as their folder lock.
    const auto folderLock = root.getRoot().getChildFile ("Home/AppData/Roaming/Quorvelle/Hub/hub.lock");
    // Short paths, so each runtime folder really holds its socket.
    const auto runtimes = juce::File ("/tmp").getChildFile ("qh-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    const auto runtimeA = runtimes.getChildFile ("a");
    const auto runtimeB = runtimes.getChildFile ("b");
    ASSERT_TRUE (runtimeA.createDirectory() && runtimeB.createDirectory());
    // The destructor removes both runtime folders even when an assert returns early.
    struct Cleanup { juce::File folder; ~Cleanup() { folder.deleteRecursively(); } } cleanup { runtimes };

    const auto ready = root.getRoot().getChildFile ("holder-ready");
    auto values = childValues (root.getRoot());
    values.set ("HUBTEST_READY", ready.getFullPathName());
    values.set ("HUBTEST_FOLDER_LOCK", folderLock.getFullPathName());
    // The holder uses runtimeA; every case gives the later start another runtime folder or none,
    // so their sockets never meet.
    values.set ("XDG_RUNTIME_DIR", runtimeA.getFullPathName());
    hubtest::SpawnedProcess holder (hubtest::selfTestArguments ("SingleInstanceChild.DISABLED_HoldingInstance"), values);
    ASSERT_TRUE (holder.started());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ready.exists() || holder.waitForExit (0).has_value(); }));
    ASSERT_TRUE (ready.exists()) << "the holder did not become primary";

    struct Case
    {
        const char* name;
        const char* runtime;   // nullptr: no runtime folder
        bool garbleNote;
        Outcome expected;
    };
    const auto runtimeBPath = runtimeB.getFullPathName();
    // The third case points the note beside the lock at a socket that is not there, so the later
    // start finds the lock held but cannot reach the holder and reports alreadyRunning.
    for (const auto& c : { Case { "another runtime folder", runtimeBPath.toRawUTF8(), false, Outcome::handedOver },
                           Case { "no runtime folder", nullptr, false, Outcome::handedOver },
                           Case { "the holder cannot be reached", runtimeBPath.toRawUTF8(), true, Outcome::alreadyRunning } })
    {
        SCOPED_TRACE (c.name);
        ScopedEnvironmentVariable runtime ("XDG_RUNTIME_DIR", c.runtime);
        const auto note = folderLock.getSiblingFile ("hub.lock.socket");
        // Saved, so the note can be restored after the garbled case for the later cases and the
        // final check.
        const auto noted = note.loadFileAsString();
        if (c.garbleNote)
            ASSERT_TRUE (note.replaceWithText ("/nonexistent/socket"));

        // The runtime guard alone would let this start run beside the holder.
        {
            SingleInstanceGuard runtimeOnly (appKey);
            // Being primary here shows that the runtime guard alone misses the holder of the other
            // session.
            EXPECT_EQ (runtimeOnly.acquire ("runtime lock only"), Outcome::primary);
        }

        // With the folder lock, the same start meets the holder through the data folder.
        SingleInstanceGuard later (appKey, folderLock);
        EXPECT_EQ (later.acquire ("second session"), c.expected);
        if (c.garbleNote)
            ASSERT_TRUE (note.replaceWithText (noted));
    }

    // Once the holder is gone, the data folder's lock is free again.
    holder.killAndReap (SIGKILL);
    const juce::File holderRoot (ready.loadFileAsString());
    if (holderRoot.isAChildOf (hubtest::binaryDir().getChildFile ("test-roots")))
    {
        std::error_code ignored;
        std::filesystem::remove_all (holderRoot.getFullPathName().toStdString(), ignored);
    }
    // After the holder dies, a guard with the folder lock becomes primary again.
    ScopedEnvironmentVariable runtime ("XDG_RUNTIME_DIR", runtimeBPath);
    SingleInstanceGuard next (appKey, folderLock);
    EXPECT_EQ (next.acquire ("after the holder died"), Outcome::primary);
}
