#pragma once

// The product web page in a real window with the real web-view helper,
// against the local web service's demo website. Each test runs in a child
// process on an X server of its own (real pointer clicks, screenshots).

#include "app/LoginTestSupport.h"
#include "pages/product/ProductPageScripts.h"
#include "pages/product/ProductWebView.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"
#include "support/ChildTestProcess.h"
#include "support/RealInput.h"
#include "support/TestEnvironment.h"
#include "WebServiceFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace producttest
{
/** Deprecated: the waits' own ceiling is the hang ceiling already. */
[[deprecated ("a wait's only ceiling is the hang ceiling: drop the time-out")]]
inline constexpr int hangCeilingMs = hubtest::hangCeilingMs;

// The test site's pages: odd layouts, hostile links and scripts.
inline const std::string pagePath = "/test-site/products/tallowmere/";
inline const std::string featuresPath = "/test-site/products/tallowmere/features/";

/** The helper processes that are children of this test process. */
inline std::vector<int> helperProcesses()
{
    std::vector<int> found;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), true);
        fields.removeEmptyStrings();
        if (fields.size() > 1 && fields[0] != "Z" && fields[1].getIntValue() == (int) ::getpid()
            && name.startsWith ("quorvelle-web"))
            found.push_back (pid);
    }
    return found;
}

struct ProcessInfo
{
    int pid = 0;
    int parent = 0;
    juce::String name;
    bool zombie = false;
};

inline std::vector<ProcessInfo> allProcesses()
{
    std::vector<ProcessInfo> found;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        ProcessInfo p;
        p.pid = entry.getFile().getFileName().getIntValue();
        if (p.pid <= 0)
            continue;
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        p.name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), true);
        fields.removeEmptyStrings();
        if (fields.size() < 2)
            continue;
        p.zombie = fields[0] == "Z";
        p.parent = fields[1].getIntValue();
        found.push_back (p);
    }
    return found;
}

/** Running (not zombie) processes below pid, at any depth. */
inline std::vector<ProcessInfo> descendantsOf (int pid)
{
    const auto all = allProcesses();
    std::vector<ProcessInfo> out;
    std::vector<int> parents { pid };
    while (! parents.empty())
    {
        const int parent = parents.back();
        parents.pop_back();
        for (const auto& p : all)
            if (p.parent == parent && ! p.zombie)
            {
                out.push_back (p);
                parents.push_back (p.pid);
            }
    }
    return out;
}

inline std::vector<int> webProcessesOf (int helper)
{
    std::vector<int> pids;
    for (const auto& p : descendantsOf (helper))
        if (p.name.startsWith ("WebKitWebProc"))
            pids.push_back (p.pid);
    return pids;
}

/** How often the hub log's kept lines record the text: a line given again
    is written once and followed by its count (" (repeated N times)", or
    " (repeated N times until HH:MM:SS)"), which is written out first. */
inline int countLogLines (const juce::String& text)
{
    HubLog::getInstance().flushRepeats();
    int n = 0;
    for (const auto& line : juce::StringArray::fromLines (HubLog::getInstance().getRecentText()))
    {
        if (! line.contains (text))
            continue;
        const auto repeated = line.fromLastOccurrenceOf (" (repeated ", false, false);
        const bool counted = line.contains (" (repeated ") && line.endsWith (")")
                             && (repeated.contains (" times") || repeated.contains (" time"));
        n += counted ? repeated.upToFirstOccurrenceOf (" ", false, false).removeCharacters (",").getIntValue() : 1;
    }
    return n;
}

/** Neither running nor stopped: gone, or a zombie nobody reaped yet. */
inline bool isRunning (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isNotEmpty() && ! stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWithChar ('Z');
}

inline bool isReaped (int pid)
{
    return ! juce::File ("/proc/" + juce::String (pid)).exists();
}

class ProductWebViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! hubtest::isChildProcess())
            return;
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "needs a display (run under xvfb-run)";

        ASSERT_TRUE (server.start());
        server.useDemoData();
        helper = std::make_unique<hubtest::ScopedEnvironmentVariable> ("QUORVELLE_WEBHELPER", hubtest::webHelperProgram().getFullPathName());
        website = std::make_unique<hubtest::ScopedEnvironmentVariable> ("QUORVELLE_WEBSITE_ORIGIN",
                                                                         juce::String (server.origin()));
    }

    void TearDown() override
    {
        // The page goes before its window, as MainComponent's pages go
        // before the main window's peer.
        view.reset();
        window.reset();
        server.release();
        hubtest::pumpPostedMessages();

        // What the helper said (it ends pages that hang or grow) explains
        // many a failure here.
        if (hubtest::isChildProcess() && HasFailure())
            std::cout << "webhelper.log:\n"
                      << getHubDataFolder().getChildFile ("webhelper.log").loadFileAsString() << std::endl;
    }

    juce::String url (const std::string& path) const { return juce::String (server.origin() + path); }

    Product product (const std::string& path = pagePath, bool owned = false) const
    {
        Product p;
        p.id = "001";
        p.name = "Tallowmere";
        p.webUrl = url (path);
        p.isOwned = owned;
        p.platforms = { "win" };
        return p;
    }

    ProductWebView& open (const Product& p)
    {
        view = std::make_unique<ProductWebView> (p, [this] { ++backs; });
        view->onShowLibrary = [this] { ++libraryShown; };
        view->updateProduct (p);
        window = std::make_unique<hubtest::DesktopWindow> (*view, 1000, 720);
        view->setBounds (0, 0, 1000, 720);
        return *view;
    }

    /** Waits until the page is shown: finished, revealed and embedded. */
    bool waitUntilShown (ProductWebView& v)
    {
        return hubtest::pumpUntil ([&] { return v.isPageLoaded() && v.isPageRevealed() && ! v.isRebuilding()
                                                && v.getBrowser().isHostMappedForTesting(); });
    }

    /** The script's result as JSON text; nothing when it failed. */
    std::optional<juce::String> evaluate (ProductWebView& v, const juce::String& script,
                                          const juce::String& world = ProductPageScripts::world)
    {
        bool done = false, ok = false;
        juce::String result;
        v.getBrowser().evaluate (script, world, [&] (bool succeeded, const juce::String& json)
        {
            done = true;
            ok = succeeded;
            result = json;
        });
        if (! hubtest::pumpUntil ([&] { return done; }) || ! ok)
            return std::nullopt;
        return result;
    }

    bool waitForScript (ProductWebView& v, const juce::String& script, const juce::String& expected,
                        const juce::String& world = ProductPageScripts::world)
    {
        juce::String last;
        const bool matched = hubtest::pumpUntil ([&]
        {
            last = evaluate (v, script, world).value_or ("<failed>");
            return last == expected;
        });
        EXPECT_TRUE (matched) << script << " gave " << last << ", not " << expected;
        return matched;
    }

    /** Deprecated: the same; the time-out is not used. */
    [[deprecated ("a wait's only ceiling is the hang ceiling: drop the time-out")]]
    bool waitForScript (ProductWebView& v, const juce::String& script, const juce::String& expected, int,
                        const juce::String& world)
    {
        return waitForScript (v, script, expected, world);
    }

    bool waitForPath (ProductWebView& v, const std::string& path)
    {
        return waitForScript (v, "location.pathname", "\"" + juce::String (path) + "\"");
    }

    /** A real pointer click on the element, through the X server. */
    void clickElement (ProductWebView& v, const juce::String& selector)
    {
        const auto rect = evaluate (v, "(function(){var r=document.querySelector('" + selector
                                           + "').getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2];})()");
        ASSERT_TRUE (rect.has_value()) << selector;
        auto point = juce::JSON::parse (*rect);
        ASSERT_TRUE (point.isArray()) << *rect;

        const auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();
        const auto origin = v.getBrowser().getScreenPosition().toDouble() * scale;
        const auto x = juce::roundToInt (origin.x + (double) point[0] * scale);
        const auto y = juce::roundToInt (origin.y + (double) point[1] * scale);
        ASSERT_TRUE (hubtest::xdotool ({ "mousemove", "--sync", juce::String (x), juce::String (y), "click", "1" }))
            << "xdotool mousemove --sync " << x << " " << y << " click 1";
    }

    /** The whole screen into docs/screenshots when HUB_SCREENSHOT_DIR is set. */
    void screenshot (const juce::String& name)
    {
        hubtest::pumpFor (300);
        const auto* folder = std::getenv ("HUB_SCREENSHOT_DIR");
        if (folder == nullptr || *folder == 0)
            return;
        const auto command = "import -window root '" + juce::String (folder) + "/" + name + "'";
        EXPECT_EQ (std::system (command.toRawUTF8()), 0) << command;
    }

    webservice::WebServiceFixture server;
    hubtest::ScopedFolderRoot root;
    hubtest::ScopedHubLookAndFeel lookAndFeel;
    std::unique_ptr<hubtest::ScopedEnvironmentVariable> helper, website;
    std::unique_ptr<ProductWebView> view;
    std::unique_ptr<hubtest::DesktopWindow> window;
    int backs = 0;
    int libraryShown = 0;
};
} // namespace producttest
