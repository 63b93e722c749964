// The web-view helper's lifetime and input: one web process for every page,
// no helper left behind by a Hub that died or a page that was dropped, and
// over-deep input lines survived.

#include "ProductPageFixture.h"
#include "platform/HelperProcess.h"
#include "services/HubLog.h"
#include "support/RenderProbe.h"
#include "support/SpawnedProcess.h"

#include <csignal>
#include <poll.h>
#include <sys/socket.h>

namespace
{
using producttest::ProductWebViewTest;
using producttest::countLogLines;
using producttest::descendantsOf;
using producttest::isReaped;
using producttest::isRunning;
using producttest::webProcessesOf;

constexpr const char* helperPidFileVariable = "HUB_TEST_HELPER_PID_FILE";
} // namespace

TEST_F (ProductWebViewTest, everyPageSharesOneWebProcessAndItsEndShowsTheNoticeThenTheNextShowReloads)
{
    RUN_ON_OWN_DISPLAY();
    juce::Component content;
    hubtest::DesktopWindow host (content, 1000, 720);

    const char* paths[] = { "/test-site/products/tallowmere/", "/test-site/products/brasswick/", "/test-site/products/halvard/",
                            "/test-site/products/lanternfold/" };
    std::vector<std::unique_ptr<ProductWebView>> pages;
    auto addPage = [&] (const char* path)
    {
        pages.push_back (std::make_unique<ProductWebView> (product (path, true), [] {}));
        content.addAndMakeVisible (*pages.back());
        pages.back()->setBounds (0, 0, 1000, 720);
        return pages.back().get();
    };
    for (int i = 0; i < 3; ++i)
        addPage (paths[i]);
    for (auto& page : pages)
        ASSERT_TRUE (waitUntilShown (*page)) << page->getUrl();

    const int helper = pages[0]->getBrowser().getHelperProcessId();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! webProcessesOf (helper).empty(); }));
    const auto shared = webProcessesOf (helper);
    EXPECT_EQ (shared.size(), 1u);

    // Each page keeps its own scripts: every one got the Hub's link.
    for (auto& page : pages)
        waitForScript (*page, "document.querySelectorAll('#quorvelle-hub-action').length", "1");

    // The first page goes: the others keep working, and a new page joins
    // the same web process.
    pages.erase (pages.begin());
    EXPECT_TRUE (waitForPath (*pages[0], paths[1]));
    auto* fourth = addPage (paths[3]);
    ASSERT_TRUE (waitUntilShown (*fourth));
    EXPECT_TRUE (waitForPath (*fourth, paths[3]));
    EXPECT_EQ (webProcessesOf (helper), shared);

    // The shared web process ends: every page shows the notice.
    ASSERT_EQ (::kill (shared[0], SIGKILL), 0);
    for (auto& page : pages)
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return page->isPageUnavailable(); })) << page->getUrl();
    EXPECT_TRUE (hubtest::pumpUntil ([] { return countLogLines ("crashed") == 3; }))
        << HubLog::getInstance().getRecentText();
    for (auto& page : pages)
    {
        EXPECT_FALSE (page->getBrowser().isVisible());
        const auto image = hubtest::renderComponent (*page);
        EXPECT_GT (hubtest::countPixels (image, { 0, 56, 1000, 664 }, [] (juce::Colour c) { return c.getBrightness() > 0.3f; }), 20)
            << "the notice is drawn";
    }

    // Shown again, each loads its page again, all in one new web process,
    // behind "Loading…" until it has (not an empty field).
    const auto requestsBefore = server.requestsTo (paths[2]).size();
    for (auto& page : pages)
        page->updateProduct (page->getProduct());
    for (auto& page : pages)
    {
        EXPECT_FALSE (page->isPageUnavailable()) << page->getUrl();
        EXPECT_TRUE (page->isRebuilding()) << page->getUrl();
        EXPECT_FALSE (page->getBrowser().isVisible()) << page->getUrl();
    }
    {
        const auto image = hubtest::renderComponent (*pages[0]);
        EXPECT_GT (hubtest::countPixels (image, { 300, 300, 400, 150 }, [] (juce::Colour c) { return c.getBrightness() > 0.3f; }), 20)
            << "\"Loading…\" is drawn";
    }
    for (auto& page : pages)
    {
        ASSERT_TRUE (waitUntilShown (*page)) << page->getUrl();
        EXPECT_TRUE (waitForPath (*page, page->getUrl().fromFirstOccurrenceOf (url (""), false, false).toStdString()));
    }
    EXPECT_GT (server.requestsTo (paths[2]).size(), requestsBefore);
    EXPECT_EQ (pages[0]->getBrowser().getHelperProcessId(), helper);
    const auto renewed = webProcessesOf (helper);
    EXPECT_EQ (renewed.size(), 1u);
    EXPECT_NE (renewed, shared);
}

