// What pages may cost the Hub, with the real helper and real pages: one
// memory limit for all the helper's processes together and at most two web
// processes; pages out of sight that stay loaded and cost nothing (ended
// when they keep a core busy); and a hang told from a page that works, also
// on a busy machine, or waits.

#include "ContainedPageFixture.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"
#include "support/RenderProbe.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>

namespace
{
using producttest::ContainedProductPageTest;
using producttest::countLogLines;
using producttest::WebProcessMemoryWatch;

juce::String helperLog()
{
    return getHubDataFolder().getChildFile ("webhelper.log").loadFileAsString();
}

double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

/** CPU seconds the process has used (every thread). */
double cpuSecondsOf (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), true);
    fields.removeEmptyStrings();
    return fields.size() > 12 ? (double) (fields[11].getLargeIntValue() + fields[12].getLargeIntValue())
                                    / (double) ::sysconf (_SC_CLK_TCK)
                              : 0.0;
}

class PageLimitsTest : public ContainedProductPageTest
{
};
} // namespace

TEST_F (PageLimitsTest, pagesOnTwoOriginsShareAtMostTwoWebProcessesWhoseMemoryIsLimitedTogether)
{
    RUN_ON_OWN_DISPLAY();
    openWindow();
    auto& first = addPageAt (url ("/test-pages/hold.html?mib=400&page=1"), true);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return first.isPageLoaded(); }));
    const int helper = first.getBrowser().getHelperProcessId();
    WebProcessMemoryWatch memory (helper);
    // The others open while the first one spins.
    ASSERT_TRUE (waitForScript (first, "document.getElementById('held').textContent", "\"400 MiB\"", {}));
    const auto heldAt = nowSeconds();
    hubtest::pumpUntil ([&] { return nowSeconds() - heldAt > 4.0; });

    // Each holds 400 MiB and is busy 6 s of every 7 s, so each seems stuck
    // while the next one opens: still never more than two processes. Only
    // their memory can end them, however loaded the machine: all are in
    // sight (a busy page out of sight would be ended for its CPU), and a
    // call waits for one spin at most, which spends under the 8 s of CPU a
    // hang takes (it spins by the clock, then rests a second and answers).
    const juce::String otherOrigin = "http://localhost:" + juce::String (server.port());
    for (int i = 2; i <= 4; ++i)
        addPageAt ((i % 2 == 0 ? otherOrigin : url ("")) + "/test-pages/hold.html?mib=400&page=" + juce::String (i), true);

    ASSERT_TRUE (hubtest::pumpUntil ([] { return countLogLines (" (memory)") >= 1; }))
        << HubLog::getInstance().getRecentText() << helperLog();
    std::cout << "[          ] the helper read at most " << producttest::mostTheHelperRead() << " MiB together, "
              << memory.mostProcesses() << " web processes at most at once" << std::endl;
    EXPECT_LE (memory.mostProcesses(), 2);
    EXPECT_LT (producttest::mostTheHelperRead(), 1024 + 512);
    EXPECT_TRUE (helperLog().contains ("over their limit of 1024 MiB")) << helperLog();
    // Named in the hub log with its address (no query) and why.
    EXPECT_TRUE (HubLog::getInstance().getRecentText().contains ("Product page: ended the page " + url ("/test-pages/hold.html (memory)"))
                 || HubLog::getInstance().getRecentText().contains ("Product page: ended the page " + otherOrigin + "/test-pages/hold.html (memory)"))
        << HubLog::getInstance().getRecentText();
    EXPECT_FALSE (HubLog::getInstance().getRecentText().contains ("crashed")) << HubLog::getInstance().getRecentText();
    EXPECT_EQ (countLogLines ("(unanswered)"), 0) << HubLog::getInstance().getRecentText();
}

