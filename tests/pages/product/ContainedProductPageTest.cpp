// Pages that misbehave stay in their box, with the real helper, real pages
// of the local web service and real clicks: a page that never returns or
// that allocates without end is ended with the web process it shares, every
// page of that process shows the notice, and pages opened afterwards show
// their content; dialogs and printing draw nothing; the Hub's own message
// loop keeps running throughout.

#include "ContainedPageFixture.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"
#include "support/RenderProbe.h"
#include "support/ScreenCapture.h"

#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <time.h>
#include <vector>

namespace
{
using producttest::ContainedProductPageTest;
using producttest::MessageLoopWatch;
using producttest::WebProcessMemoryWatch;

using producttest::countLogLines;

/** Names of the visible windows on the display (a print window would be one). */
juce::StringArray visibleWindowNames()
{
    juce::ChildProcess search;
    juce::StringArray names;
    if (! search.start (juce::StringArray { "xdotool", "search", "--onlyvisible", "--name", "." }))
        return names;
    for (const auto& id : juce::StringArray::fromLines (search.readAllProcessOutput()))
    {
        if (id.trim().isEmpty())
            continue;
        juce::ChildProcess name;
        if (name.start (juce::StringArray { "xdotool", "getwindowname", id.trim() }))
            names.add (name.readAllProcessOutput().trim());
    }
    names.sort (false);
    return names;
}


} // namespace

// The watch the tests below judge the Hub's message loop by: a block by
// the code on the message thread counts in full, whether it works or waits;
// a message thread that only waited for a CPU is not blocked.
TEST (MessageThreadWatchTest, aBlockOnTheMessageThreadCountsInFullWhetherItWorksOrWaits)
{
    const struct { const char* name; std::function<void()> block; } blocks[] = {
        { "waits", [] { std::this_thread::sleep_for (std::chrono::milliseconds (3500)); } },
        { "works", []
          {
              // 3.5 s of this thread's own CPU, however long a loaded machine makes it take.
              const auto cpuMs = []
              {
                  timespec t {};
                  ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
                  return (juce::int64) t.tv_sec * 1000 + t.tv_nsec / 1000000;
              };
              const auto end = cpuMs() + 3500;
              for (volatile int spin = 0; cpuMs() < end; spin = spin + 1) {}
          } },
    };
    for (const auto& [name, block] : blocks)
    {
        SCOPED_TRACE (name);
        producttest::MessageLoopWatch watch;
        hubtest::pumpFor (200);
        juce::MessageManager::callAsync (block);
        ASSERT_TRUE (hubtest::pumpPostedMessages());
        hubtest::pumpFor (200);
        watch.stop();
        EXPECT_GE (watch.longestGapMs(), 3000u);
        EXPECT_GE (watch.longestWallGapMs(), watch.longestGapMs());
    }
}

TEST (MessageThreadWatchTest, aMessageThreadStarvedOfCpuIsNotBlocked)
{
    ASSERT_GE (producttest::MessageLoopWatch::runQueueWaitNs ((int) ::gettid()), 0) << "the scheduler counts no waits";

    // The message thread shares one CPU with threads that never sleep, at
    // the lowest priority there is: it waits for the CPU most of the time.
    // A quiet machine may still give it the CPU often enough: the
    // starvation is made harder (more spinners, longer) until the message
    // thread did wait, checked by the watch's own wall-clock gap.
    cpu_set_t before, one;
    ASSERT_EQ (::pthread_getaffinity_np (::pthread_self(), sizeof (before), &before), 0);
    int cpu = 0;
    while (! CPU_ISSET (cpu, &before))
        ++cpu;
    CPU_ZERO (&one);
    CPU_SET (cpu, &one);
    const int policyBefore = ::sched_getscheduler (0);
    sched_param paramBefore {};
    ::sched_getparam (0, &paramBefore);

    bool starved = false;
    for (int attempt = 1; attempt <= 5 && ! starved; ++attempt)
    {
        // Watching from a thread of its own, started first: it keeps this
        // thread's usual CPUs and priority.
        producttest::MessageLoopWatch watch;
        std::atomic<bool> spinning { true };
        std::vector<std::thread> spinners;
        for (int i = 0; i < 4 * attempt; ++i)
            spinners.emplace_back ([&]
            {
                ::pthread_setaffinity_np (::pthread_self(), sizeof (one), &one);
                while (spinning.load()) {}
            });
        ASSERT_EQ (::pthread_setaffinity_np (::pthread_self(), sizeof (one), &one), 0);
        const sched_param none {};
        ASSERT_EQ (::sched_setscheduler (0, SCHED_IDLE, &none), 0);

        hubtest::pumpFor (3000 * attempt);
        watch.stop();

        ::sched_setscheduler (0, policyBefore, &paramBefore);
        ::pthread_setaffinity_np (::pthread_self(), sizeof (before), &before);
        spinning = false;
        for (auto& spinner : spinners)
            spinner.join();

        std::cout << "[          ] starved (" << attempt << "), a message waited " << watch.longestWallGapMs() << " ms, "
                  << watch.longestGapMs() << " ms of it with a CPU" << std::endl;
        // A clock on the message thread sees a pause a hundred times its
        // usual ticks; next to none of it is the thread's own.
        starved = watch.longestWallGapMs() > 500u;
        if (starved)
            EXPECT_LT (watch.longestGapMs(), watch.longestWallGapMs() / 5);
    }
    ASSERT_TRUE (starved) << "the message thread could not be starved of its CPU";
}

