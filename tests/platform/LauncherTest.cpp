/*
 * Checks how Launcher hands addresses, files and programs to outside processes. The fixture
 * installs a shell recorder as the URL opener through QUORVELLE_URL_OPENER. Each run writes its
 * argument count, its arguments, its /proc stat line and a leak marker into records/<pid>.tmp,
 * then renames that to records/<pid>. finishedRecords therefore sees only complete runs, and
 * waitForCalls pumps the message loop until enough exist before parsing them into RecordedCall
 * values. FakeFileManagerBus starts a private dbus-daemon and a GLib thread that owns the file
 * manager name and records ShowItems requests. Other tests swap in failing, killed or chatty
 * openers and a log writer, to check return values, asynchronous failure reports and where the
 * opener's output goes.
 */
#include "platform/Launcher.h"
#include "PlatformTestSupport.h"
#include "services/HubLog.h"
#include "support/TestEnvironment.h"

#include <gio/gio.h>
#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

using platform::Launcher;
using namespace platformtest;

namespace
{
// The descriptor number the leak test duplicates onto. The recorder script checks the same number
// under /proc/$$/fd.
constexpr int leakCheckFd = 77;

/** One run of the recording program: how it was called and started. */
struct RecordedCall
{
    // Taken from the record folder's name, which is the recorder shell's $$.
    int pid = 0;
    juce::StringArray arguments;
    // The session id from /proc/<pid>/stat, or -1 when the line has too few fields.
    int sessionId = 0;
    bool sawLeakedDescriptor = false;
};

/** Installs a small program as the address opener that records, per call,
    its argument count and each argument byte for byte, its session and
    whether a descriptor of ours leaked into it. */
class LauncherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        records = root.getRoot().getChildFile ("records");
        ASSERT_TRUE (records.createDirectory());
        recorder = root.getRoot().getChildFile ("bin/recorder");
        ASSERT_TRUE (recorder.getParentDirectory().createDirectory());

        // The script prints each argument with printf '%s', so there is no escape processing and
        // no added newline, and arguments can be compared byte for byte. The final mv makes a
        // record appear complete or not at all.
        const juce::String script =
            "#!/bin/sh\n"
            "dir='" + records.getFullPathName() + "'/$$\n"
            "mkdir \"$dir.tmp\"\n"
            "printf '%s' \"$#\" > \"$dir.tmp/count\"\n"
            "i=0\n"
            "for a in \"$@\"; do i=$((i+1)); printf '%s' \"$a\" > \"$dir.tmp/arg$i\"; done\n"
            "cat /proc/$$/stat > \"$dir.tmp/stat\"\n"
            "if [ -e /proc/$$/fd/" + juce::String (leakCheckFd) + " ]; then : > \"$dir.tmp/leak\"; fi\n"
            "mv \"$dir.tmp\" \"$dir\"\n";
        // Line endings are forced to "\n" so the shell never sees a carriage return in the script.
        ASSERT_TRUE (recorder.replaceWithText (script, false, false, "\n"));
        ASSERT_EQ (::chmod (recorder.getFullPathName().toRawUTF8(), 0755), 0);

        // Held for the fixture's lifetime. Single tests set QUORVELLE_URL_OPENER again in inner
        // scopes to use other openers.
        opener = std::make_unique<ScopedEnvironmentVariable> ("QUORVELLE_URL_OPENER",
                                                              recorder.getFullPathName().toRawUTF8());
    }

    // Counts only renamed folders. A run still writing its .tmp folder is not counted yet.
    juce::Array<juce::File> finishedRecords() const
    {
        juce::Array<juce::File> done;
        for (const auto& entry : juce::RangedDirectoryIterator (records, false, "*", juce::File::findDirectories))
            if (! entry.getFile().getFileName().endsWith (".tmp"))
                done.add (entry.getFile());
        return done;
    }

    /** Waits for this many calls in all, and returns them. */
    std::vector<RecordedCall> waitForCalls (int count)
    {
        // EXPECT rather than ASSERT, so the calls that did arrive are still parsed and returned
        // for the caller's own checks.
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return finishedRecords().size() >= count; }))
            << "only " << finishedRecords().size() << " of " << count << " calls arrived";

        std::vector<RecordedCall> calls;
        for (const auto& folder : finishedRecords())
        {
            RecordedCall call;
            // getIntValue turns a folder named like 4321 into the pid 4321.
            call.pid = folder.getFileName().getIntValue();
            const int n = folder.getChildFile ("count").loadFileAsString().getIntValue();
            for (int i = 1; i <= n; ++i)
                call.arguments.add (folder.getChildFile ("arg" + juce::String (i)).loadFileAsString());

            // "pid (name) state ppid pgrp session ..."
            auto fields = juce::StringArray::fromTokens (folder.getChildFile ("stat").loadFileAsString()
                                                             .fromLastOccurrenceOf (")", false, false), true);
            fields.removeEmptyStrings();
            // Only the text after the last ")" is split, so a command name with spaces or
            // parentheses cannot shift the fields. For "4321 (sh) S 1 4321 4321 ..." the tokens
            // are S, 1, 4321, 4321, and index 3 is the session.
            call.sessionId = fields.size() > 3 ? fields[3].getIntValue() : -1;
            call.sawLeakedDescriptor = folder.getChildFile ("leak").exists();
            calls.push_back (call);
        }
        return calls;
    }

    hubtest::ScopedFolderRoot root;
    juce::File records, recorder;
    std::unique_ptr<ScopedEnvironmentVariable> opener;
};