TEST_F (PageLimitsTest, aLongTaskAndASlowSynchronousRequestAreWaitedForNotEnded)
{
    RUN_ON_OWN_DISPLAY();
    openWindow();
    auto held = webservice::ScriptedReply::text (200, "slow", "text/plain");
    held.hold = true;
    server.script ("GET", "/test-pages/slow-reply", held);

    const std::pair<const char*, const char*> cases[] = {
        { "/test-pages/slow.html?task", "\"task\"" },   // 6 s of its own work at once
        { "/test-pages/slow.html?sync", "\"sync\"" },   // 10 s waiting, idle (the engine's own limit)
    };
    for (const auto& [path, done] : cases)
    {
        SCOPED_TRACE (path);
        pages.clear();
        auto& page = addPageAt (url (path), true);
        ASSERT_TRUE (waitUntilShown (page));
        if (juce::String (path).contains ("sync"))
        {
            ASSERT_TRUE (server.waitForRequests ("/test-pages/slow-reply", 1, std::chrono::seconds (30)));
            // The time the page waits is what is under test.
            const auto heldSince = nowSeconds();
            hubtest::pumpUntil ([&] { return nowSeconds() - heldSince > 12.0 || page.isPageUnavailable(); });
            server.release ("/test-pages/slow-reply");
        }
        EXPECT_TRUE (waitForScript (page, "window.done", done, {}));
        EXPECT_EQ (evaluate (page, "window.waited >= 5900", {}), juce::String ("true"));
        EXPECT_FALSE (page.isPageUnavailable());
        EXPECT_EQ (countLogLines ("ended the page"), 0) << HubLog::getInstance().getRecentText() << helperLog();
    }
}

TEST_F (PageLimitsTest, aHiddenPageKeepingACoreBusyIsEndedForItsCpuAndComesBackWhenShown)
{
    RUN_ON_OWN_DISPLAY();
    openWindow();
    // A busy worker, and prints asked for on a timer.
    auto& busy = addPageAt (url ("/test-pages/worker.html?print"), true);
    ASSERT_TRUE (waitUntilShown (busy));
    const int helper = busy.getBrowser().getHelperProcessId();
    ASSERT_TRUE (waitForScript (busy, "window.prints > 100", "true", {}));

    const auto hiddenAt = nowSeconds();
    const auto helperCpuBefore = cpuSecondsOf (helper);
    busy.setVisible (false);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return busy.isPageUnavailable(); })) << helperLog();
    const auto seconds = nowSeconds() - hiddenAt;
    const auto helperShare = (cpuSecondsOf (helper) - helperCpuBefore) / seconds;
    std::cout << "[          ] ended " << seconds << " s after it was hidden; the helper used "
              << 100.0 * helperShare << " % of a core meanwhile" << std::endl;
    EXPECT_LT (helperShare, 0.15) << "the helper answered the page's prints";
    EXPECT_EQ (countLogLines ("Product page: ended the page " + url ("/test-pages/worker.html") + " (CPU)"), 1)
        << HubLog::getInstance().getRecentText();
    EXPECT_EQ (countLogLines ("refused to print at"), 1);
    // Judged over the time it was out of sight, as the helper says.
    EXPECT_TRUE (helperLog().contains ("none of whose pages was shown used")) << helperLog();
    EXPECT_TRUE (helperLog().contains ("of a core over 2 s: ended")) << helperLog();

    // Shown again: loaded afresh behind "Loading…", then its content.
    busy.setVisible (true);
    busy.updateProduct (busy.getProduct());
    EXPECT_TRUE (busy.isRebuilding());
    expectContentShown (busy, "/test-pages/worker.html");
}