TEST_F (ProductWebViewTest, aStoppedHelperAndItsWebProcessesEndWhenItsLastPageIsDropped)
{
    RUN_ON_OWN_DISPLAY();
    auto& v = open (product());
    ASSERT_TRUE (waitUntilShown (v));
    const int helper = v.getBrowser().getHelperProcessId();
    ASSERT_GT (helper, 0);
    std::vector<int> family { helper };
    for (const auto& p : descendantsOf (helper))
        family.push_back (p.pid);

    // Stopped, it can neither read its input nor see it close.
    ASSERT_EQ (::kill (helper, SIGSTOP), 0);
    view.reset();
    window.reset();

    EXPECT_TRUE (hubtest::pumpUntil ([&] { return isReaped (helper); })) << "the helper is killed and reaped";
    for (int pid : family)
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return ! isRunning (pid); })) << pid;
}

// Acts the Hub for the test below: shows a page, names its helper, and runs
// until it is killed.
TEST_F (ProductWebViewTest, DISABLED_HubShowingAPage)
{
    const auto* pidFile = std::getenv (helperPidFileVariable);
    ASSERT_NE (pidFile, nullptr);
    auto& v = open (product());
    ASSERT_TRUE (waitUntilShown (v));
    ASSERT_TRUE (juce::File (pidFile).replaceWithText (juce::String (v.getBrowser().getHelperProcessId())));
    hubtest::pumpUntil ([] { return false; });
}

TEST_F (ProductWebViewTest, noHelperOutlivesAHubKilledWhileItsHelperIgnoresItsInput)
{
    RUN_ON_OWN_DISPLAY();
    const auto pidFile = root.getRoot().getChildFile ("helper.pid");
    juce::StringPairArray environment;
    environment.set (helperPidFileVariable, pidFile.getFullPathName());
    hubtest::SpawnedProcess hub (hubtest::selfTestArguments ("ProductWebViewTest.DISABLED_HubShowingAPage"), environment);
    ASSERT_TRUE (hub.started());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return pidFile.loadFileAsString().getIntValue() > 0; }));
    const int helper = pidFile.loadFileAsString().getIntValue();
    ASSERT_TRUE (isRunning (helper));

    // Stopped, the helper ignores its input's end and any hang-up alike.
    ASSERT_EQ (::kill (helper, SIGSTOP), 0);
    hub.killAndReap (SIGKILL);
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return ! isRunning (helper); })) << "left running after the Hub";
    if (isRunning (helper))
        ::kill (helper, SIGKILL);
}

