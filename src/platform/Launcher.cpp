#include "platform/Launcher.h"

#include "platform/GioWatchdog.h"
#include "platform/OpenerOutput.h"
#include "platform/OpenerWait.h"
#include "platform/SpawnDetail.h"
#include "platform/Utf8Text.h"

#include <juce_events/juce_events.h>

#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform
{
namespace launcher_detail
{
constexpr int fileManagerTimeoutMs = 2500;

bool isControlCharacter (juce::juce_wchar c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f);
}

bool hasControlCharacters (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (isControlCharacter (*p))
            return true;
    return false;
}

/** "http://host/..." or "https://host/...": the authority must name a host. */
bool isAbsoluteWebAddress (const juce::String& url)
{
    const auto lower = url.toLowerCase();
    if (! lower.startsWith ("http://") && ! lower.startsWith ("https://"))
        return false;

    const auto rest = url.fromFirstOccurrenceOf ("://", false, false);
    const auto authority = rest.upToFirstOccurrenceOf ("/", false, false)
                               .upToFirstOccurrenceOf ("?", false, false)
                               .upToFirstOccurrenceOf ("#", false, false);
    const auto hostAndPort = authority.fromLastOccurrenceOf ("@", false, false);
    return hostAndPort.isNotEmpty() && ! hostAndPort.startsWithChar (':')
           && ! authority.containsAnyOf (" \t");
}

bool isMailAddress (const juce::String& url)
{
    return url.startsWithIgnoreCase ("mailto:") && url.length() > 7;
}

//==============================================================================
/** The log writer and its lock; kept to process exit (deliberately leaked):
    reader threads of programs still running may write at any time. */
struct LogWriterSlot
{
    std::mutex lock;
    Launcher::LogWriter writer;
};

LogWriterSlot& logWriterSlot()
{
    static auto* slot = new LogWriterSlot();
    return *slot;
}

void writeLog (const juce::String& line)
{
    Launcher::LogWriter writer;
    {
        auto& slot = logWriterSlot();
        std::lock_guard<std::mutex> l (slot.lock);
        writer = slot.writer;
    }
    if (writer)
        writer (line);
}

/** What the log may show of an address or path: no query or fragment (they
    can carry more than the log should keep). */
juce::String loggedTarget (const juce::String& target)
{
    return target.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
}

//==============================================================================
/** Children whose reaper thread could not start; collected on later launches. */
std::mutex leftoverLock;
std::vector<pid_t>& leftoverChildren()
{
    static std::vector<pid_t> pids;
    return pids;
}

void collectLeftovers()
{
    std::lock_guard<std::mutex> l (leftoverLock);
    auto& pids = leftoverChildren();
    pids.erase (std::remove_if (pids.begin(), pids.end(),
                                [] (pid_t pid) { return ::waitpid (pid, nullptr, WNOHANG) != 0; }),
                pids.end());
}

void reapInBackground (pid_t pid, ExitHandler onExit)
{
    collectLeftovers();
    try
    {
        std::thread ([pid, onExit]
        {
            int status = 0;
            pid_t reaped = -1;
            while ((reaped = ::waitpid (pid, &status, 0)) < 0 && errno == EINTR) {}
            if (reaped == pid && onExit)
                onExit (status);
        }).detach();
    }
    catch (const std::system_error&)
    {
        // Nobody waits for this child's outcome; it is only collected later.
        std::lock_guard<std::mutex> l (leftoverLock);
        leftoverChildren().push_back (pid);
    }
}

/** Owns the attributes of one posix_spawn call. */
class SpawnSetup
{
public:
    SpawnSetup()
    {
        ok = ::posix_spawn_file_actions_init (&actions) == 0;
        ok = ok && ::posix_spawnattr_init (&attributes) == 0;

        // Its own session (it outlives us and ignores our terminal), a clean
        // signal state, stdin from /dev/null and none of our descriptors.
        sigset_t none, all;
        sigemptyset (&none);
        sigfillset (&all);
        ok = ok && ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK
                                                                 | POSIX_SPAWN_SETSIGDEF) == 0;
        ok = ok && ::posix_spawnattr_setsigmask (&attributes, &none) == 0;
        ok = ok && ::posix_spawnattr_setsigdefault (&attributes, &all) == 0;
        ok = ok && ::posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0) == 0;
    }

    /** Last, after any redirection: the sources of the copies are closed too. */
    bool closeTheRest()
    {
        ok = ok && ::posix_spawn_file_actions_addclosefrom_np (&actions, 3) == 0;
        return ok;
    }

    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy (&actions);
        ::posix_spawnattr_destroy (&attributes);
    }

    SpawnSetup (const SpawnSetup&) = delete;
    SpawnSetup& operator= (const SpawnSetup&) = delete;

    bool ok = false;
    posix_spawn_file_actions_t actions {};
    posix_spawnattr_t attributes {};
};