TEST_F (ContainedProductPageTest, aPageThatNeverReturnsIsEndedWithItsProcessShownOrHiddenAndLaterPagesShowTheirContent)
{
    if (logintest::runCurrentTestOnPrivateDisplay())
        return;
    host = std::make_unique<hubtest::DesktopWindow> (content, 1000, 720);
    content.setBounds (0, 0, 1000, 720);

    // Shown and busy once loaded; hidden (a page opened and left, loading
    // out of sight) and busy before it ever finishes loading.
    const std::pair<bool, const char*> rounds[] = { { true, "/test-pages/busy.html" }, { false, "/test-pages/busy.html?now" } };
    int endingsSoFar = 0;
    for (const auto& [busyShown, busyPath] : rounds)
    {
        SCOPED_TRACE (busyPath);
        pages.clear();
        auto& calm = addPage (producttest::pagePath, true);
        ASSERT_TRUE (waitUntilShown (calm));
        const int helper = calm.getBrowser().getHelperProcessId();

        MessageLoopWatch loop;
        const auto busySince = juce::Time::getMillisecondCounterHiRes() / 1000.0;
        auto& busy = addPage (busyPath, busyShown);

        // A page opened while the process is stuck (seconds after the busy
        // page finished loading) does not join it: it shows its content.
        ProductWebView* during = nullptr;
        if (busyShown)
        {
            ASSERT_TRUE (hubtest::pumpUntil ([&] { return busy.isPageLoaded(); }));
            hubtest::pumpFor (6000);
            during = &addPage ("/test-site/products/brasswick/", true);
        }

        // Both pages of the stuck process show the notice, the helper lives on.
        const auto seconds = waitUntilUnavailable ({ &busy, &calm }, busySince);
        loop.stop();   // the screenshots below are the test's work, not the Hub's
        std::cout << "[          ] the busy page was ended " << seconds << " s after it was opened; the Hub kept a message "
                  << "waiting " << loop.longestGapMs() << " ms at most (" << loop.longestWallGapMs()
                  << " ms with the time it waited for a CPU)" << std::endl;
        screenshot (busyShown ? "product-page-busy-ended.png" : "product-page-hidden-busy-ended.png");
        EXPECT_FALSE (busy.getBrowser().isVisible());
        EXPECT_FALSE (calm.getBrowser().isVisible());
        const auto image = hubtest::renderComponent (calm);
        EXPECT_GT (hubtest::countPixels (image, { 0, 56, 1000, 664 }, [] (juce::Colour c) { return c.getBrightness() > 0.3f; }), 20)
            << "the notice is drawn";
        EXPECT_EQ (calm.getBrowser().getHelperProcessId(), -1);
        EXPECT_TRUE (producttest::isRunning (helper));
        // The Hub went on while the page hung: it never waited for the helper.
        EXPECT_LT (loop.longestGapMs(), seconds * 1000.0 / 4) << "the Hub's window stopped reacting";
        // Ended once, for all its pages (the log keeps earlier rounds), and
        // the hub log names the page that hung, without its query.
        const auto helperLog = getHubDataFolder().getChildFile ("webhelper.log").loadFileAsString();
        int endings = 0;
        for (const auto& line : juce::StringArray::fromLines (helperLog))
            endings += line.contains ("left a page unanswered") ? 1 : 0;
        EXPECT_EQ (endings, ++endingsSoFar) << helperLog;
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return countLogLines ("Product page: ended the page " + url ("/test-pages/busy.html")
                                                                     + " (unanswered)") == endingsSoFar; }))
            << HubLog::getInstance().getRecentText();

        if (during != nullptr)
            expectContentShown (*during, "/test-site/products/brasswick/");

        // A page opened afterwards shows its content, in the same helper.
        auto& later = addPage (producttest::featuresPath, true);
        expectContentShown (later, producttest::featuresPath);
        EXPECT_EQ (later.getBrowser().getHelperProcessId(), helper);

        // The calm page, shown again, is rebuilt and shows its content.
        calm.toFront (false);
        calm.updateProduct (calm.getProduct());
        expectContentShown (calm, producttest::pagePath);
    }
}