// /proc/<pid> stays while the process is a zombie and disappears once it is reaped, so its absence
// shows the child was waited for.
bool processIsGone (int pid)
{
    return ! juce::File ("/proc/" + juce::String (pid)).exists();
}
} // namespace

//==============================================================================
TEST_F (LauncherTest, OutsideAddressReachesOpenerAsOneUnchangedArgument)
{
    // Paths under the root that exist only if some shell ran the commands embedded in the
    // addresses.
    const auto trap = [this] (const char* name) { return root.getRoot().getChildFile (name).getFullPathName(); };
    // Each address mixes spaces, command substitution, backticks, quotes, separators, redirections
    // and percent-encoding, and each must arrive as one literal argument.
    const juce::StringArray urls {
        "https://example.com/a b?q=$(touch " + trap ("x") + ")&r=`touch " + trap ("y") + "`;echo 'hi' \"there\"",
        "HTTP://Example.com:8080/path;touch " + trap ("z") + "|cat&&true>out",
        "https://user@example.com/%24%28id%29#frag ment",
    };

    for (const auto& url : urls)
        EXPECT_TRUE (Launcher::openUrl (url)) << url;

    const auto calls = waitForCalls (urls.size());
    ASSERT_EQ ((int) calls.size(), urls.size());
    // Compared as sets, because records come back in directory order, not in call order.
    std::set<juce::String> received;
    for (const auto& call : calls)
    {
        // Exactly one argument per call, so nothing was split on spaces or other separators.
        ASSERT_EQ (call.arguments.size(), 1) << call.arguments.joinIntoString ("|");
        received.insert (call.arguments[0]);
    }
    EXPECT_EQ (received, std::set<juce::String> (urls.begin(), urls.end()));

    for (auto name : { "x", "y", "z", "out" })
        EXPECT_FALSE (root.getRoot().getChildFile (name).exists()) << name << " was created: a shell ran";
}

TEST_F (LauncherTest, UnsafeOrUnsupportedAddressesAreRefused)
{
    // allowMailto is passed to both checks. opens is the result both must give.
    struct Case
    {
        juce::String url;
        bool allowMailto;
        bool opens;
    };
    // Accepted here are http and https with a host, and a non-empty mailto only when allowed.
    // Refused are relative and scheme-less forms, a leading space or dash, other schemes, an empty
    // or spaced host, and control characters including CR, LF, tab, ESC, DEL and U+0085, also
    // inside a mailto.
    const Case cases[] = {
        { "https://quorvelle.example/store", false, true },
        { "http://127.0.0.1:8080/x", false, true },
        { "mailto:support@quorvelle.example", true, true },
        { "MAILTO:support@quorvelle.example?subject=Hi there", true, true },
        { "mailto:support@quorvelle.example", false, false },
        { "mailto:", true, false },
        { "", false, false },
        { "example.com/page", false, false },
        { "/store/product", false, false },
        { "//example.com/x", false, false },
        { "--help", false, false },
        { " https://example.com", false, false },
        { "javascript:alert(1)", true, false },
        { "JavaScript:alert(1)", true, false },
        { "file:///etc/passwd", true, false },
        { "ftp://example.com/x", false, false },
        { "data:text/html,<script>1</script>", false, false },
        { "https://", false, false },
        { "https:///etc/passwd", false, false },
        { "https://:443/x", false, false },
        { "https:example.com", false, false },
        { "https://exa mple.com/x", false, false },
        { "https://example.com/\nmore", false, false },
        { "https://example.com/\r", false, false },
        { "https://example.com/\t", false, false },
        { juce::String ("https://example.com/") + juce::String::charToString (0x1b) + "[2J", false, false },
        { juce::String ("https://example.com/") + juce::String::charToString (0x7f), false, false },
        { juce::String ("https://example.com/") + juce::String::charToString (0x85), false, false },
        { "mailto:a@b.example\nBcc: c@d.example", true, false },
    };

    juce::StringArray expectedOpened;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url.toStdString());
        // isOpenableUrl and openUrl must agree for every case. Only accepted addresses add an
        // expected opener call.
        EXPECT_EQ (Launcher::isOpenableUrl (c.url, c.allowMailto), c.opens);
        EXPECT_EQ (Launcher::openUrl (c.url, Launcher::UrlSource::outsideData, c.allowMailto), c.opens);
        if (c.opens)
            expectedOpened.add (c.url);
    }

    // The Hub's own addresses may be e-mail links; they are still checked.
    EXPECT_TRUE (Launcher::openUrl ("mailto:help@quorvelle.example", Launcher::UrlSource::trusted));
    // With the trusted source, a mailto address opens although the allowMailto argument is left at
    // its default, while javascript and a trailing newline are still refused.
    expectedOpened.add ("mailto:help@quorvelle.example");
    EXPECT_FALSE (Launcher::openUrl ("javascript:alert(1)", Launcher::UrlSource::trusted));
    EXPECT_FALSE (Launcher::openUrl ("https://example.com/\n", Launcher::UrlSource::trusted));

    // Waits for the accepted addresses only. Both lists are sorted, because arrival order is
    // unknown, and arguments are joined with "|", so an extra argument per call would show as a
    // mismatch.
    const auto calls = waitForCalls (expectedOpened.size());
    juce::StringArray opened;
    for (const auto& call : calls)
        opened.add (call.arguments.joinIntoString ("|"));
    opened.sort (false);
    expectedOpened.sort (false);
    EXPECT_EQ (opened, expectedOpened);
}

