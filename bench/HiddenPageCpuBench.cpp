// CPU of product pages out of sight: the processor time of this process (it
// plays the Hub: a window with product pages) and of the web-view helper
// with everything under it (web and network processes), first with no
// product page open, then for several minutes with one page that keeps a
// core busy in a worker and asks to print on a timer, opened, shown until
// it has loaded, then hidden. Reported minute by minute, as a share of one
// core, beside the run without the page.
//
//   xvfb-run -a build/bench/hidden_page_cpu_bench [minutes]   (see the .sh beside it)

#include "pages/product/ProductWebView.h"
#include "services/DataFolders.h"
#include "WebServiceFixture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace
{
/** CPU seconds of every process from /proc, by process id, and their parents. */
struct Processes
{
    std::map<int, double> cpu;
    std::map<int, int> parent;
};

Processes readProcesses()
{
    Processes all;
    const auto tick = (double) ::sysconf (_SC_CLK_TCK);
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const int pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        auto f = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), true);
        f.removeEmptyStrings();
        if (f.size() < 13)
            continue;
        all.parent[pid] = f[1].getIntValue();
        all.cpu[pid] = (double) (f[11].getLargeIntValue() + f[12].getLargeIntValue()) / tick;
    }
    return all;
}

/** This process and everything below it (the helper, its web and network
    processes), also processes that ended meanwhile: their time is kept
    by pid from the readings before. */
class TreeCpu
{
public:
    double read()
    {
        const auto all = readProcesses();
        std::vector<int> open { (int) ::getpid() };
        while (! open.empty())
        {
            const int pid = open.back();
            open.pop_back();
            if (auto found = all.cpu.find (pid); found != all.cpu.end())
                seen[pid] = found->second;
            for (const auto& [child, parent] : all.parent)
                if (parent == pid)
                    open.push_back (child);
        }
        double total = 0.0;
        for (const auto& [pid, seconds] : seen)
            total += seconds;
        return total;
    }

private:
    std::map<int, double> seen;
};

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

int ignoreXError (Display*, XErrorEvent*) { return 0; }

/** Share of one core over the span, pumping the message loop meanwhile. */
double measure (TreeCpu& tree, int seconds)
{
    const double before = tree.read();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // Read every second: a process that ends keeps the time it was last seen with.
    for (int i = 0; i < seconds; ++i)
    {
        pump (1000);
        tree.read();
    }
    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    return 100.0 * (tree.read() - before) / elapsed;
}
} // namespace

int main (int argc, char** argv)
{
    XSetErrorHandler (ignoreXError);
    const int minutes = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 5;
    juce::ScopedJuceInitialiser_GUI gui;
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::fprintf (stderr, "needs a display (run under xvfb-run)\n");
        return 2;
    }
    if (std::getenv ("QUORVELLE_WEBHELPER") == nullptr)
    {
        std::fprintf (stderr, "set QUORVELLE_WEBHELPER to the built quorvelle-webhelper\n");
        return 2;
    }

    webservice::WebServiceFixture server;
    if (! server.start())
        return 1;
    server.useDemoData();
    ::setenv ("QUORVELLE_WEBSITE_ORIGIN", server.origin().c_str(), 1);

    juce::DocumentWindow frame ("Product pages", juce::Colours::black, 0);
    frame.setUsingNativeTitleBar (true);
    auto* content = new juce::Component();
    content->setSize (1200, 800);
    frame.setContentOwned (content, true);
    frame.setVisible (true);

    TreeCpu tree;
    pump (2000);
    const double none = measure (tree, 60);
    std::printf ("no product page: %.2f %% of a core over 60 s\n", none);

    Product p;
    p.name = "busy";
    p.webUrl = juce::String (server.origin()) + "/test-pages/worker.html?print";
    ProductWebView page (p, [] {});
    content->addAndMakeVisible (page);
    page.setBounds (content->getLocalBounds());
    for (int i = 0; i < 600 && ! (page.isPageLoaded() && page.isPageRevealed()); ++i)
        pump (100);
    std::printf ("busy page shown: %.2f %% of a core over 10 s\n", measure (tree, 10));
    page.setVisible (false);

    double sum = 0.0;
    for (int m = 1; m <= minutes; ++m)
    {
        const double share = measure (tree, 60);
        sum += share;
        std::printf ("busy page hidden, minute %d: %.2f %% of a core (%+.2f against none)%s\n", m, share, share - none,
                     page.isPageUnavailable() ? ", its process ended" : "");
        std::fflush (stdout);
    }
    const double average = sum / minutes;
    std::printf ("busy page hidden for %d minutes: %.2f %% of a core on average, %+.2f against none (target: within 1)\n",
                 minutes, average, average - none);
    for (const auto& line : juce::StringArray::fromLines (getHubDataFolder().getChildFile ("webhelper.log").loadFileAsString()))
        if (line.contains ("ended") || line.contains ("unloaded"))
            std::printf ("  helper: %s\n", line.fromFirstOccurrenceOf (": ", false, false).toRawUTF8());
    return 0;
}