TEST_F (ContainedProductPageTest, aPageThatAllocatesWithoutEndIsEndedBelowTheLimitAndLaterPagesShowTheirContent)
{
    if (logintest::runCurrentTestOnPrivateDisplay())
        return;
    host = std::make_unique<hubtest::DesktopWindow> (content, 1000, 720);
    content.setBounds (0, 0, 1000, 720);

    // Step by step (the page keeps answering), and as fast as the engine can.
    // Nothing but its memory can end it (as fast as it can, on a loaded
    // machine, it may use a hang's CPU first; see below): it is shown (its hidden neighbour
    // shares its process, which so counts as shown and is never judged for
    // CPU out of sight), and it never keeps the process from answering for
    // anything near the 8 s of CPU a hang takes (step by step it answers
    // between blocks; as fast as it can, it fills the limit with a fraction
    // of that), however long a loaded machine makes it take.
    const char* hungryPaths[] = { "/test-pages/memory.html", "/test-pages/memory.html?wasm", "/test-pages/memory.html?fast" };
    const int unansweredBefore = countLogLines ("(unanswered)");
    const auto calmUnanswered = [this] { return countLogLines ("Product page: ended the page " + url (producttest::pagePath) + " (unanswered)"); };
    const int calmUnansweredBefore = calmUnanswered();
    for (int round = 1; round <= 3; ++round)
    {
        const auto* hungryPath = hungryPaths[round - 1];
        SCOPED_TRACE (hungryPath);
        pages.clear();
        auto& calm = addPage (producttest::pagePath, false);
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return calm.isPageLoaded(); }));
        const int helper = calm.getBrowser().getHelperProcessId();
        WebProcessMemoryWatch memory (helper);
        MessageLoopWatch loop;
        const auto watchedFrom = juce::Time::getMillisecondCounterHiRes();

        auto& hungry = addPage (hungryPath, true);
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return hungry.isPageLoaded(); }));
        const auto seconds = waitUntilUnavailable ({ &hungry, &calm }, juce::Time::getMillisecondCounterHiRes() / 1000.0);
        loop.stop();
        const auto watchedMs = juce::Time::getMillisecondCounterHiRes() - watchedFrom;
        std::cout << "[          ] the hungry page was ended after " << seconds << " s, its web process held at most "
                  << memory.largestMiB() << " MiB; the Hub kept a message waiting " << loop.longestGapMs()
                  << " ms at most (" << loop.longestWallGapMs() << " ms with the time it waited for a CPU)" << std::endl;
        EXPECT_LT (memory.largestMiB(), 1536);
        // The Hub went on while the page grew: it never waited for the helper.
        EXPECT_LT (loop.longestGapMs(), watchedMs / 4) << "the Hub's window stopped reacting";

        // Ended once for each round, for its memory. As fast as it can, on a
        // loaded machine, it may use the 8 s of CPU a hang takes before it
        // fills the limit: ended as unanswered, which is the page's end too.
        const auto ended = "Product page: ended the page " + url ("/test-pages/memory.html");
        const auto endings = [&] { return countLogLines (ended + " (memory)") + countLogLines (ended + " (unanswered)"); };
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return endings() >= round; }))
            << HubLog::getInstance().getRecentText() << getHubDataFolder().getChildFile ("webhelper.log").loadFileAsString();
        ASSERT_TRUE (hubtest::pumpPostedMessages());
        EXPECT_EQ (endings(), round) << HubLog::getInstance().getRecentText();
        // Only the fast allocator, and the page sharing its process with it.
        const int hungryUnanswered = countLogLines (ended + " (unanswered)");
        const bool fast = juce::String (hungryPath).endsWith ("?fast");
        EXPECT_LE (hungryUnanswered, fast ? 1 : 0) << "only the fast allocator can use a hang's CPU; "
                                                   << HubLog::getInstance().getRecentText();
        EXPECT_EQ (calmUnanswered() - calmUnansweredBefore, hungryUnanswered);
        EXPECT_EQ (countLogLines ("(unanswered)") - unansweredBefore, 2 * hungryUnanswered) << HubLog::getInstance().getRecentText();
        if (hungryUnanswered == 0)
            EXPECT_GT (memory.largestMiB(), 512) << "the page did allocate";
        else
            std::cout << "[          ] the fast allocator was ended as unanswered before it reached the memory limit" << std::endl;

        auto& later = addPage (producttest::featuresPath, true);
        expectContentShown (later, producttest::featuresPath);
        EXPECT_EQ (later.getBrowser().getHelperProcessId(), helper);
    }
}