TEST_F (LauncherTest, OpenerComesFromEnvironmentOrXdgOpen)
{
    // The fixture's variable names the recorder, which is returned as given.
    EXPECT_EQ (Launcher::getOpenerProgram(), recorder.getFullPathName());
    {
        ScopedEnvironmentVariable none ("QUORVELLE_URL_OPENER", nullptr);
        // With the variable unset, the bare name xdg-open is returned, not a resolved path.
        EXPECT_EQ (Launcher::getOpenerProgram(), "xdg-open");
    }
    {
        ScopedEnvironmentVariable missing ("QUORVELLE_URL_OPENER", "/nonexistent/opener");
        // An opener that cannot be started makes openUrl return false at once.
        EXPECT_FALSE (Launcher::openUrl ("https://example.com/")) << "nothing could be started";
    }
}

TEST_F (LauncherTest, StartProgramPassesArgumentsVerbatimDetachedAndReaped)
{
    // A descriptor without close-on-exec must not reach the program.
    const int fd = ::open ("/dev/null", O_RDONLY);
    ASSERT_GE (fd, 0);
    // The copy made by dup2 does not have close-on-exec, so only Launcher's own handling keeps
    // this descriptor out of the child.
    ASSERT_EQ (::dup2 (fd, leakCheckFd), leakCheckFd);
    ::close (fd);

    // Includes an empty argument, quotes, a backtick and semicolon, command substitution and
    // non-ASCII UTF-8. The count file also shows that the empty argument was not dropped.
    const juce::StringArray arguments { "--flag", "two words", "$(touch " + root.getRoot().getFullPathName() + "/x)",
                                        "", "'single'", "dou\"ble", "back`tick`;semi", juce::CharPointer_UTF8 ("\xc3\xbcnic\xc3\xb8" "de") };
    const bool started = Launcher::startProgram (recorder, arguments);
    // The descriptor stays open until the child has recorded itself, so the leak check sees it
    // during the whole start.
    const auto calls = waitForCalls (1);
    ::close (leakCheckFd);

    ASSERT_TRUE (started);
    ASSERT_EQ (calls.size(), 1u);
    const auto& call = calls.front();
    EXPECT_EQ (call.arguments, arguments);
    EXPECT_FALSE (call.sawLeakedDescriptor);
    // After setsid a process's session id equals its own pid, and the recorder runs as that pid,
    // so equality shows a session of its own.
    EXPECT_EQ (call.sessionId, call.pid) << "runs in a session of its own";
    EXPECT_FALSE (root.getRoot().getChildFile ("x").exists());

    // Reaped: no zombie stays behind in the process table.
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return processIsGone (call.pid); })) << "pid " << call.pid << " left as a zombie";

    // A missing file and a file without the execute bit both make startProgram return false.
    EXPECT_FALSE (Launcher::startProgram (root.getRoot().getChildFile ("missing"), {}));
    const auto notExecutable = root.getRoot().getChildFile ("plain.txt");
    ASSERT_TRUE (notExecutable.replaceWithText ("#!/bin/sh\n", false, false, "\n"));
    EXPECT_FALSE (Launcher::startProgram (notExecutable, {}));
}