TEST_F (PageLimitsTest, aHiddenPageUnderTheCpuLimitStaysLoadedWhenTheHelperWasHeldUpForSeconds)
{
    RUN_ON_OWN_DISPLAY();
    openWindow();
    // Out of sight, a worker busy 12 ms of every 100 ms: at most 12 % of a
    // core, under the limit, however loaded the machine.
    auto& page = addPageAt (url ("/test-pages/worker.html?share=12"), true);
    ASSERT_TRUE (waitUntilShown (page));
    const int helper = page.getBrowser().getHelperProcessId();
    page.setVisible (false);
    const auto hiddenAt = nowSeconds();
    hubtest::pumpUntil ([&] { return nowSeconds() - hiddenAt > 3.0 || page.isPageUnavailable(); });
    ASSERT_FALSE (page.isPageUnavailable()) << helperLog();

    // The helper's main loop held up for 7 s, as a loaded machine may do:
    // its next readings span all of that time, not the 2 s they judge.
    ASSERT_EQ (::kill (helper, SIGSTOP), 0) << std::strerror (errno);
    const auto stoppedAt = nowSeconds();
    hubtest::pumpUntil ([&] { return nowSeconds() - stoppedAt > 7.0; });
    ASSERT_EQ (::kill (helper, SIGCONT), 0) << std::strerror (errno);
    const auto resumedAt = nowSeconds();
    hubtest::pumpUntil ([&] { return nowSeconds() - resumedAt > 4.0 || page.isPageUnavailable(); });

    EXPECT_FALSE (page.isPageUnavailable()) << HubLog::getInstance().getRecentText() << helperLog();
    EXPECT_FALSE (helperLog().contains ("none of whose pages was shown")) << helperLog();
}

TEST_F (PageLimitsTest, aProcessEndedOtherwiseJustAfterTheHelperEndedAnotherIsNotGivenThatOnesReason)
{
    RUN_ON_OWN_DISPLAY();
    openWindow();
    // The helper ends a hidden busy page's process for its CPU.
    auto& busy = addPageAt (url ("/test-pages/worker.html"), true);
    ASSERT_TRUE (waitUntilShown (busy));
    const int helper = busy.getBrowser().getHelperProcessId();
    const auto before = producttest::webProcessesOf (helper);
    ASSERT_EQ (before.size(), 1u);
    busy.setVisible (false);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return busy.isPageUnavailable(); })) << helperLog();
    const auto busyEndedAt = nowSeconds();
    ASSERT_EQ (countLogLines ("Product page: ended the page " + url ("/test-pages/worker.html") + " (CPU)"), 1)
        << HubLog::getInstance().getRecentText();

    // A page opened next has a process of its own, known to the helper as
    // the one serving it; that process ends from outside (as when the
    // engine's own memory limit or a crash ends it) within the seconds in
    // which the helper still remembers its own ending of the other one.
    auto& next = addPage (producttest::pagePath, true);
    ASSERT_TRUE (waitUntilShown (next));
    int pid = 0;
    ASSERT_TRUE (hubtest::pumpUntil ([&]
    {
        for (int p : producttest::webProcessesOf (helper))
            if (std::find (before.begin(), before.end(), p) == before.end()
                && helperLog().contains ("web process " + juce::String (p) + " serves the pages of group"))
                pid = p;
        return pid != 0;
    })) << helperLog();
    const auto secondsBetween = nowSeconds() - busyEndedAt;
    ASSERT_EQ (::kill (pid, SIGKILL), 0) << std::strerror (errno);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return next.isPageUnavailable(); })) << helperLog();
    ASSERT_TRUE (hubtest::pumpPostedMessages());

    // Said as what it was, not as the helper's ending of the other process.
    const auto nextAddress = url (producttest::pagePath);
    EXPECT_EQ (countLogLines ("Product page: ended the page " + nextAddress + " (CPU)"), 0)
        << HubLog::getInstance().getRecentText() << helperLog();
    EXPECT_EQ (countLogLines ("Product page: the web process of the page " + nextAddress + " crashed"), 1)
        << HubLog::getInstance().getRecentText() << helperLog();
    // The helper remembers its ending for 5 s: later, this says nothing.
    if (secondsBetween > 4.0)
        std::cout << "[          ] the second process ended " << secondsBetween
                  << " s after the first was seen ended: too late to tell the reasons apart" << std::endl;
}

