// Memory and idle CPU of product web pages: opens 1, then 5, then 15 product
// pages in one window against the local web service (demo website and a
// generated catalogue), and reports the resident and proportional memory of
// the web-view helper and of WebKit's processes under it, how many web
// processes serve the pages, and the CPU they use while the pages sit idle,
// shown and hidden. Then it opens a page that allocates without end (the
// local web service's /test-pages/memory.html) beside them and reports the
// largest resident memory its web process reached, sampled every 10 ms, how
// long until the helper ended that process, and what the helper logged.
//
//   xvfb-run -a build/bench/product_page_memory_bench   (see the .sh beside it)

#include "pages/product/ProductWebView.h"
#include "services/DataFolders.h"
#include "WebServiceFixture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace
{
struct ProcessInfo
{
    int pid = 0, parent = 0;
    juce::String name;
    double rssMiB = 0.0;
    double pssMiB = 0.0;
    long long cpuTicks = 0;
};

/** Proportional set size: shared pages counted once across processes. */
double pssMiBOf (int pid)
{
    const auto rollup = juce::File ("/proc/" + juce::String (pid) + "/smaps_rollup").loadFileAsString();
    for (const auto& line : juce::StringArray::fromLines (rollup))
        if (line.startsWith ("Pss:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / 1024.0;
    return 0.0;
}

std::map<int, ProcessInfo> allProcesses()
{
    std::map<int, ProcessInfo> result;
    const auto pageKiB = (double) ::sysconf (_SC_PAGESIZE) / 1024.0;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        ProcessInfo info;
        info.pid = entry.getFile().getFileName().getIntValue();
        if (info.pid <= 0)
            continue;
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        info.name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        auto f = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), true);
        f.removeEmptyStrings();
        if (f.size() < 22)
            continue;
        info.parent = f[1].getIntValue();
        info.cpuTicks = f[11].getLargeIntValue() + f[12].getLargeIntValue();
        info.rssMiB = (double) f[21].getLargeIntValue() * pageKiB / 1024.0;
        result[info.pid] = info;
    }
    return result;
}

/** The helper and every process below it. */
std::vector<ProcessInfo> helperTree (int helperPid)
{
    auto processes = allProcesses();
    std::vector<ProcessInfo> tree;
    std::vector<int> open { helperPid };
    while (! open.empty())
    {
        const int pid = open.back();
        open.pop_back();
        if (auto found = processes.find (pid); found != processes.end())
            tree.push_back (found->second);
        for (auto& [child, info] : processes)
            if (info.parent == pid)
                open.push_back (child);
    }
    return tree;
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Outside a real application the framework installs no X error handler,
    and Xlib's default one ends the process on harmless errors of a display
    without a window manager. */
int ignoreXError (Display*, XErrorEvent*) { return 0; }

struct Memory
{
    double rss = 0.0, pss = 0.0;
    int webProcesses = 0;
};

Memory report (const char* label, int helperPid)
{
    Memory m;
    juce::String parts;
    for (const auto& p : helperTree (helperPid))
    {
        const auto pss = pssMiBOf (p.pid);
        m.rss += p.rssMiB;
        m.pss += pss;
        if (p.name.startsWith ("WebKitWebProc"))
            ++m.webProcesses;
        parts << "  " << p.name << " " << juce::String (p.rssMiB, 1) << "/" << juce::String (pss, 1);
    }
    std::printf ("%-22s resident %7.1f MiB, proportional %7.1f MiB, web processes %d (per process resident/proportional MiB:%s)\n",
                 label, m.rss, m.pss, m.webProcesses, parts.toRawUTF8());
    return m;
}

void idleCpu (const char* label, int helperPid, int seconds)
{
    std::map<int, ProcessInfo> before;
    for (const auto& p : helperTree (helperPid))
        before[p.pid] = p;
    pump (seconds * 1000);

    double total = 0.0;
    juce::String parts;
    const auto tick = (double) ::sysconf (_SC_CLK_TCK);
    for (const auto& p : helperTree (helperPid))
    {
        const auto used = (double) (p.cpuTicks - (before.count (p.pid) != 0 ? before[p.pid].cpuTicks : 0)) / tick;
        total += used;
        parts << "  " << p.name << " " << juce::String (100.0 * used / seconds, 2) << "%";
    }
    std::printf ("%-22s idle CPU %.2f%% of one core over %d s:%s\n", label, 100.0 * total / seconds, seconds,
                 parts.toRawUTF8());
}
} // namespace