TEST_F (LauncherTest, RevealFallsBackToParentFolderWithoutFileManager)
{
    // The bus address points at a socket that does not exist, and XDG_RUNTIME_DIR is unset, so no
    // file manager can be reached and revealFile must fall back to the opener.
    ScopedEnvironmentVariable noBus ("DBUS_SESSION_BUS_ADDRESS",
                                     ("unix:path=" + root.getRoot().getFullPathName() + "/no-bus").toRawUTF8());
    ScopedEnvironmentVariable noRuntime ("XDG_RUNTIME_DIR", nullptr);

    const auto file = root.getRoot().getChildFile ("Music/Quorvelle Library/Strings $(x).nki");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("x"));

    // A missing file returns false without calling the opener, so exactly one record follows.
    EXPECT_FALSE (Launcher::revealFile (file.getSiblingFile ("missing.nki")));
    EXPECT_TRUE (Launcher::revealFile (file));

    const auto calls = waitForCalls (1);
    ASSERT_EQ (calls.size(), 1u);
    // The fallback opens the containing folder as one argument, not the file itself.
    EXPECT_EQ (calls.front().arguments, juce::StringArray (file.getParentDirectory().getFullPathName()));
}

TEST_F (LauncherTest, OpenFileHandsTheWholePathOverAsOneArgument)
{
    const auto file = root.getRoot().getChildFile ("Temp/report $(touch x) 'q'.txt");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("report"));

    EXPECT_FALSE (Launcher::openFile (file.getSiblingFile ("missing.txt")));
    // A folder is refused by openFile, like a missing file. Neither leaves a record.
    EXPECT_FALSE (Launcher::openFile (file.getParentDirectory()));
    EXPECT_TRUE (Launcher::openFile (file));

    const auto calls = waitForCalls (1);
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls.front().arguments, juce::StringArray (file.getFullPathName()));
    // The $(touch x) in the file name never ran in the file's folder.
    EXPECT_FALSE (file.getSiblingFile ("x").exists());
}

//==============================================================================
namespace
{
/** A private session bus with a stand-in file manager that records what it
    was asked to show. */
class FakeFileManagerBus
{
public:
    // Every early return leaves the state at starting, so isReady is false and the test's ASSERT
    // reports that the bus did not start.
    explicit FakeFileManagerBus (const juce::File& folder)
    {
        // A socket path must stay under 108 bytes, which a deep build folder
        // may not: the socket gets a short private folder of its own.
        char shortFolder[] = "/tmp/qh-bus-XXXXXX";
        if (::mkdtemp (shortFolder) == nullptr)
            return;
        socketFolder = juce::File (shortFolder);
        const auto socket = socketFolder.getChildFile ("bus");
        address = "unix:path=" + socket.getFullPathName();
        const auto config = folder.getChildFile ("bus.conf");
        // A session bus that listens only on the private socket, uses EXTERNAL authentication and
        // has a policy that allows any connection to send, receive and own any name.
        config.replaceWithText (
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>" + address + "</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n",
            false, false, "\n");

        // --nofork keeps dbus-daemon in the foreground as the spawned process itself, and
        // --nopidfile avoids writing a pid file.
        daemon = std::make_unique<hubtest::SpawnedProcess> (juce::StringArray {
            "/usr/bin/dbus-daemon", "--config-file=" + config.getFullPathName(), "--nofork", "--nopidfile" });
        // Waits for the socket file, so the service thread does not try to connect before the
        // daemon listens.
        if (! daemon->started() || ! hubtest::pumpUntil ([&] { return socket.exists(); }))
            return;

        context = g_main_context_new();
        service = std::thread ([this] { run(); });
        std::unique_lock<std::mutex> l (lock);
        // Waits under the lock until run() reports ready or failed, or until the time limit
        // passes. setState changes the state under the same lock, so the notification cannot be
        // missed.
        changed.wait_for (l, std::chrono::milliseconds (hubtest::hangCeilingMs), [this] { return state != State::starting; });
    }

    // Tear-down order matters: the service thread stops before its context is released, the daemon
    // stops after the connection is closed, and the socket folder goes last.
    ~FakeFileManagerBus()
    {
        if (service.joinable())
        {
            // The flag is set before the wakeup, so the blocking iteration returns and the loop
            // sees the flag at once.
            stopping = true;
            g_main_context_wakeup (context);
            service.join();
        }
        if (context != nullptr)
            g_main_context_unref (context);
        daemon.reset();
        if (socketFolder != juce::File())
        {
            std::error_code ignored;
            std::filesystem::remove_all (socketFolder.getFullPathName().toStdString(), ignored);
        }
    }