TEST_F (PageLimitsTest, aPageAwayLongerThanAMinuteComesBackAsItWasWithoutLoadingAgain)
{
    RUN_ON_OWN_DISPLAY();
    openWindow();
    auto& page = addPageAt (url ("/test-pages/tall.html?first"), true);
    ASSERT_TRUE (waitUntilShown (page));
    const int helper = page.getBrowser().getHelperProcessId();

    // One step into the site, scrolled down, and a state of its own.
    evaluate (page, "location.href='/test-pages/tall.html?second'", {});
    ASSERT_TRUE (waitForScript (page, "location.search", "\"?second\""));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return page.isPageLoaded(); }));
    ASSERT_TRUE (waitForScript (page, "scrollTo(0,1200), window.kept = 'its own state', scrollY", "1200", {}));
    const auto processes = producttest::webProcessesOf (helper);
    ASSERT_EQ (processes.size(), 1u);

    int loadsStarted = 0;
    page.getBrowser().onLoadStarted = [&loadsStarted] (const juce::String&) { ++loadsStarted; };

    // Out of sight for longer than pages were once kept (a minute): the
    // time away is what is under test, so it is waited out whole.
    const auto hiddenAt = nowSeconds();
    const auto cpuBefore = cpuSecondsOf (processes[0]);
    page.setVisible (false);
    hubtest::pumpFor (70000);
    const auto cpuWhileHidden = cpuSecondsOf (processes[0]) - cpuBefore;
    std::cout << "[          ] away " << nowSeconds() - hiddenAt << " s; its web process used " << cpuWhileHidden
              << " s of CPU meanwhile" << std::endl;
    EXPECT_LT (cpuWhileHidden, 2.0) << "an idle page out of sight costs next to nothing";

    // Shown again: the same document at once, where it was, no "Loading…".
    page.setVisible (true);
    page.updateProduct (page.getProduct());
    EXPECT_FALSE (page.isRebuilding());
    EXPECT_FALSE (page.isPageUnavailable());
    EXPECT_TRUE (page.getBrowser().isVisible());
    EXPECT_TRUE (waitUntilShown (page));
    EXPECT_EQ (evaluate (page, "window.kept + ' ' + location.search + ' ' + scrollY", {}), juce::String ("\"its own state ?second 1200\""));
    EXPECT_EQ (loadsStarted, 0);
    EXPECT_EQ (producttest::webProcessesOf (helper), processes);
    EXPECT_EQ (countLogLines ("Product page: ended the page"), 0) << HubLog::getInstance().getRecentText() << helperLog();

    // Its history is still there.
    page.goBack();
    EXPECT_TRUE (waitForScript (page, "location.search", "\"?first\""));
}

