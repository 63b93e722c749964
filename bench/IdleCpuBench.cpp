// idle_cpu_bench: processor time of the real Hub sitting idle on its library
// page, side by side with a bare framework window (a DocumentWindow and
// nothing else) running in the same display over the same seconds, so both
// see the same machine load. The Hub starts signed in to the local web
// service (in-process, demo data) from a saved session, as after a restart.
// Run it through bench/idle_cpu_bench.sh (display, window manager, folders).
//
//   idle_cpu_bench [--seconds S] [--rounds R] [--hub PROGRAM] [--screenshot FILE]
//   idle_cpu_bench --bare        the bare window itself
//
// Each round measures both processes over S seconds (default 20, 3 rounds),
// first with the pointer away from both windows, then resting on the Hub's
// window, and prints their processor time in per cent of one core and their
// wake-ups per second (every time one of their threads went to sleep and
// was woken again).

#include "services/AuthManager.h"

#include "WebServiceFixture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace
{
int ignoreXError (Display*, XErrorEvent*) { return 0; }

/** The bare framework window: what any application of the framework costs
    while it sits idle on this display. */
int runBareWindow()
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::DocumentWindow window ("Bare window", juce::Colours::darkgrey, juce::DocumentWindow::allButtons);
    window.setUsingNativeTitleBar (true);
    window.setResizable (true, false);
    auto* content = new juce::Component();
    content->setSize (800, 500);
    window.setContentOwned (content, true);
    window.setTopLeftPosition (1080, 560);
    window.setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}

/** A process started with an argument vector; stopped and reaped at the end. */
struct Child
{
    pid_t pid = -1;

    explicit Child (const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        // Their own output is noise here.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~Child()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGTERM);
        for (int i = 0; i < 50 && ::waitpid (pid, nullptr, WNOHANG) == 0; ++i)
            juce::Thread::sleep (100);
        if (::kill (pid, 0) == 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    bool running() const { return pid > 0 && ::waitpid (pid, nullptr, WNOHANG) == 0; }
};

/** User and system time of a process, in seconds. */
double cpuSeconds (pid_t pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), true);
    fields.removeEmptyStrings();
    if (fields.size() < 13)
        return 0.0;
    return (double) (fields[11].getLargeIntValue() + fields[12].getLargeIntValue()) / (double) ::sysconf (_SC_CLK_TCK);
}

/** How often the process's threads have gone to sleep so far (each such
    sleep ends in a wake-up): their voluntary context switches. */
long long wakeUps (pid_t pid)
{
    long long total = 0;
    for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
        for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
            if (line.startsWith ("voluntary_ctxt_switches:"))
                total += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return total;
}

juce::String run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return {};
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    return output;
}

/** The Hub's top-level window on screen: x, y, width, height. */
std::optional<juce::Rectangle<int>> windowOf (pid_t pid)
{
    for (const auto& id : juce::StringArray::fromLines (run ({ "xdotool", "search", "--onlyvisible", "--pid", juce::String (pid), "--name", "Quorvelle Hub" })))
    {
        if (id.isEmpty() || ! id.containsOnly ("0123456789"))
            continue;
        int x = 0, y = 0, w = 0, h = 0;
        for (const auto& line : juce::StringArray::fromLines (run ({ "xdotool", "getwindowgeometry", "--shell", id })))
        {
            const auto value = line.fromFirstOccurrenceOf ("=", false, false).getIntValue();
            if (line.startsWith ("X=")) x = value;
            if (line.startsWith ("Y=")) y = value;
            if (line.startsWith ("WIDTH=")) w = value;
            if (line.startsWith ("HEIGHT=")) h = value;
        }
        if (w > 0 && h > 0)
            return juce::Rectangle<int> (x, y, w, h);
    }
    return std::nullopt;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : (v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0);
}

juce::String loadAverage()
{
    return juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false);
}