    // Reads the atomic state without the lock.
    bool isReady() const { return state == State::ready; }
    juce::String getAddress() const { return address; }

    // Returns a copy under the lock, because handleCall appends on the service thread.
    std::vector<juce::String> getShownUris()
    {
        std::lock_guard<std::mutex> l (lock);
        return shown;
    }

private:
    enum class State { starting, ready, failed };

    // The context is pushed as this thread's default before the connection is created, so the
    // connection's method calls are dispatched on the loop below.
    void run()
    {
        g_main_context_push_thread_default (context);
        GError* error = nullptr;
        // The message bus flag makes the connection register with the daemon, which is needed
        // before it can request a name.
        auto* bus = g_dbus_connection_new_for_address_sync (
            address.toRawUTF8(),
            (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        // The error text is not used: a failed connection is detected by bus being null.
        g_clear_error (&error);

        auto* info = g_dbus_node_info_new_for_xml (
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' name='uris' direction='in'/><arg type='s' name='startupId' direction='in'/>"
            "</method></interface></node>", nullptr);
        // Static, so the table outlives the registration. Only the method handler is set, and it
        // receives this object as user data.
        static const GDBusInterfaceVTable vtable { &FakeFileManagerBus::handleCall, nullptr, nullptr, {} };

        bool ok = bus != nullptr && info != nullptr
                  && g_dbus_connection_register_object (bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                                        &vtable, this, nullptr, nullptr) > 0;
        if (ok)
        {
            // Asks the daemon for the file manager name with no flags. Any reply is counted as
            // success.
            auto* reply = g_dbus_connection_call_sync (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "RequestName",
                                                       g_variant_new ("(su)", "org.freedesktop.FileManager1", 0u),
                                                       G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            ok = reply != nullptr;
            if (reply != nullptr)
                g_variant_unref (reply);
        }
        // Reported on failure too, so the constructor stops waiting early instead of running into
        // the time limit.
        setState (ok ? State::ready : State::failed);

        // Each iteration blocks until an event arrives or the destructor's wakeup makes it return.
        while (ok && ! stopping)
            g_main_context_iteration (context, TRUE);

        if (info != nullptr)
            g_dbus_node_info_unref (info);
        if (bus != nullptr)
        {
            g_dbus_connection_close_sync (bus, nullptr, nullptr);
            g_object_unref (bus);
        }
        g_main_context_pop_thread_default (context);
    }

    void setState (State s)
    {
        {
            std::lock_guard<std::mutex> l (lock);
            state = s;
        }
        changed.notify_all();
    }

    // Records every URI of a ShowItems call under the lock. Every method, known or not, gets an
    // empty reply.
    static void handleCall (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        auto& owner = *static_cast<FakeFileManagerBus*> (self);
        if (g_strcmp0 (method, "ShowItems") == 0)
        {
            GVariantIter* uris = nullptr;
            const gchar* startupId = nullptr;
            const gchar* uri = nullptr;
            // The "&s" forms borrow strings from the variant without copying. Only the iterator is
            // allocated, and it is freed below.
            g_variant_get (parameters, "(as&s)", &uris, &startupId);
            std::lock_guard<std::mutex> l (owner.lock);
            while (g_variant_iter_loop (uris, "&s", &uri))
                owner.shown.push_back (juce::String::fromUTF8 (uri));
            g_variant_iter_free (uris);
        }
        g_dbus_method_invocation_return_value (invocation, nullptr);
    }

    juce::File socketFolder;
    juce::String address;
    std::unique_ptr<hubtest::SpawnedProcess> daemon;
    GMainContext* context = nullptr;
    std::thread service;
    // Atomic because the destructor writes it on another thread than the one reading it in run().
    std::atomic<bool> stopping { false };
    std::mutex lock;
    std::condition_variable changed;
    // Atomic so isReady can read it without the lock. Writes still take the lock, for the
    // condition variable.
    std::atomic<State> state { State::starting };
    std::vector<juce::String> shown;
};
} // namespace

TEST_F (LauncherTest, RevealAsksTheFileManagerOverDBus)
{
    // Uses the fixture's root folder for the bus configuration.
    FakeFileManagerBus bus (root.getRoot());
    ASSERT_TRUE (bus.isReady()) << "private session bus did not start";
    ScopedEnvironmentVariable busAddress ("DBUS_SESSION_BUS_ADDRESS", bus.getAddress().toRawUTF8());

    const auto file = root.getRoot().getChildFile ("Downloads/Show me #1.zip");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("x"));

    EXPECT_TRUE (Launcher::revealFile (file));
    // The file's URI, with the space and "#" percent-encoded. It is read without pumping, so the
    // test relies on the ShowItems call being handled by the time revealFile returns.
    EXPECT_EQ (bus.getShownUris(), std::vector<juce::String> { "file://" + file.getParentDirectory().getFullPathName()
                                                               + "/Show%20me%20%231.zip" });

    // The folder was not opened as well: the next opener call is the only one.
    EXPECT_TRUE (Launcher::openUrl ("https://example.com/sentinel"));
    // If revealFile had also opened the folder through the opener, there would be two records here
    // instead of only the sentinel's.
    const auto calls = waitForCalls (1);
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls.front().arguments, juce::StringArray ("https://example.com/sentinel"));
}

//==============================================================================
// An opener that fails, one that cannot start and a program that cannot
// start: each says why, once, on the message thread; a working opener and a
// refused address say nothing.
TEST_F (LauncherTest, FailuresToOpenOrStartReportWhyOnTheMessageThread)
{
    // No bus can be reached, so revealFile also goes through the opener in these cases.
    ScopedEnvironmentVariable noBus ("DBUS_SESSION_BUS_ADDRESS",
                                     ("unix:path=" + root.getRoot().getFullPathName() + "/no-bus").toRawUTF8());
    ScopedEnvironmentVariable noRuntime ("XDG_RUNTIME_DIR", nullptr);

    const auto file = root.getRoot().getChildFile ("Desktop/report.txt");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("x"));

