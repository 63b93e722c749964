#pragma once

// Pages that misbehave, several at once in one window with the real helper:
// watches of the Hub's message loop and of the web processes' memory.

#include "ProductPageFixture.h"
#include "support/MessageThreadWatch.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>

namespace producttest
{
/** How long the Hub's own work on its message thread kept its window from
    reacting, a starved CPU not counted. */
using MessageLoopWatch = hubtest::MessageThreadWatch;

/** A line of /proc/<pid>/status ("VmHWM:" ...), in MiB; 0 when gone. */
inline int statusMiB (int pid, const char* field)
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString()))
        if (line.startsWith (field))
            return (int) (line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / 1024);
    return 0;
}

inline int residentMiBOf (int pid)
{
    const auto statm = juce::StringArray::fromTokens (
        juce::File ("/proc/" + juce::String (pid) + "/statm").loadFileAsString(), false);
    return (int) (statm[1].getLargeIntValue() * (juce::int64) ::sysconf (_SC_PAGESIZE) / (1024 * 1024));
}

/** A process on its way out: a kill waits for it (SIGKILL pending), or it
    has let go of its memory. */
inline bool isEnding (int pid)
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString()))
        if (line.startsWith ("ShdPnd:") || line.startsWith ("SigPnd:"))
            if ((line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64() & (1LL << (SIGKILL - 1))) != 0)
                return true;
    return residentMiBOf (pid) == 0;
}

/** The most the helper itself read of all its processes together when it
    ended one for memory ("held N MiB together" in webhelper.log); 0 when
    it never did. */
inline int mostTheHelperRead()
{
    int most = 0;
    for (const auto& line : juce::StringArray::fromLines (getHubDataFolder().getChildFile ("webhelper.log").loadFileAsString()))
        if (line.contains ("the helper and its processes held "))
            most = juce::jmax (most, line.fromFirstOccurrenceOf ("the helper and its processes held ", false, false).getIntValue());
    return most;
}

/** The web processes of the helper, watched on a thread of its own: the
    largest any of them held (the kernel's own peak of each, VmHWM, which
    no sampling can miss), and the most running at once (a process on its
    way out not counted: the engine may start the next before the last
    one is gone). */
class WebProcessMemoryWatch
{
public:
    explicit WebProcessMemoryWatch (int helperPid)
        : sampler ([this, helperPid]
          {
              while (! stop.load())
              {
                  int count = 0;
                  for (int pid : producttest::webProcessesOf (helperPid))
                  {
                      largest.store (juce::jmax (largest.load(), statusMiB (pid, "VmHWM:")));
                      count += isEnding (pid) ? 0 : 1;
                  }
                  mostRunning.store (juce::jmax (mostRunning.load(), count));
                  std::this_thread::sleep_for (std::chrono::milliseconds (10));
              }
          })
    {
    }

    ~WebProcessMemoryWatch()
    {
        stop = true;
        sampler.join();
    }

    /** The kernel's peak of each process, the largest of them (read until
        the process is gone: it cannot have grown after it was ended). */
    int largestMiB() const { return largest.load(); }
    int mostProcesses() const { return mostRunning.load(); }

private:
    std::atomic<bool> stop { false };
    std::atomic<int> largest { 0 }, mostRunning { 0 };
    std::thread sampler;
};

/** The helper and every process below it: the helper's own peak (the
    kernel's, VmHWM), and every network process seen. What they held
    together is judged by what the helper read (mostTheHelperRead). */
class HelperMemoryWatch
{
public:
    explicit HelperMemoryWatch (int helperPid)
        : sampler ([this, helperPid]
          {
              while (! stop.load())
              {
                  largestOwn.store (juce::jmax (largestOwn.load(), statusMiB (helperPid, "VmHWM:")));
                  for (const auto& p : producttest::descendantsOf (helperPid))
                      if (p.name.startsWith ("WebKitNetwork"))
                      {
                          const std::lock_guard<std::mutex> guard (lock);
                          networkPids.insert (p.pid);
                      }
                  std::this_thread::sleep_for (std::chrono::milliseconds (10));
              }
          })
    {
    }

    ~HelperMemoryWatch()
    {
        stop = true;
        sampler.join();
    }

    int largestOwnMiB() const { return largestOwn.load(); }
    int networkProcessesSeen() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return (int) networkPids.size();
    }

private:
    std::atomic<bool> stop { false };
    std::atomic<int> largestOwn { 0 };
    mutable std::mutex lock;
    std::set<int> networkPids;
    std::thread sampler;
};

class ContainedProductPageTest : public ProductWebViewTest
{
protected:
    ProductWebView& addPage (const std::string& path, bool shown)
    {
        pages.push_back (std::make_unique<ProductWebView> (product (path), [] {}));
        auto& page = *pages.back();
        page.setVisible (shown);
        content.addChildComponent (page);
        page.setBounds (0, 0, 1000, 720);
        if (shown)
            page.toFront (false);
        return page;
    }

    void openWindow()
    {
        host = std::make_unique<hubtest::DesktopWindow> (content, 1000, 720);
        content.setBounds (0, 0, 1000, 720);
    }

    /** A page at any address (addPage takes a path of the local service). */
    ProductWebView& addPageAt (const juce::String& address, bool shown)
    {
        auto p = product();
        p.webUrl = address;
        pages.push_back (std::make_unique<ProductWebView> (p, [] {}));
        auto& page = *pages.back();
        page.setVisible (shown);
        content.addChildComponent (page);
        page.setBounds (0, 0, 1000, 720);
        if (shown)
            page.toFront (false);
        return page;
    }

    /** The page shows its own content: its document is the one asked for
        and its body holds text. */
    void expectContentShown (ProductWebView& page, const std::string& path)
    {
        ASSERT_TRUE (waitUntilShown (page)) << path;
        EXPECT_FALSE (page.isPageUnavailable()) << path;
        EXPECT_TRUE (waitForPath (page, path));
        EXPECT_TRUE (waitForScript (page, "document.body.innerText.length > 20", "true", {})) << path;
    }

    /** Waits until every page shows the notice; the seconds it took. */
    double waitUntilUnavailable (const std::vector<ProductWebView*>& which, double startedAt)
    {
        for (auto* page : which)
            EXPECT_TRUE (hubtest::pumpUntil ([page] { return page->isPageUnavailable(); })) << page->getUrl();
        return juce::Time::getMillisecondCounterHiRes() / 1000.0 - startedAt;
    }

    juce::Component content;
    std::unique_ptr<hubtest::DesktopWindow> host;
    std::vector<std::unique_ptr<ProductWebView>> pages;

    void TearDown() override
    {
        pages.clear();
        host.reset();
        ProductWebViewTest::TearDown();
    }
};
} // namespace producttest
