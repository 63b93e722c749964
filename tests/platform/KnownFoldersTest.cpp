/*
 * Checks where KnownFolders puts each folder. The first test shows that a ScopedFolderRoot becomes
 * the override root, and then every getter resolves below it. Without an override, the getters use
 * the XDG variables and user-dirs.dirs under a scoped HOME, and relative or non-UTF-8 values fall
 * back to defaults. The remaining tests check the private temporary folder with lstat: it must be
 * a real directory of mode 0700 owned by the caller, and it must be narrowed, never followed, when
 * found open or replaced by a link. The last test runs as root and forks a child with a lower uid,
 * so that the shared fallback name under /var/tmp is exercised.
 */
#include "platform/KnownFolders.h"
#include "PlatformTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::KnownFolders;
using namespace platformtest;

namespace
{
// One row of the override table: a label printed when the row fails, the getter under test, and
// the path expected relative to the override root.
struct FolderCase
{
    const char* name;
    // A std::function, so that the static member functions in the table can be stored and called
    // with no arguments.
    std::function<juce::File()> get;
    const char* underRoot;
};

// Profile maps to "Home" itself. Program files and the private temporary folder sit beside "Home",
// not inside it.
const FolderCase folderCases[] = {
    { "roaming app data", &KnownFolders::getRoamingAppData, "Home/AppData/Roaming" },
    { "local app data", &KnownFolders::getLocalAppData, "Home/AppData/Local" },
    { "music", &KnownFolders::getMusic, "Home/Music" },
    { "desktop", &KnownFolders::getDesktop, "Home/Desktop" },
    { "profile", &KnownFolders::getProfile, "Home" },
    { "program files", &KnownFolders::getProgramFiles, "Program Files" },
    { "applications menu", &KnownFolders::getApplicationsMenu, "Home/AppData/Local/applications" },
    { "private temporary", &KnownFolders::getPrivateTempFolder, "Temp" },
};

// Returns false when statfs fails, so a path that cannot be queried counts as not tmpfs.
bool isOnTmpfs (const juce::File& folder)
{
    struct statfs fs {};
    return ::statfs (folder.getFullPathName().toRawUTF8(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

/** A real folder (not a link) of this user with mode 0700. */
void expectPrivateFolder (const juce::File& folder)
{
    struct stat st {};
    // lstat is used instead of stat, so a symbolic link to a directory reports a link type and
    // fails the S_ISDIR check below. A failing ASSERT returns only from this helper, not from the
    // calling test.
    ASSERT_EQ (::lstat (folder.getFullPathName().toRawUTF8(), &st), 0) << folder.getFullPathName();
    EXPECT_TRUE (S_ISDIR (st.st_mode)) << "a link or file: " << folder.getFullPathName();
    // The mask keeps the setuid, setgid and sticky bits, so for example 01700 also fails.
    EXPECT_EQ (st.st_mode & 07777, (mode_t) 0700);
    EXPECT_EQ (st.st_uid, ::getuid());
}
} // namespace

TEST (KnownFolders, OverrideRootMovesEveryFolder)
{
    hubtest::ScopedFolderRoot root;
    // With XDG_RUNTIME_DIR unset, getRuntimeFolder must fall back, and the check below expects it
    // to fall back to the override's Temp folder.
    ScopedEnvironmentVariable noRuntime ("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ (KnownFolders::getOverrideRoot(), root.getRoot());

    // The row's name is streamed so a failure shows which getter differed.
    for (const auto& c : folderCases)
        EXPECT_EQ (c.get(), root.getRoot().getChildFile (c.underRoot)) << c.name;

    EXPECT_EQ (KnownFolders::getRuntimeFolder(), root.getRoot().getChildFile ("Temp"));

    // A relative override is no override.
    ScopedEnvironmentVariable relative (KnownFolders::rootOverrideVariable, "relative/root");
    // A relative value yields an empty juce::File, the same result as no override at all.
    EXPECT_EQ (KnownFolders::getOverrideRoot(), juce::File());
}

TEST (KnownFolders, WithoutOverrideTheXdgFoldersAreUsed)
{
    hubtest::ScopedFolderRoot root;
    const auto home = root.getRoot().getChildFile ("home");
    const auto config = root.getRoot().getChildFile ("config");
    ASSERT_TRUE (config.createDirectory());
    // The desktop entry expands $HOME to a subfolder and is accepted below. The music entry names
    // $HOME itself and must be ignored in favour of the default.
    ASSERT_TRUE (config.getChildFile ("user-dirs.dirs")
                     .replaceWithText ("# written by xdg-user-dirs-update\n"
                                       "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                       "XDG_MUSIC_DIR=\"$HOME\"\n", false, false, "\n"));

    ScopedEnvironmentVariable noRoot (KnownFolders::rootOverrideVariable, nullptr);
    ScopedEnvironmentVariable homeVar ("HOME", home.getFullPathName().toRawUTF8());
    ScopedEnvironmentVariable configVar ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8());
    // A relative XDG_DATA_HOME must be ignored, so local app data becomes $HOME/.local/share.
    ScopedEnvironmentVariable dataVar ("XDG_DATA_HOME", "relative/data");
    // The cache folder does not exist yet. The private temporary folder is expected inside it as
    // quorvelle-tmp, so the getter has to create both.
    ScopedEnvironmentVariable cacheVar ("XDG_CACHE_HOME", root.getRoot().getChildFile ("cache").getFullPathName().toRawUTF8());

    EXPECT_EQ (KnownFolders::getOverrideRoot(), juce::File());
    EXPECT_EQ (KnownFolders::getRoamingAppData(), config);
    EXPECT_EQ (KnownFolders::getLocalAppData(), home.getChildFile (".local/share")) << "relative XDG values are ignored";
    EXPECT_EQ (KnownFolders::getDesktop(), home.getChildFile ("Schreibtisch"));
    EXPECT_EQ (KnownFolders::getMusic(), home.getChildFile ("Music")) << "an entry naming the home itself is ignored";
    EXPECT_EQ (KnownFolders::getProfile(), home);
    // Program files is /opt here whatever the environment says.
    EXPECT_EQ (KnownFolders::getProgramFiles(), juce::File ("/opt"));

    const auto temp = KnownFolders::getPrivateTempFolder();
    EXPECT_EQ (temp, root.getRoot().getChildFile ("cache/quorvelle-tmp"));
    expectPrivateFolder (temp);
}

TEST (KnownFolders, ValuesThatAreNotUtf8CountAsUnset)
{
    // Environment values and user-dirs.dirs are outside bytes: an overlong
    // NUL in them once reached the framework's loose UTF-8 reading.
    hubtest::ScopedFolderRoot root;
    const auto home = root.getRoot().getChildFile ("home");
    const auto config = root.getRoot().getChildFile ("config");
    ASSERT_TRUE (config.createDirectory());
    // The invalid bytes make the whole desktop entry count as unset, so the desktop falls back to
    // $HOME/Desktop.
    const std::string dirs = "XDG_DESKTOP_DIR=\"$HOME/Desk\xc0\x80top\"\n";
    ASSERT_TRUE (config.getChildFile ("user-dirs.dirs").replaceWithData (dirs.data(), dirs.size()));

    // The path is absolute but contains the same invalid bytes, so it must be treated like an
    // unset XDG_DATA_HOME.
    const auto badData = root.getRoot().getFullPathName().toStdString() + "/data\xc0\x80x";
    ScopedEnvironmentVariable noRoot (KnownFolders::rootOverrideVariable, nullptr);
    ScopedEnvironmentVariable homeVar ("HOME", home.getFullPathName().toRawUTF8());
    ScopedEnvironmentVariable configVar ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8());
    ScopedEnvironmentVariable dataVar ("XDG_DATA_HOME", badData.c_str());

    EXPECT_EQ (KnownFolders::getRoamingAppData(), config);
    EXPECT_EQ (KnownFolders::getLocalAppData(), home.getChildFile (".local/share"));
    EXPECT_EQ (KnownFolders::getDesktop(), home.getChildFile ("Desktop"));
}

// Only the override root is set here, so the folder is expected as Temp under it.
TEST (KnownFolders, PrivateTempFolderIsPrivateAndOnDisk)
{
    hubtest::ScopedFolderRoot root;
    const auto expected = root.getRoot().getChildFile ("Temp");

    // Made fresh.
    auto temp = KnownFolders::getPrivateTempFolder();
    EXPECT_EQ (temp, expected);
    expectPrivateFolder (temp);
    // If the root itself is on tmpfs, a folder under it cannot avoid tmpfs, so the check only
    // applies when the root is on disk.
    if (! isOnTmpfs (root.getRoot()))
        EXPECT_FALSE (isOnTmpfs (temp)) << "large extractions must not fill memory";

    // Found open to others: narrowed again.
    ASSERT_EQ (::chmod (expected.getFullPathName().toRawUTF8(), 0777), 0);
    // A second call after the folder was opened to 0777 must return the same path and restore
    // 0700, not fail or pick a new folder.
    temp = KnownFolders::getPrivateTempFolder();
    EXPECT_EQ (temp, expected);
    expectPrivateFolder (temp);
}

TEST (KnownFolders, PrivateTempFolderIsNeverALink)
{
    hubtest::ScopedFolderRoot root;
    const auto elsewhere = root.getRoot().getChildFile ("planted");
    ASSERT_TRUE (elsewhere.createDirectory());
    ASSERT_EQ (::chmod (elsewhere.getFullPathName().toRawUTF8(), 0700), 0);
    const auto link = root.getRoot().getChildFile ("Temp");
    // Temp is planted as a symbolic link to a 0700 directory of this same user, so only refusing
    // to follow links makes the checks below pass.
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    const auto temp = KnownFolders::getPrivateTempFolder();
    // The result is neither the link's path nor its target, and expectPrivateFolder proves it is a
    // real directory.
    EXPECT_NE (temp, link);
    EXPECT_NE (temp, elsewhere);
    expectPrivateFolder (temp);
}

TEST (KnownFolders, PrivateTempFolderFallbackIsNeverAnotherUsersPlantedName)
{
    // The fallback's name in the shared folder is predictable, so another user
    // may have taken it first. Acted out by root for an unprivileged user whose
    // own cache folder cannot be made, in a child of that user.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";

    // This uid is used for both setgid and setuid in the child.
    constexpr uid_t user = 65534;
    hubtest::ScopedFolderRoot root;
    // The test runs as root, so the root folder is root's. At 0755 the dropped user cannot create
    // Temp in it and must use the fallback.
    ASSERT_EQ (::chmod (root.getRoot().getFullPathName().toRawUTF8(), 0755), 0);  // the user cannot make "Temp" there

    // The fallback name under /var/tmp ends in the uid. Anything already there is moved to a name
    // with a random suffix and put back at the end.
    const auto taken = juce::File ("/var/tmp").getChildFile ("quorvelle-" + juce::String ((int) user));
    const auto aside = taken.getSiblingFile (taken.getFileName() + "-aside-" + juce::Uuid().toString());
    // The link test is needed because exists() follows links, so a dangling link at the name would
    // otherwise be left in place.
    const bool hadOne = isSymbolicLink (taken) || taken.exists();
    if (hadOne)
        ASSERT_EQ (::rename (taken.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()), 0);

    const auto attackers = root.getRoot().getChildFile ("attackers");
    ASSERT_TRUE (attackers.createDirectory());
    // The world-writable folder belongs to root. If the code followed the planted link, the child
    // would get a folder it does not own, and the uid check would fail.
    ASSERT_EQ (::chmod (attackers.getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ (::symlink (attackers.getFullPathName().toRawUTF8(), taken.getFullPathName().toRawUTF8()), 0);

    int pipeFds[2];
    ASSERT_EQ (::pipe (pipeFds), 0);
    // Forking lets only the child drop privileges, while the parent keeps root to remove the link
    // and restore the old name.
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        ::close (pipeFds[0]);
        ::alarm (30);
        // alarm(30) above kills the child if it hangs. Exit codes 10, 11 and 12 tell apart a
        // failed privilege drop, a path that is not a real directory, and a wrong owner or mode.
        if (::setgid (user) != 0 || ::setuid (user) != 0)
            ::_exit (10);
        const auto temp = KnownFolders::getPrivateTempFolder();
        const auto path = temp.getFullPathName();
        // The path is sent before the checks, so the parent can name the folder even when the
        // child exits with an error.
        [[maybe_unused]] auto written = ::write (pipeFds[1], path.toRawUTF8(), path.getNumBytesAsUTF8());
        struct stat st {};
        if (::lstat (path.toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode))
            ::_exit (11);
        if (st.st_uid != user || (st.st_mode & 07777) != 0700)
            ::_exit (12);
        ::_exit (0);
    }

    ::close (pipeFds[1]);
    juce::MemoryBlock reported;
    char buffer[512];
    // This loop reaches end-of-file only once the child has exited, because the parent closed its
    // own write end just before.
    for (ssize_t n; (n = ::read (pipeFds[0], buffer, sizeof (buffer))) > 0;)
        reported.append (buffer, (size_t) n);
    ::close (pipeFds[0]);
    // waitpid runs after the pipe is drained, so a child blocked on a full pipe cannot deadlock
    // the parent.
    int status = 0;
    ::waitpid (child, &status, 0);

    const juce::File used (reported.toString());
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
        << "the user was given " << used.getFullPathName() << " (exit " << WEXITSTATUS (status) << ")";
    // The child must not be handed the name that was planted first.
    EXPECT_NE (used, taken);

    ::unlink (taken.getFullPathName().toRawUTF8());
    // Only a folder under the fallback prefix that is not the planted link is deleted. The link
    // itself was already unlinked above.
    if (used != taken && used.getFullPathName().startsWith ("/var/tmp/quorvelle-"))
        used.deleteRecursively();
    if (hadOne)
        ::rename (aside.getFullPathName().toRawUTF8(), taken.getFullPathName().toRawUTF8());
}