int main()
{
    XSetErrorHandler (ignoreXError);
    juce::ScopedJuceInitialiser_GUI gui;
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::fprintf (stderr, "needs a display (run under xvfb-run)\n");
        return 2;
    }

    webservice::WebServiceFixture server;
    if (! server.start())
        return 1;
    server.useDemoData();
    if (! server.generateProducts (10))
        return 1;
    ::setenv ("QUORVELLE_WEBSITE_ORIGIN", server.origin().c_str(), 1);
    if (std::getenv ("QUORVELLE_WEBHELPER") == nullptr)
    {
        std::fprintf (stderr, "set QUORVELLE_WEBHELPER to the built quorvelle-webhelper\n");
        return 2;
    }

    juce::DocumentWindow frame ("Product pages", juce::Colours::black, 0);
    frame.setUsingNativeTitleBar (true);
    auto* content = new juce::Component();
    content->setSize (1200, 800);
    frame.setContentOwned (content, true);
    frame.setVisible (true);
    auto& window = *content;

    std::vector<std::unique_ptr<ProductWebView>> pages;
    auto openPage = [&] (const juce::String& slug)
    {
        Product p;
        p.name = slug;
        p.webUrl = juce::String (server.origin()) + "/products/" + slug + "/";
        for (auto& page : pages)
            page->setVisible (false);
        pages.push_back (std::make_unique<ProductWebView> (p, [] {}));
        window.addAndMakeVisible (*pages.back());
        pages.back()->setBounds (window.getLocalBounds());
        for (int i = 0; i < 300 && ! (pages.back()->isPageLoaded() && pages.back()->isPageRevealed()); ++i)
            pump (100);
        pump (2000);   // let the page settle
    };

    openPage ("tallowmere");
    const int helper = pages.front()->getBrowser().getHelperProcessId();
    const auto one = report ("1 page open", helper);
    idleCpu ("1 page shown", helper, 10);
    pages.front()->setVisible (false);
    idleCpu ("1 page hidden", helper, 10);

    for (auto* slug : { "brasswick", "quillon-keys", "lanternfold", "halvard" })
        openPage (slug);
    const auto five = report ("5 pages open", helper);
    idleCpu ("5 pages, 1 shown", helper, 10);
    std::printf ("5 pages against 1: resident %.2fx, proportional %.2fx (target at most 1.5x, one web process)\n",
                 five.rss / one.rss, five.pss / one.pss);

    for (int i = 1; i <= 10; ++i)
        openPage (juce::String ("g") + juce::String (i).paddedLeft ('0', 4));
    const auto fifteen = report ("15 pages open", helper);
    std::printf ("15 pages against 1: resident %.2fx, proportional %.2fx\n", fifteen.rss / one.rss, fifteen.pss / one.pss);

    // A page that allocates without end, beside the fifteen: the largest
    // resident memory of any web process while it grows, sampled apart from
    // the message thread.
    std::atomic<bool> sampling { true };
    std::atomic<double> largestWebProcess { 0.0 };
    std::thread sampler ([&]
    {
        while (sampling.load())
        {
            for (const auto& p : helperTree (helper))
                if (p.name.startsWith ("WebKitWebProc") && p.rssMiB > largestWebProcess.load())
                    largestWebProcess.store (p.rssMiB);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    });
    {
        Product p;
        p.name = "memory";
        p.webUrl = juce::String (server.origin()) + "/test-pages/memory.html";
        for (auto& page : pages)
            page->setVisible (false);
        pages.push_back (std::make_unique<ProductWebView> (p, [] {}));
        window.addAndMakeVisible (*pages.back());
        pages.back()->setBounds (window.getLocalBounds());
    }
    auto& hungry = *pages.back();
    for (int i = 0; i < 1200 && ! hungry.isPageLoaded(); ++i)
        pump (100);
    const auto loadedAt = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < 1200 && ! hungry.isPageUnavailable(); ++i)
        pump (100);
    const auto endedAfter = (juce::Time::getMillisecondCounterHiRes() - loadedAt) / 1000.0;
    pump (500);
    sampling = false;
    sampler.join();
    int unavailable = 0;
    for (auto& page : pages)
        unavailable += page->isPageUnavailable() ? 1 : 0;
    std::printf ("memory-hungry page: its web process reached at most %.1f MiB resident; %s after %.1f s from its load;"
                 " %d of %d pages show the notice\n",
                 largestWebProcess.load(), hungry.isPageUnavailable() ? "ended" : "NOT ended", endedAfter,
                 unavailable, (int) pages.size());
    for (const auto& line : juce::StringArray::fromLines (getHubDataFolder().getChildFile ("webhelper.log").loadFileAsString()))
        if (line.startsWith ("quorvelle-webhelper") && line.contains ("]: the web process"))
            std::printf ("  helper: %s\n", line.fromFirstOccurrenceOf ("]: ", false, false).toRawUTF8());

    int helpers = 0;
    for (const auto& [pid, info] : allProcesses())
        if (info.parent == (int) ::getpid() && info.name.startsWith ("quorvelle-web"))
            ++helpers;
    std::printf ("helper processes: %d\n", helpers);

    pages.clear();
    pump (500);
    return 0;
}