TEST_F (PageLimitsTest, aPageWorkingOnABusyMachineIsNotEndedNorItsHiddenBystanderButOneThatNeverAnswersIs)
{
    RUN_ON_OWN_DISPLAY();
    openWindow();
    auto& bystander = addPage (producttest::pagePath, false);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return bystander.isPageLoaded(); }));
    // A new page joins a process that answers; one that has left a call
    // unanswered for seconds while it had work (as a process finishing a
    // load does on a machine busy with other tests) gets a process of its
    // own. The worker is opened once the bystander's process has answered.
    ASSERT_TRUE (waitForScript (bystander, "1", "1", {}));
    auto& worker = addPageAt (url ("/test-pages/work.html"), true);
    ASSERT_TRUE (waitUntilShown (worker));
    const int helper = worker.getBrowser().getHelperProcessId();
    const auto processes = producttest::webProcessesOf (helper);
    ASSERT_EQ (processes.size(), 1u) << "the two pages share their process";
    const int pid = processes[0];

    // The page's work is a number of rounds: about 2 s of its own CPU, found
    // out on the quiet machine first (the second run, once compiled). The
    // probe is short: on a loaded machine the engine may compile it late,
    // and a probe run slowly must stay far from the CPU a hang takes.
    auto mainThreadCpu = [pid]
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/task/" + juce::String (pid) + "/stat").loadFileAsString();
        auto f = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), true);
        f.removeEmptyStrings();
        return (double) (f[11].getLargeIntValue() + f[12].getLargeIntValue()) / (double) ::sysconf (_SC_CLK_TCK);
    };
    auto runWork = [&] (juce::int64 rounds)
    {
        bool done = false;
        worker.getBrowser().evaluate ("work(" + juce::String (rounds) + ")", {}, [&done] (bool, const juce::String&) { done = true; });
        return hubtest::pumpUntil ([&] { return done; });
    };
    const juce::int64 probeRounds = 5000000;
    ASSERT_TRUE (runWork (probeRounds));
    const auto cpuBefore = mainThreadCpu();
    ASSERT_TRUE (runWork (probeRounds));
    const auto secondsPerProbe = juce::jmax (0.01, mainThreadCpu() - cpuBefore);
    const auto rounds = (juce::int64) ((double) probeRounds * 2.0 / secondsPerProbe);

    // A busy machine: two busy threads a core beside the page, and the
    // page's own thread at a lower priority, so that its work takes far
    // longer than it takes to do. The page's thread and two of the busy ones
    // are held on one core: left free, the kernel moves a thread of low
    // weight to whichever core is least busy at the moment (other tests
    // beside this one come and go), and its share of a core, so the time
    // its work takes, would be luck. On one core with two busy threads it
    // gets about a twentieth of it.
    cpu_set_t allowed, one;
    ASSERT_EQ (::sched_getaffinity (0, sizeof (allowed), &allowed), 0);
    CPU_ZERO (&one);
    for (int c = CPU_SETSIZE - 1; c >= 0; --c)
        if (CPU_ISSET (c, &allowed))
        {
            CPU_SET (c, &one);
            break;
        }
    std::atomic<bool> stopLoad { false };
    std::vector<std::thread> load;
    for (unsigned i = 0; i < 2 * juce::jmax (1u, std::thread::hardware_concurrency()); ++i)
        load.emplace_back ([&stopLoad, i, one]
        {
            if (i < 2)
                ::sched_setaffinity (0, sizeof (one), &one);
            volatile unsigned x = 0;
            while (! stopLoad.load (std::memory_order_relaxed))
                ++x;
        });
    const bool pinned = ::sched_setaffinity ((pid_t) pid, sizeof (one), &one) == 0;
    const auto pinError = errno;
    const bool lowered = ::setpriority (PRIO_PROCESS, (id_t) pid, 10) == 0;

    const auto startedAt = nowSeconds();
    const auto cpuAtStart = mainThreadCpu();
    const bool finished = runWork (rounds);
    const auto wall = nowSeconds() - startedAt;
    const auto cpu = mainThreadCpu() - cpuAtStart;
    stopLoad = true;
    for (auto& t : load)
        t.join();
    ::setpriority (PRIO_PROCESS, (id_t) pid, 0);
    ::sched_setaffinity ((pid_t) pid, sizeof (allowed), &allowed);

    ASSERT_TRUE (pinned) << std::strerror (pinError);
    ASSERT_TRUE (lowered);
    std::cout << "[          ] the page worked " << cpu << " s of its own CPU in " << wall << " s" << std::endl;
    ASSERT_TRUE (finished);
    EXPECT_GT (wall, 30.0) << "the machine was busy enough that a wait by the clock would have ended the page";
    EXPECT_FALSE (worker.isPageUnavailable());
    EXPECT_FALSE (bystander.isPageUnavailable());
    EXPECT_EQ (evaluate (worker, "window.result !== null", {}), juce::String ("true"));
    EXPECT_EQ (countLogLines ("Product page: ended the page"), 0) << HubLog::getInstance().getRecentText() << helperLog();
    EXPECT_EQ (producttest::webProcessesOf (helper), processes);

    // A page that burns the CPU without ever answering is still ended.
    evaluate (worker, "setTimeout(function(){for(;;){}},0), 1", {});
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return worker.isPageUnavailable() && bystander.isPageUnavailable(); }))
        << helperLog();
    EXPECT_EQ (countLogLines ("Product page: ended the page " + url ("/test-pages/work.html") + " (unanswered)"), 1)
        << HubLog::getInstance().getRecentText();
}