TEST (WebHelperInput, OverDeepLinesAreDroppedAndLoggedAndTheHelperGoesOn)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    hubtest::ScopedFolderRoot root;
    const auto errors = root.getRoot().getChildFile ("helper-errors.txt");
    const auto data = root.getRoot().getChildFile ("data");
    auto process = platform::HelperProcess::start (juce::File ("/bin/sh"),
        { "-c", "exec \"$0\" --data-dir \"$1\" --cache-dir \"$1\" 2>\"$2\"",
          hubtest::webHelperProgram().getFullPathName(), data.getFullPathName(), errors.getFullPathName() });
    ASSERT_NE (process, nullptr);
    const int pid = process->getProcessId();
    const int socket = process->takeSocket();

    auto readLine = [socket]
    {
        std::string line;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) hubtest::hangCeilingMs;
        while (juce::Time::getMillisecondCounter() < end)
        {
            pollfd p { socket, POLLIN, 0 };
            if (::poll (&p, 1, 100) <= 0)
                continue;
            char c = 0;
            if (::read (socket, &c, 1) != 1)
                break;
            if (c == '\n')
                return line;
            line += c;
        }
        return std::string();
    };
    ASSERT_EQ (readLine(), "{\"ev\":\"ready\"}");

    auto writeAll = [socket] (const std::string& text)
    {
        size_t done = 0;
        while (done < text.size())
        {
            // A helper that died must fail the test, not end it with SIGPIPE.
            const auto n = ::send (socket, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += (size_t) n;
        }
        return true;
    };
    ASSERT_TRUE (writeAll ("garbage {]\n" + std::string (100000, '[') + "\n"
                           + "{\"cmd\":\"x\",\"a\":" + std::string (400000, '[') + "\n"));
    // Both deep lines dropped and logged, the helper still running.
    auto droppedLines = [&]
    {
        int n = 0;
        for (const auto& line : juce::StringArray::fromLines (errors.loadFileAsString()))
            n += line.contains ("nested deeper") ? 1 : 0;
        return n;
    };
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return droppedLines() == 2; })) << errors.loadFileAsString();
    EXPECT_TRUE (isRunning (pid));

    // json-glib reads single-quoted strings and comments: a '"' inside either
    // must not hide the brackets after it (200 000 levels end json-glib's
    // stack). Such lines are dropped and logged; the next one is still read.
    auto linesSaying = [&] (const char* text)
    {
        int n = 0;
        for (const auto& line : juce::StringArray::fromLines (errors.loadFileAsString()))
            n += line.contains (text) ? 1 : 0;
        return n;
    };
    const std::string deep (200000, '[');
    ASSERT_TRUE (writeAll ("{\"cmd\":\"x\",\"a\":['\"'," + deep + "\n"
                           + "{\"cmd\":\"x\",\"a\":[/*\"*/" + deep + "\n"
                           + "{\"cmd\":\"x\",\"a\":[\"\\u00\"," + deep + "\n"));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return linesSaying ("not plain JSON") == 3; })) << errors.loadFileAsString();
    ASSERT_TRUE (writeAll (deep + "\n"));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return droppedLines() == 3; })) << errors.loadFileAsString();
    EXPECT_TRUE (isRunning (pid));

    // json-glib takes the character after a lone surrogate escape as its
    // partner, a closing quote too: where the guard sees a string begin, it
    // sees one end, and the 200 000 brackets after it become nesting (its
    // stack overflowed on the second line). Each shape is dropped and
    // logged, one result per line; a whole pair is still read.
    const std::pair<const char*, std::string> surrogateLines[] = {
        { "high, then a quote", "[\"\\uD800\",\"" + deep + "\"]" },
        { "high, then a quote and a comma", "[\"\\uD800\",\"," + deep + "\"]" },
        { "high, then another high", "[\"\\uDBFF\\uD800\",\"," + deep + "\"]" },
        { "low alone", "[\"\\uDC00\",\"," + deep + "\"]" },
    };
    for (const auto& [shape, line] : surrogateLines)
    {
        const int before = linesSaying ("not plain JSON");
        ASSERT_TRUE (writeAll (line + "\n")) << shape;
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return linesSaying ("not plain JSON") == before + 1; }))
            << shape << "\n" << errors.loadFileAsString();
        EXPECT_TRUE (isRunning (pid)) << shape;
    }
    // A whole pair nested too deep is counted, not mistaken: the next line
    // is read and dropped for its depth.
    ASSERT_TRUE (writeAll ("[\"\\uD83D\\uDE00\"," + deep + "\n"));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return droppedLines() == 4; })) << errors.loadFileAsString();
    EXPECT_TRUE (isRunning (pid));

    ::close (socket);
    process.reset();
}

TEST_F (ProductWebViewTest, aHelperSendingGarbageAndA400000DeepLineLeavesTheHubRunning)
{
    RUN_ON_OWN_DISPLAY();
    // A fake helper: ready, then garbage, then 400 000 nested '[' (well under
    // the line limit), then a line that ends its view, then it only reads.
    const auto fake = root.getRoot().getChildFile ("fake-webhelper");
    ASSERT_TRUE (fake.replaceWithText ("#!/bin/sh\n"
                                       "printf '{\"ev\":\"ready\"}\\n'\n"
                                       "printf 'garbage {]\\n\\001\\377 not json\\n[1,2]\\n'\n"
                                       "head -c 400000 /dev/zero | tr '\\000' '['; printf '\\n'\n"
                                       "printf '{\"ev\":\"gone\",\"id\":1}\\n'\n"
                                       "exec cat >/dev/null\n", false, false, "\n"));
    ASSERT_TRUE (fake.setExecutePermission (true));
    hubtest::ScopedEnvironmentVariable fakeHelper ("QUORVELLE_WEBHELPER", fake.getFullPathName());

    auto& v = open (product());
    // The line after the deep one still arrives: the reader lived through it.
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return v.isPageUnavailable(); }));
    const auto log = HubLog::getInstance().getRecentText();
    EXPECT_TRUE (log.contains ("a line of 400000 bytes was dropped")) << log;
    int dropped = 0;
    for (const auto& line : juce::StringArray::fromLines (log))
        dropped += line.contains ("Web-view helper: a line of") ? 1 : 0;
    EXPECT_EQ (dropped, 4) << log;   // three kinds of garbage and the deep line
    v.goBack();
    EXPECT_EQ (backs, 1);
}
