// Memory and idle CPU of product web pages: opens 1, then 5 product pages in
// one window against the local web service (demo website), and reports the
// resident memory of the web-view helper and of WebKit's processes under it,
// and the CPU they use while the pages sit idle, shown and hidden.
//
//   xvfb-run -a build/bench/product_page_memory_bench   (see the .sh beside it)

#include "pages/product/ProductWebView.h"
#include "WebServiceFixture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <unistd.h>

namespace
{
struct ProcessInfo
{
    int pid = 0, parent = 0;
    juce::String name;
    double rssMiB = 0.0;
    long long cpuTicks = 0;
};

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

void report (const char* label, int helperPid)
{
    double total = 0.0;
    juce::String parts;
    for (const auto& p : helperTree (helperPid))
    {
        total += p.rssMiB;
        parts << "  " << p.name << " " << juce::String (p.rssMiB, 1) << " MiB";
    }
    std::printf ("%-22s total %7.1f MiB:%s\n", label, total, parts.toRawUTF8());
}

void idleCpu (const char* label, int helperPid, int seconds)
{
    auto ticks = [&] { long long t = 0; for (const auto& p : helperTree (helperPid)) t += p.cpuTicks; return t; };
    const auto before = ticks();
    pump (seconds * 1000);
    const auto used = (double) (ticks() - before) / (double) ::sysconf (_SC_CLK_TCK);
    std::printf ("%-22s idle CPU %.2f%% of one core over %d s\n", label, 100.0 * used / seconds, seconds);
}
} // namespace

int main()
{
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
    ::setenv ("QUORVELLE_WEBSITE_ORIGIN", server.origin().c_str(), 1);
    if (std::getenv ("QUORVELLE_WEBHELPER") == nullptr)
    {
        std::fprintf (stderr, "set QUORVELLE_WEBHELPER to the built quorvelle-webhelper\n");
        return 2;
    }

    juce::Component window;
    window.setSize (1200, 800);
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window.setVisible (true);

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
    report ("1 page open", helper);
    idleCpu ("1 page shown", helper, 10);
    pages.front()->setVisible (false);
    idleCpu ("1 page hidden", helper, 10);

    for (auto* slug : { "brasswick", "quillon-keys", "lanternfold", "halvard" })
        openPage (slug);
    report ("5 pages open", helper);
    idleCpu ("5 pages, 1 shown", helper, 10);

    int helpers = 0;
    for (const auto& [pid, info] : allProcesses())
        if (info.parent == (int) ::getpid() && info.name.startsWith ("quorvelle-web"))
            ++helpers;
    std::printf ("helper processes: %d\n", helpers);

    pages.clear();
    pump (500);
    window.removeFromDesktop();
    return 0;
}
