// start_to_window_bench: how long the real Hub takes from its start until its
// window is on the screen, with and without an interrupted update to finish.
// Run by bench/start_to_window_bench.sh, under an X server without a window
// manager (the window's own map is then seen on the root window).
//
//   start_to_window_bench --install ARCHIVE --version V [--kill-at STEP]
//       installs the archive as product "006" (the sound library) through the
//       Hub's install pipeline in the folders of QUORVELLE_FOLDERS_ROOT; with
//       --kill-at the process kills itself (SIGKILL) at the first
//       fault-injection step of that name ("recording": everything placed,
//       the record not yet written). Prints result=... and install_s=...
//   start_to_window_bench --start [--program PATH]
//       starts the Hub (this build's, or PATH) on the same folders and prints
//       window_s (start until its window is mapped), settled_s (until no
//       install journal is left: the recovery is done; equal to window_s
//       when there was none), then ends it (SIGTERM) and prints quit_s.

#include "downloads/DownloadManager.h"
#include "downloads/InstallJournal.h"
#include "downloads/InstallPipeline.h"
#include "platform/FaultInjection.h"
#include "services/HubSettings.h"

#include <juce_events/juce_events.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

int install (const juce::File& archive, const juce::String& version, const juce::String& killAt)
{
    if (killAt.isNotEmpty())
        platform::FaultInjection::setStepHook ([killAt] (const juce::String& what)
        {
            if (what == killAt)
                ::kill (::getpid(), SIGKILL);
        });

    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    int exitCode = 1;
    {
        DownloadManager manager (DownloadManager::TokenSource {});
        manager.waitForStartupRecovery();
        InstallJob job;
        job.productId = "006";
        job.version = version;
        job.archiveFile = archive;
        const auto began = nowSeconds();
        const auto outcome = InstallPipeline::installArchive (manager, job);
        std::cout << "result=\"" << (outcome.installed ? juce::String ("ok") : outcome.error) << "\""
                  << " install_s=" << nowSeconds() - began << std::endl;
        exitCode = outcome.installed && killAt.isEmpty() ? 0 : 1;
    }
    juce::MessageManager::deleteInstance();
    juce::DeletedAtShutdown::deleteAll();
    return exitCode;
}

bool isHubWindow (Display* display, Window window, pid_t pid)
{
    const auto pidAtom = XInternAtom (display, "_NET_WM_PID", True);
    if (pidAtom != None)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success
            && data != nullptr)
        {
            const auto owner = count == 1 && format == 32 ? (pid_t) *reinterpret_cast<unsigned long*> (data) : -1;
            XFree (data);
            if (owner == pid)
                return true;
        }
    }

    char* name = nullptr;
    const bool named = XFetchName (display, window, &name) != 0 && name != nullptr;
    const bool hub = named && juce::String::fromUTF8 (name) == "Quorvelle Hub";
    if (name != nullptr)
        XFree (name);
    return hub;
}

int start (const juce::String& program)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::cerr << "no X display\n";
        return 2;
    }
    const auto root = DefaultRootWindow (display);
    XSelectInput (display, root, SubstructureNotifyMask);
    XSync (display, False);

    // The Hub's own folders (QUORVELLE_FOLDERS_ROOT is inherited); nothing
    // answers at the web address, so no request reaches anything real.
    ::setenv (HubSettings::apiOriginVariable, "http://127.0.0.1:9", 1);
    ::setenv (HubSettings::websiteOriginVariable, "http://127.0.0.1:9", 1);
    const auto journal = InstallJournal::getFile ("006");

    const auto path = program.toStdString();
    char* argv[] = { const_cast<char*> (path.c_str()), nullptr };
    pid_t pid = -1;
    const auto began = nowSeconds();
    if (::posix_spawn (&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
    {
        std::cerr << "could not start " << path << "\n";
        return 2;
    }

    double window = -1.0;
    while (window < 0.0)
    {
        pollfd p { ConnectionNumber (display), POLLIN, 0 };
        if (XPending (display) == 0 && ::poll (&p, 1, 1000) <= 0)
        {
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                std::cerr << "the Hub ended before its window showed\n";
                return 1;
            }
            continue;
        }
        XEvent event {};
        XNextEvent (display, &event);
        if (event.type == MapNotify && isHubWindow (display, event.xmap.window, pid))
            window = nowSeconds() - began;
    }

    // The recovery goes on behind the window: done when its journal is gone.
    while (journal.exists())
        juce::Thread::sleep (20);
    const auto settled = nowSeconds() - began;

    const auto quitting = nowSeconds();
    ::kill (pid, SIGTERM);
    int status = 0;
    ::waitpid (pid, &status, 0);
    std::cout << "window_s=" << window << " settled_s=" << juce::jmax (window, settled)
              << " quit_s=" << nowSeconds() - quitting << std::endl;
    XCloseDisplay (display);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::String archive, version, killAt, program (HUB_PROGRAM_PATH);
    bool starting = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String key (argv[i]);
        const juce::String value (i + 1 < argc ? argv[i + 1] : "");
        if (key == "--install")       { archive = value; ++i; }
        else if (key == "--version")  { version = value; ++i; }
        else if (key == "--kill-at")  { killAt = value; ++i; }
        else if (key == "--program")  { program = value; ++i; }
        else if (key == "--start")    { starting = true; }
    }

    if (starting)
        return start (program);
    if (archive.isNotEmpty() && version.isNotEmpty())
        return install (juce::File (archive), version, killAt);

    std::cerr << "usage: start_to_window_bench --install ARCHIVE --version V [--kill-at STEP]\n"
                 "       start_to_window_bench --start [--program PATH]\n";
    return 2;
}