TEST_F (ContainedProductPageTest, aLoopOfDialogsIsAnsweredQuietlyLoggedOnceAndThePageAnswersAfterwards)
{
    RUN_ON_OWN_DISPLAY();
    auto& v = open (product ("/test-pages/dialogs.html?loop"));
    ASSERT_TRUE (waitUntilShown (v));
    ASSERT_TRUE (waitForScript (v, "window.answers !== null", "true", {}));

    // Alerts dismissed, confirm() false, prompt() dismissed (null, not its default).
    const auto answers = juce::JSON::parse (evaluate (v, "window.answers", {}).value_or ("null"));
    EXPECT_EQ ((int) answers.getProperty ("alerts", -1), 300);
    const auto* confirms = answers.getProperty ("confirms", {}).getArray();
    const auto* prompts = answers.getProperty ("prompts", {}).getArray();
    ASSERT_TRUE (confirms != nullptr && prompts != nullptr);
    EXPECT_EQ (confirms->size(), 20);
    EXPECT_EQ (prompts->size(), 20);
    for (const auto& c : *confirms)
        EXPECT_TRUE (c.isBool() && ! (bool) c);
    for (const auto& p : *prompts)
        EXPECT_TRUE (p.isVoid()) << juce::JSON::toString (p);

    // Once per kind and page, with no query.
    const auto address = url ("/test-pages/dialogs.html");
    EXPECT_TRUE (hubtest::pumpUntil ([] { return countLogLines ("answered a prompt") >= 1; }));
    EXPECT_EQ (countLogLines ("answered an alert quietly at " + address), 1) << HubLog::getInstance().getRecentText();
    EXPECT_EQ (countLogLines ("answered a confirm box with no at " + address), 1);
    EXPECT_EQ (countLogLines ("answered a prompt with no text at " + address), 1);
    EXPECT_FALSE (HubLog::getInstance().getRecentText().contains ("dialogs.html?loop"));
}

TEST_F (ContainedProductPageTest, clickedDialogsAndPrintingDrawNothingAndLeavingThePageIsAllowed)
{
    RUN_ON_OWN_DISPLAY();
    auto& v = open (product ("/test-pages/dialogs.html"));
    ASSERT_TRUE (waitUntilShown (v));
    waitForScript (v, "document.documentElement.hasAttribute('data-quorvelle-ready')", "true");
    const auto windowsBefore = visibleWindowNames();
    const auto before = hubtest::captureSettledWindow (window->host);
    ASSERT_TRUE (before.isValid());

    // A real click: an alert, a confirm and a prompt box, answered at once.
    clickElement (v, "#ask");
    ASSERT_TRUE (waitForScript (v, "window.asked", "1", {}));
    EXPECT_EQ (evaluate (v, "JSON.stringify(window.lastAnswers)", {}), juce::String ("\"[false,null]\""));
    const auto afterDialogs = hubtest::captureSettledWindow (window->host);
    screenshot ("product-page-after-dialogs.png");
    EXPECT_LT (hubtest::countDifferentPixels (before, afterDialogs), 50) << "a dialog was drawn";

    // Printing: refused, no window of its own (a print window would also
    // hold the page's script until it closed).
    clickElement (v, "#print");
    EXPECT_TRUE (hubtest::pumpUntil ([] { return countLogLines ("refused to print at") >= 1; }))
        << HubLog::getInstance().getRecentText();
    hubtest::pumpFor (2000);
    EXPECT_EQ (visibleWindowNames(), windowsBefore);
    EXPECT_TRUE (waitForScript (v, "window.printed", "1", {}));
    EXPECT_LT (hubtest::countDifferentPixels (before, hubtest::captureSettledWindow (window->host)), 50);

    // The page asks before it is left (it had a click): it is left.
    evaluate (v, "location.href = '/test-pages/opened'", {});
    EXPECT_TRUE (waitForPath (v, "/test-pages/opened"));
    EXPECT_TRUE (hubtest::pumpUntil ([] { return countLogLines ("let the page be left without asking at") >= 1; }))
        << HubLog::getInstance().getRecentText();
}