    // Prints a message to standard error and exits with status 3.
    const auto failing = root.getRoot().getChildFile ("bin/failing-opener");
    ASSERT_TRUE (failing.replaceWithText ("#!/bin/sh\necho 'no method available' >&2\nexit 3\n", false, false, "\n"));
    ASSERT_EQ (::chmod (failing.getFullPathName().toRawUTF8(), 0755), 0);
    // The script ends itself with signal 9.
    const auto killed = root.getRoot().getChildFile ("bin/killed-opener");
    ASSERT_TRUE (killed.replaceWithText ("#!/bin/sh\nkill -9 $$\n", false, false, "\n"));
    ASSERT_EQ (::chmod (killed.getFullPathName().toRawUTF8(), 0755), 0);
    // Written without the execute bit.
    const auto notExecutable = root.getRoot().getChildFile ("bin/plain");
    ASSERT_TRUE (notExecutable.replaceWithText ("#!/bin/sh\n", false, false, "\n"));
    // Executable, but its content is neither a script nor a program.
    const auto garbage = root.getRoot().getChildFile ("bin/garbage");
    ASSERT_TRUE (garbage.replaceWithText ("\x01\x02 not a program", false, false, "\n"));
    ASSERT_EQ (::chmod (garbage.getFullPathName().toRawUTF8(), 0755), 0);

    // The reason the launcher is expected to give for an opener that exits with status 3.
    const auto statusThree = juce::String ("failing-opener ended with exit status 3 (no program is set up to open it)");
    const auto noOpener = juce::String ("no-such-opener could not be started: No such file or directory");

