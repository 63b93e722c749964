#pragma once

// Pages that misbehave, several at once in one window with the real helper:
// watches of the Hub's message loop and of the web processes' memory.

#include "ProductPageFixture.h"
#include "support/MessageThreadWatch.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace producttest
{
/** How long the Hub's own work on its message thread kept its window from
    reacting, a starved CPU not counted. */
using MessageLoopWatch = hubtest::MessageThreadWatch;

/** Samples the resident memory of the helper's web processes on a thread of
    its own, every 10 ms, and keeps the largest values seen. */
class WebProcessMemoryWatch
{
public:
    explicit WebProcessMemoryWatch (int helperPid)
        : sampler ([this, helperPid]
          {
              const auto pageBytes = (juce::int64) ::sysconf (_SC_PAGESIZE);
              while (! stop.load())
              {
                  int total = 0, count = 0;
                  for (int pid : producttest::webProcessesOf (helperPid))
                  {
                      const auto statm = juce::StringArray::fromTokens (
                          juce::File ("/proc/" + juce::String (pid) + "/statm").loadFileAsString(), false);
                      const auto mib = (int) (statm[1].getLargeIntValue() * pageBytes / (1024 * 1024));
                      largest.store (juce::jmax (largest.load(), mib));
                      total += mib;
                      ++count;
                  }
                  largestTotal.store (juce::jmax (largestTotal.load(), total));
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

    int largestMiB() const { return largest.load(); }
    /** The most all web processes held together, and the most running at once. */
    int largestTotalMiB() const { return largestTotal.load(); }
    int mostProcesses() const { return mostRunning.load(); }

private:
    std::atomic<bool> stop { false };
    std::atomic<int> largest { 0 }, largestTotal { 0 }, mostRunning { 0 };
    std::thread sampler;
};

inline int residentMiBOf (int pid)
{
    const auto statm = juce::StringArray::fromTokens (
        juce::File ("/proc/" + juce::String (pid) + "/statm").loadFileAsString(), false);
    return (int) (statm[1].getLargeIntValue() * (juce::int64) ::sysconf (_SC_PAGESIZE) / (1024 * 1024));
}

/** Samples the helper and every process below it on a thread of its own,
    every 10 ms: the most they held together and the helper alone, and every
    network process seen. */
class HelperMemoryWatch
{
public:
    explicit HelperMemoryWatch (int helperPid)
        : sampler ([this, helperPid]
          {
              while (! stop.load())
              {
                  int total = residentMiBOf (helperPid);
                  largestOwn.store (juce::jmax (largestOwn.load(), total));
                  for (const auto& p : producttest::descendantsOf (helperPid))
                  {
                      total += residentMiBOf (p.pid);
                      if (p.name.startsWith ("WebKitNetwork"))
                      {
                          const std::lock_guard<std::mutex> guard (lock);
                          networkPids.insert (p.pid);
                      }
                  }
                  largestTotal.store (juce::jmax (largestTotal.load(), total));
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

    int largestTotalMiB() const { return largestTotal.load(); }
    int largestOwnMiB() const { return largestOwn.load(); }
    int networkProcessesSeen() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return (int) networkPids.size();
    }

private:
    std::atomic<bool> stop { false };
    std::atomic<int> largestTotal { 0 }, largestOwn { 0 };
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