void measure (const char* label, pid_t hub, pid_t bare, int seconds, int rounds)
{
    std::vector<double> hubShare, bareShare, hubWakes, bareWakes;
    for (int r = 0; r < rounds; ++r)
    {
        const auto hubBefore = cpuSeconds (hub), bareBefore = cpuSeconds (bare);
        const auto hubWakesBefore = wakeUps (hub), bareWakesBefore = wakeUps (bare);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        juce::Thread::sleep (seconds * 1000);
        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        hubShare.push_back (100.0 * (cpuSeconds (hub) - hubBefore) / elapsed);
        bareShare.push_back (100.0 * (cpuSeconds (bare) - bareBefore) / elapsed);
        hubWakes.push_back ((double) (wakeUps (hub) - hubWakesBefore) / elapsed);
        bareWakes.push_back ((double) (wakeUps (bare) - bareWakesBefore) / elapsed);
        std::printf ("%-28s round %d: Hub %.2f %%, bare window %.2f %%, difference %+.2f; wake-ups/s Hub %.0f, bare %.0f (load %s)\n",
                     label, r + 1, hubShare.back(), bareShare.back(), hubShare.back() - bareShare.back(),
                     hubWakes.back(), bareWakes.back(), loadAverage().toRawUTF8());
        std::fflush (stdout);
    }
    std::printf ("%-28s median:  Hub %.2f %%, bare window %.2f %%, difference %+.2f %% of one core; "
                 "wake-ups/s Hub %.0f, bare %.0f\n", label,
                 median (hubShare), median (bareShare), median (hubShare) - median (bareShare),
                 median (hubWakes), median (bareWakes));
    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);
    if (args.contains ("--bare"))
        return runBareWindow();

    const auto option = [&] (const char* name, const juce::String& fallback)
    {
        const auto i = args.indexOf (name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    };
    const int seconds = juce::jmax (1, option ("--seconds", "20").getIntValue());
    const int rounds = juce::jmax (1, option ("--rounds", "3").getIntValue());
    const auto hubProgram = option ("--hub", HUB_PROGRAM_PATH);
    const auto screenshot = option ("--screenshot", {});

    XSetErrorHandler (ignoreXError);
    juce::ScopedJuceInitialiser_GUI gui;
    if (std::getenv ("DISPLAY") == nullptr || std::getenv ("QUORVELLE_FOLDERS_ROOT") == nullptr)
    {
        std::fprintf (stderr, "run it through bench/idle_cpu_bench.sh (needs a display and a folder root)\n");
        return 2;
    }

    webservice::WebServiceFixture server;
    if (! server.start())
        return 1;
    server.useDemoData();
    ::setenv ("QUORVELLE_API_ORIGIN", server.origin().c_str(), 1);
    ::setenv ("QUORVELLE_WEBSITE_ORIGIN", server.origin().c_str(), 1);

    // A saved session, as a previous run of the Hub leaves it.
    {
        AuthManager previousRun;
        std::optional<bool> signedIn;
        previousRun.login ("demo@quorvelle.test", "demo-password", true, [&] (bool ok, const juce::String&) { signedIn = ok; });
        for (int i = 0; i < 300 && ! signedIn.has_value(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        if (! signedIn.value_or (false))
        {
            std::fprintf (stderr, "could not sign in to the local web service\n");
            return 1;
        }
    }

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    Child bare ({ self, "--bare" });
    Child hub ({ hubProgram.toStdString() });
    if (! bare.running() || ! hub.running())
    {
        std::fprintf (stderr, "could not start %s\n", hubProgram.toRawUTF8());
        return 1;
    }

    // The library page has asked for the whole catalogue; then everything it
    // fetches (artwork, messages) arrives and its fades end.
    server.waitForRequests ("/api/products/", 1, std::chrono::seconds (120));
    size_t seen = 0;
    for (int quiet = 0; quiet < 5;)
    {
        juce::Thread::sleep (1000);
        const auto now = server.requests().size();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    const auto hubWindow = windowOf (hub.pid);
    if (! hubWindow.has_value() || ! hub.running())
    {
        std::fprintf (stderr, "the Hub shows no window\n");
        return 1;
    }
    if (screenshot.isNotEmpty())
        run ({ "import", "-window", "root", screenshot });

    std::printf ("Hub %s, window %s; %d rounds of %d s\n", hubProgram.toRawUTF8(), hubWindow->toString().toRawUTF8(), rounds, seconds);
    run ({ "xdotool", "mousemove", "0", "1079" });
    measure ("pointer away from both", hub.pid, bare.pid, seconds, rounds);
    const auto onHub = hubWindow->getCentre();
    run ({ "xdotool", "mousemove", juce::String (onHub.x), juce::String (onHub.y) });
    juce::Thread::sleep (2000);
    measure ("pointer resting on the Hub", hub.pid, bare.pid, seconds, rounds);
    return 0;
}