    using Cause = Launcher::Failure::Cause;
    // returns is the synchronous result. An empty reason means no report may arrive. cause
    // defaults to noProgram.
    struct Case
    {
        const char* name;
        juce::String opener;
        std::function<bool (Launcher::FailureCallback)> call;
        bool returns;
        juce::String reason;   // empty: no report
        Cause cause = Cause::noProgram;
    };
    // Failures after a start, when the opener exits with an error or is killed, return true and
    // report later. Failures to start return false and still report later. A refused address
    // returns false and reports nothing.
    const Case cases[] = {
        { "url, failing opener", failing.getFullPathName(),
          [] (auto cb) { return Launcher::openUrl ("https://a.example/", Launcher::UrlSource::outsideData, false, cb); }, true, statusThree },
        { "file, failing opener", failing.getFullPathName(),
          [&] (auto cb) { return Launcher::openFile (file, cb); }, true, statusThree },
        { "reveal, failing opener", failing.getFullPathName(),
          [&] (auto cb) { return Launcher::revealFile (file, cb); }, true, statusThree },
        { "url, opener killed", killed.getFullPathName(),
          [] (auto cb) { return Launcher::openUrl ("https://a.example/", Launcher::UrlSource::trusted, false, cb); }, true,
          "killed-opener was stopped by signal 9" },
        { "url, no opener", "no-such-opener",
          [] (auto cb) { return Launcher::openUrl ("https://a.example/", Launcher::UrlSource::outsideData, false, cb); }, false, noOpener },
        { "file, no opener", "no-such-opener",
          [&] (auto cb) { return Launcher::openFile (file, cb); }, false, noOpener },
        { "file gone", recorder.getFullPathName(),
          [&] (auto cb) { return Launcher::openFile (file.getSiblingFile ("gone.txt"), cb); }, false, "it no longer exists",
          Cause::missing },
        { "program not executable", recorder.getFullPathName(),
          [&] (auto cb) { return Launcher::startProgram (notExecutable, {}, cb); }, false,
          "Permission denied", Cause::notStarted },
        { "program not a program", recorder.getFullPathName(),
          [&] (auto cb) { return Launcher::startProgram (garbage, {}, cb); }, false,
          "Exec format error", Cause::notStarted },
        { "program missing", recorder.getFullPathName(),
          [&] (auto cb) { return Launcher::startProgram (garbage.getSiblingFile ("missing"), {}, cb); }, false,
          "the program file is missing", Cause::missing },
        { "working opener", recorder.getFullPathName(),
          [] (auto cb) { return Launcher::openUrl ("https://a.example/", Launcher::UrlSource::outsideData, false, cb); }, true, {} },
        { "program that ends with a failure", recorder.getFullPathName(),
          [&] (auto cb) { return Launcher::startProgram (failing, {}, cb); }, true, {} },
        { "refused address", failing.getFullPathName(),
          [] (auto cb) { return Launcher::openUrl ("file:///etc/passwd", Launcher::UrlSource::outsideData, false, cb); }, false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedEnvironmentVariable openerProgram ("QUORVELLE_URL_OPENER", c.opener.toRawUTF8());
        // The record count before this case, so the working opener's run can be told apart from
        // earlier ones.
        const auto before = finishedRecords().size();

        // Shared pointers keep the results alive even if the callback runs after this iteration's
        // scope has ended.
        auto reasons = std::make_shared<juce::StringArray>();
        auto causes = std::make_shared<std::vector<Cause>>();
        auto onMessageThread = std::make_shared<bool> (true);
        // The callback notes for each report whether it ran on the message thread.
        EXPECT_EQ (c.call ([reasons, causes, onMessageThread] (const Launcher::Failure& failure)
                   {
                       *onMessageThread = *onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
                       reasons->add (failure.reason);
                       causes->push_back (failure.cause);
                   }),
                   c.returns);
        // Nothing is reported before the call returns, which shows that reports are delivered
        // later rather than inline.
        EXPECT_TRUE (reasons->isEmpty()) << "reported inline";

        if (c.reason.isNotEmpty())
        {
            // Pumps the message loop until the first report arrives.
            ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! reasons->isEmpty(); }));
            EXPECT_EQ (reasons->joinIntoString ("|"), c.reason);
            EXPECT_TRUE (causes->size() == 1 && causes->front() == c.cause);
            EXPECT_TRUE (*onMessageThread);
        }
        else if (c.opener == recorder.getFullPathName() && c.returns && std::string (c.name) == "working opener")
        {
            // Silence is judged after the opener ran to its end.
            ASSERT_TRUE (hubtest::pumpUntil ([&] { return finishedRecords().size() > before; }));
        }
        // Pumps 200 ms more, so that a second, late report would be caught by the check for at
        // most one.
        hubtest::pumpFor (200);
        EXPECT_LE (reasons->size(), 1);
        if (c.reason.isEmpty())
            EXPECT_TRUE (reasons->isEmpty()) << reasons->joinIntoString ("|");
    }
}