/** Starts the program with exactly these arguments; searchPath: look a bare
    name up in PATH; outputFd: where its standard output and error go (-1:
    ours). Returns 0, or the error number of the failed start. */
int spawnDetached (const juce::String& program, const juce::StringArray& arguments, bool searchPath,
                   ExitHandler onExit = {}, int outputFd = -1)
{
    if (program.isEmpty())
        return ENOENT;

    std::vector<std::string> strings;
    strings.emplace_back (program.toStdString());
    for (const auto& a : arguments)
        strings.emplace_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    SpawnSetup setup;
    if (outputFd >= 0)
    {
        setup.ok = setup.ok && ::posix_spawn_file_actions_adddup2 (&setup.actions, outputFd, 1) == 0;
        setup.ok = setup.ok && ::posix_spawn_file_actions_adddup2 (&setup.actions, outputFd, 2) == 0;
    }
    if (! setup.closeTheRest())
        return EAGAIN;

    pid_t pid = -1;
    const int r = searchPath
                      ? ::posix_spawnp (&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ)
                      : ::posix_spawn (&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
    if (r != 0)
        return r;

    reapInBackground (pid, std::move (onExit));
    return 0;
}

//==============================================================================
juce::String errorText (int error)
{
    const auto* text = std::strerror (error);
    return Utf8Text::decode (text, std::strlen (text)).value_or ("error " + juce::String (error));
}

/** Logs the failure and hands it to the message thread (never inline: the
    caller may still be inside the click that asked). */
void reportLater (const Launcher::FailureCallback& onFailure, const juce::String& what,
                  Launcher::Failure::Cause cause, const juce::String& reason)
{
    writeLog (what + ": " + reason);
    if (onFailure)
        juce::MessageManager::callAsync ([onFailure, failure = Launcher::Failure { cause, reason }] { onFailure (failure); });
}

juce::String couldNotOpen (const juce::String& target)
{
    return "could not open " + loggedTarget (target);
}

/** "ended with exit status 3 (...)" for the opener's documented statuses. */
juce::String describeOpenerExit (const juce::String& name, int waitStatus)
{
    if (WIFSIGNALED (waitStatus))
        return name + " was stopped by signal " + juce::String (WTERMSIG (waitStatus));

    const int code = WEXITSTATUS (waitStatus);
    juce::String reason = name + " ended with exit status " + juce::String (code);
    switch (code)
    {
        case 1:   reason << " (it did not accept what it was given)"; break;
        case 2:   reason << " (the file or folder does not exist)"; break;
        case 3:   reason << " (no program is set up to open it)"; break;
        case 4:   reason << " (the program that should open it failed)"; break;
        case 127: reason << " (a program it needs is missing)"; break;
        default:  break;
    }
    return reason;
}

Launcher::Failure::Cause causeOfOpenerExit (int waitStatus)
{
    return WIFEXITED (waitStatus) && WEXITSTATUS (waitStatus) == 2 ? Launcher::Failure::Cause::missing
                                                                    : Launcher::Failure::Cause::noProgram;
}

//==============================================================================
/** Someone waits for the answer when a failure would be told: the wait
    shows from now until the opener has answered. */
std::shared_ptr<OpenerWait::Ticket> waitFor (const Launcher::FailureCallback& onFailure)
{
    return onFailure ? OpenerWait::begin() : nullptr;
}

void answered (const std::shared_ptr<OpenerWait::Ticket>& ticket)
{
    if (ticket != nullptr)
        ticket->answered();
}

/** Runs the opener with the one argument, its output going to the log; its
    exit status is waited for off the message thread, and a failure reaches
    onFailure there. The ticket (when someone waits) is answered when the
    opener has ended, after any failure was handed on. */
bool runOpener (const juce::String& argument, const Launcher::FailureCallback& onFailure,
                std::shared_ptr<OpenerWait::Ticket> ticket)
{
    const auto opener = Launcher::getOpenerProgram();
    const auto name = opener.fromLastOccurrenceOf ("/", false, false);

    int pipeFds[2] = { -1, -1 };
    std::shared_ptr<OpenerOutput> output;
    if (::pipe2 (pipeFds, O_CLOEXEC) == 0)
    {
        output = OpenerOutput::start (pipeFds[0], name, writeLog);
        if (output == nullptr)
        {
            ::close (pipeFds[1]);
            pipeFds[1] = -1;
        }
    }
    // No pipe: the output goes nowhere rather than to the terminal.
    const int outputFd = pipeFds[1] >= 0 ? pipeFds[1] : ::open ("/dev/null", O_WRONLY | O_CLOEXEC);

    ExitHandler onExit = [onFailure, name, argument, output, ticket] (int waitStatus)
    {
        if (WIFEXITED (waitStatus) && WEXITSTATUS (waitStatus) == 0)
            return answered (ticket);
        if (output != nullptr)
            output->waitForEnd (1000);
        reportLater (onFailure, couldNotOpen (argument), causeOfOpenerExit (waitStatus),
                     describeOpenerExit (name, waitStatus));
        answered (ticket);
    };

    const int error = spawnDetached (opener, { argument }, true, std::move (onExit), outputFd);
    if (outputFd >= 0)
        ::close (outputFd);   // the child has its copies; the reader sees the end when they close

    if (error != 0)
    {
        reportLater (onFailure, couldNotOpen (argument), Launcher::Failure::Cause::noProgram,
                     name + " could not be started: " + errorText (error));
        answered (ticket);
        return false;
    }
    return true;
}

//==============================================================================
/** The session bus address, without ever starting a bus of our own. */
juce::String sessionBusAddress()
{
    if (const auto* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
        return Utf8Text::decode (address, std::strlen (address)).value_or (juce::String());

    if (const auto* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
    {
        const auto socket = Utf8Text::decode (runtime, std::strlen (runtime)).value_or (juce::String()) + "/bus";
        struct stat st {};
        if (::stat (socket.toRawUTF8(), &st) == 0 && S_ISSOCK (st.st_mode))
            return "unix:path=" + socket;
    }
    return {};
}

constexpr const char* fileManagerName = "org.freedesktop.FileManager1";

bool busAnswersTrue (GDBusConnection* bus, const char* method, GCancellable* cancellable)
{
    GError* error = nullptr;
    auto* reply = g_dbus_connection_call_sync (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", method,
                                               g_variant_new ("(s)", fileManagerName), G_VARIANT_TYPE ("(b)"),
                                               G_DBUS_CALL_FLAGS_NO_AUTO_START, fileManagerTimeoutMs,
                                               cancellable, &error);
    g_clear_error (&error);
    if (reply == nullptr)
        return false;
    gboolean answer = FALSE;
    g_variant_get (reply, "(b)", &answer);
    g_variant_unref (reply);
    return answer != FALSE;
}

bool fileManagerIsActivatable (GDBusConnection* bus, GCancellable* cancellable)
{
    GError* error = nullptr;
    auto* reply = g_dbus_connection_call_sync (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                               G_VARIANT_TYPE ("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                               fileManagerTimeoutMs, cancellable, &error);
    g_clear_error (&error);
    if (reply == nullptr)
        return false;

    bool found = false;
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get (reply, "(as)", &names);
    while (g_variant_iter_loop (names, "&s", &name))
        found = found || g_strcmp0 (name, fileManagerName) == 0;
    g_variant_iter_free (names);
    g_variant_unref (reply);
    return found;
}

bool callShowItems (GDBusConnection* bus, const juce::File& file, GCancellable* cancellable)
{
    auto* uri = g_filename_to_uri (file.getFullPathName().toRawUTF8(), nullptr, nullptr);
    if (uri == nullptr)
        return false;

    GVariantBuilder uris;
    g_variant_builder_init (&uris, G_VARIANT_TYPE ("as"));
    g_variant_builder_add (&uris, "s", uri);
    g_free (uri);

    GError* error = nullptr;
    auto* reply = g_dbus_connection_call_sync (bus, fileManagerName, "/org/freedesktop/FileManager1",
                                               fileManagerName, "ShowItems",
                                               g_variant_new ("(ass)", &uris, ""), nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, fileManagerTimeoutMs,
                                               cancellable, &error);
    g_clear_error (&error);
    if (reply == nullptr)
        return false;
    g_variant_unref (reply);
    return true;
}

/** Asks the desktop's file manager to show the file selected; false when no
    file manager answered in time. */
bool showInFileManager (const juce::File& file)
{
    const auto address = sessionBusAddress();
    if (address.isEmpty())
        return false;

    bool shown = false;
    {
        GioWatchdog watchdog (fileManagerTimeoutMs);
        auto* cancellable = watchdog.get();

        GError* error = nullptr;
        // A private connection: GLib's shared one would stick to the first bus
        // this process ever met.
        auto* bus = g_dbus_connection_new_for_address_sync (
            address.toRawUTF8(),
            (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                    | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, &error);
        g_clear_error (&error);

        if (bus != nullptr)
        {
            if (busAnswersTrue (bus, "NameHasOwner", cancellable) || fileManagerIsActivatable (bus, cancellable))
                shown = callShowItems (bus, file, cancellable);

            g_dbus_connection_close_sync (bus, nullptr, nullptr);
            g_object_unref (bus);
        }
    }
    return shown;
}
} // namespace launcher_detail

//==============================================================================
void Launcher::setLogWriter (LogWriter writer)
{
    auto& slot = launcher_detail::logWriterSlot();
    std::lock_guard<std::mutex> l (slot.lock);
    slot.writer = std::move (writer);
}

bool Launcher::isOpenableUrl (const juce::String& url, bool allowMailto)
{
    if (url.isEmpty() || launcher_detail::hasControlCharacters (url))
        return false;
    return launcher_detail::isAbsoluteWebAddress (url) || (allowMailto && launcher_detail::isMailAddress (url));
}

bool Launcher::openUrl (const juce::String& url, UrlSource source, bool allowMailto, FailureCallback onFailure)
{
    // The Hub's own addresses may be e-mail addresses; anything else must
    // still be a well-formed address, never an option or a path.
    const bool mailtoAllowed = source == UrlSource::trusted || allowMailto;
    if (! isOpenableUrl (url, mailtoAllowed))
        return false;

    return launcher_detail::runOpener (url, onFailure, launcher_detail::waitFor (onFailure));
}

bool Launcher::revealFile (const juce::File& file, FailureCallback onFailure)
{
    if (! file.exists())
    {
        launcher_detail::reportLater (onFailure, launcher_detail::couldNotOpen (file.getFullPathName()),
                                      Failure::Cause::missing, "it no longer exists");
        return false;
    }

    // The file manager may take its time to answer too.
    auto ticket = launcher_detail::waitFor (onFailure);
    if (launcher_detail::showInFileManager (file))
    {
        launcher_detail::answered (ticket);
        return true;
    }

    return launcher_detail::runOpener (file.getParentDirectory().getFullPathName(), onFailure, std::move (ticket));
}

bool Launcher::openFile (const juce::File& file, FailureCallback onFailure)
{
    // An absolute path never starts with "-", so the opener cannot read it
    // as an option.
    if (! file.existsAsFile())
    {
        launcher_detail::reportLater (onFailure, launcher_detail::couldNotOpen (file.getFullPathName()),
                                      Failure::Cause::missing, "it no longer exists");
        return false;
    }
    return launcher_detail::runOpener (file.getFullPathName(), onFailure, launcher_detail::waitFor (onFailure));
}

bool Launcher::startProgram (const juce::File& program, const juce::StringArray& arguments, FailureCallback onFailure)
{
    const auto what = "could not start " + program.getFullPathName();
    if (! program.existsAsFile())
    {
        launcher_detail::reportLater (onFailure, what, Failure::Cause::missing, "the program file is missing");
        return false;
    }
    if (const int error = launcher_detail::spawnDetached (program.getFullPathName(), arguments, false); error != 0)
    {
        launcher_detail::reportLater (onFailure, what, Failure::Cause::notStarted, launcher_detail::errorText (error));
        return false;
    }
    return true;
}

juce::String Launcher::getOpenerProgram()
{
    if (const auto* opener = std::getenv ("QUORVELLE_URL_OPENER"); opener != nullptr && *opener != 0)
        if (auto program = Utf8Text::decode (opener, std::strlen (opener)))
            return *program;
    return "xdg-open";
}

} // namespace platform