//==============================================================================
// The opener's own output goes to the log, line by line, never to the
// terminal the Hub was started from; a failure follows it in the log with
// the exit status, and the address without its query.
TEST_F (LauncherTest, OpenerOutputGoesToTheLogNeverToTheTerminal)
{
    // outputLines counts the opener's own lines. cutShort adds one summary line, and fails adds
    // one failure line.
    struct Case
    {
        const char* name;
        const char* script;
        bool fails;
        int outputLines;          // lines of its own expected in the log
        bool cutShort;            // "... more lines left out"
    };
    // The failing case gives 9 "out" lines, 9 "err" lines and the unterminated "no end", which
    // makes 19 lines. The flooding case gives 500 lines, of which 200 are logged plus a line
    // saying 300 more were left out.
    const Case cases[] = {
        { "chatty and failing",
          "for i in 1 2 3 4 5 6 7 8 9; do echo \"out $i\"; echo \"err $i\" >&2; done; printf 'no end'; exit 4", true, 19, false },
        { "chatty and working", "echo 'opened in a running browser'", false, 1, false },
        { "flooding", "i=0; while [ $i -lt 500 ]; do echo \"line $i\"; i=$((i+1)); done; exit 3", true, 200, true },
    };

    // Guarded by a mutex, so the writer can be called from any thread.
    auto lines = std::make_shared<std::vector<juce::String>>();
    auto linesLock = std::make_shared<std::mutex>();
    Launcher::setLogWriter ([lines, linesLock] (const juce::String& line)
    {
        std::lock_guard<std::mutex> l (*linesLock);
        lines->push_back (line);
    });
    // Returns a copy taken under the lock.
    auto logged = [lines, linesLock]
    {
        std::lock_guard<std::mutex> l (*linesLock);
        return *lines;
    };

    const auto terminal = root.getRoot().getChildFile ("terminal.txt");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        {
            std::lock_guard<std::mutex> l (*linesLock);
            lines->clear();
        }
        // The same name is used in every case, so each logged line carries the prefix
        // "chatty-opener: ".
        const auto opener = root.getRoot().getChildFile ("bin/chatty-opener");
        ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\n" + juce::String (c.script) + "\n", false, false, "\n"));
        ASSERT_EQ (::chmod (opener.getFullPathName().toRawUTF8(), 0755), 0);
        ScopedEnvironmentVariable openerProgram ("QUORVELLE_URL_OPENER", opener.getFullPathName().toRawUTF8());

        // Our own standard output and error stand for the terminal while the
        // opener starts.
        std::cout.flush();
        std::cerr.flush();
        // The saved copies of standard output and error are restored after the case.
        const int savedOut = ::dup (1), savedErr = ::dup (2);
        // The capture descriptor itself is close-on-exec. After dup2, descriptors 1 and 2 point at
        // the file, so any opener output that reaches them lands in terminal.txt.
        const int capture = ::open (terminal.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE (capture, 0);
        ::dup2 (capture, 1);
        ::dup2 (capture, 2);

        auto failures = std::make_shared<int> (0);
        const bool started = Launcher::openUrl ("https://a.example/page?token=secret#part", Launcher::UrlSource::outsideData,
                                                false, [failures] (const Launcher::Failure&) { ++*failures; });
        // For example, flooding expects 200 + 1 + 1 = 202 lines, while the working case expects 1.
        const auto expectedLines = (size_t) c.outputLines + (c.cutShort ? 1u : 0u) + (c.fails ? 1u : 0u);
        // A failing case also waits for its failure callback, not just for the lines.
        const bool allLogged = hubtest::pumpUntil ([&] { return logged().size() >= expectedLines && (! c.fails || *failures > 0); });
        // Pumps 300 ms more, so that extra lines would show in the exact count below.
        hubtest::pumpFor (300);

        ::dup2 (savedOut, 1);
        ::dup2 (savedErr, 2);
        ::close (savedOut);
        ::close (savedErr);
        ::close (capture);

        EXPECT_TRUE (started);
        ASSERT_TRUE (allLogged) << juce::StringArray (logged().data(), (int) logged().size()).joinIntoString ("\n");
        // The captured file must be empty: the opener's output reached only the log writer.
        EXPECT_EQ (terminal.loadFileAsString(), juce::String()) << "the opener wrote to the terminal";

        const auto all = logged();
        // The exact count shows that nothing was logged twice and that the flood was cut at 200
        // lines.
        ASSERT_EQ (all.size(), expectedLines);
        for (int i = 0; i < c.outputLines; ++i)
            EXPECT_TRUE (all[(size_t) i].startsWith ("chatty-opener: ")) << all[(size_t) i];
        if (std::string (c.name) == "chatty and failing")
        {
            EXPECT_EQ (all[0], "chatty-opener: out 1");
            EXPECT_EQ (all[1], "chatty-opener: err 1");
            EXPECT_EQ (all[18], "chatty-opener: no end");
        }
        if (c.cutShort)
            EXPECT_EQ (all[200], "chatty-opener: 300 more lines left out");
        if (c.fails)
        {
            // The failure line names the address with its query and fragment removed.
            EXPECT_TRUE (all.back().startsWith ("could not open https://a.example/page: chatty-opener ended with exit status "))
                << all.back();
            EXPECT_EQ (*failures, 1);
        }
        else
        {
            EXPECT_EQ (*failures, 0);
        }
        // The query value must appear in no log line.
        for (const auto& line : all)
            EXPECT_FALSE (line.contains ("secret")) << line;
    }

    // Back to the hub log, as every test program has it.
    Launcher::setLogWriter ([] (const juce::String& line) { HubLog::getInstance().write ("open", line); });
}
