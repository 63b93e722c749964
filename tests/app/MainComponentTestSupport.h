#pragma once

// MainComponent in a real main window on the display, against the local web
// service with its demo data, in a fresh folder root.

#include "app/LoginTestSupport.h"
#include "app/MainComponent.h"
#include "app/QuorvelleHubApplication.h"
#include "services/AuthTestSupport.h"
#include "support/ChildTestProcess.h"
#include "support/TestEnvironment.h"
#include "WebServiceFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace maintest
{

inline const std::string versionPath = "/api/version.php";
inline const std::string whoamiPath = "/api/admin/whoami.php";
inline const std::string messagesPath = "/api/messages/";
inline const std::string readPath = "/api/messages/read.php";
inline const std::string productsPath = "/api/products/";

inline const juce::String demoEmail = "demo@quorvelle.test";
inline const juce::String demoPassword = "demo-password";
inline const juce::String adminEmail = "admin@quorvelle.test";
inline const juce::String adminPassword = "admin-password";

/** Version documents: the running Hub is 0.1.196. */
inline webservice::ScriptedReply versionReply (const std::string& latest, const std::string& minimum, bool hold = false)
{
    auto reply = webservice::ScriptedReply::json (
        200, "{\"windows_latest_version\":\"" + latest + "\",\"windows_download_url\":\"http://127.0.0.1:1/update.zip\","
             "\"windows_min_supported_version\":\"" + minimum + "\"}");
    reply.hold = hold;
    return reply;
}

inline webservice::ScriptedReply currentVersion (bool hold = false) { return versionReply ("0.1.196", "0.1.0", hold); }
inline webservice::ScriptedReply optionalUpdate (bool hold = false) { return versionReply ("0.2.0", "0.1.0", hold); }
inline webservice::ScriptedReply mandatoryUpdate (bool hold = false) { return versionReply ("0.3.0", "0.3.0", hold); }

class MainComponentTest : public ::testing::Test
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
        server.script ("GET", versionPath, currentVersion());
        origin = std::make_unique<authtest::ScopedEnv> ("QUORVELLE_API_ORIGIN", juce::String (server.origin()));
    }

    void TearDown() override
    {
        closeWindow();
        server.release();
        // Answers still posted for components that are gone are dropped.
        hubtest::pumpPostedMessages();
    }

    /** Builds the main window with a new MainComponent, as the application does. */
    MainComponent& openWindow()
    {
        main = new MainComponent();
        window = std::make_unique<QuorvelleHubApplication::MainWindow> ("Quorvelle Hub", main);
        window->setTopLeftPosition (10, 10);
        window->setVisible (true);
        window->toFront (true);
        heldEventsHandled = false;
        return *main;
    }

    void closeWindow()
    {
        window.reset();
        main = nullptr;
    }

    /** Signs in through an AuthManager; true when it succeeded. */
    static bool signIn (AuthManager& auth, const juce::String& email, const juce::String& password, bool remember = true)
    {
        auto result = std::make_shared<std::optional<bool>>();
        auth.login (email, password, remember, [result] (bool ok, const juce::String&) { *result = ok; });
        return hubtest::pumpUntil ([result] { return result->has_value(); }) && **result;
    }

    /** Leaves a saved session behind, as a previous run of the Hub would. */
    static void saveSessionOf (const juce::String& email, const juce::String& password)
    {
        AuthManager previousRun;
        ASSERT_TRUE (signIn (previousRun, email, password));
    }

    bool waitForRequests (const std::string& path, size_t count)
    {
        return hubtest::pumpUntil ([&] { return server.requestsTo (path).size() >= count; });
    }

    size_t requestCount (const std::string& path) const { return server.requestsTo (path).size(); }

    /** Catalogue requests of the store page (the library's carry "all=1"). */
    size_t storeRequestCount() const
    {
        size_t n = 0;
        for (auto& r : server.requestsTo (productsPath))
            n += r.params.count ("all") == 0 ? 1 : 0;
        return n;
    }

    bool waitForStoreRequests (size_t count)
    {
        return hubtest::pumpUntil ([&] { return storeRequestCount() >= count; });
    }

    /** Catalogue requests of the library page (the whole catalogue, "all=1"). */
    int libraryRequests() const
    {
        int count = 0;
        for (const auto& r : server.requestsTo ("/api/products/"))
            if (r.query.find ("all=1") != std::string::npos)
                ++count;
        return count;
    }

    /** Waits until the library page has asked for the catalogue n times. */
    bool waitForLibraryRequests (int n)
    {
        return hubtest::pumpUntil ([&] { return libraryRequests() >= n; });
    }

    /** Runs the message loop until everything posted so far has been handled. */
    static void drain() { hubtest::pumpPostedMessages(); }

    bool waitForPage (int page)
    {
        return hubtest::pumpUntil ([&] { return main->getCurrentPage() == page; });
    }

    /** The pages that are visible right now, by number (6: any product page). */
    std::vector<int> visiblePages() const
    {
        std::vector<int> pages;
        auto add = [&] (juce::Component* c, int n) { if (c != nullptr && c->isVisible()) pages.push_back (n); };
        add (main->getLoginPage(), 0);
        add (main->getLibraryPage(), 1);
        add (main->getStorePage(), 2);
        add (main->getSettingsPage(), 3);
        add (main->getAccountPage(), 4);
        add (main->getAdminPage(), 5);
        for (auto* child : main->getChildren())
            if (dynamic_cast<ProductWebView*> (child) != nullptr && child->isVisible())
                pages.push_back (6);
        add (main->getUpdatePage(), 7);
        return pages;
    }

    NavBar& bar() { return *main->getNavBar(); }

    /** Handles whatever X events Xlib still holds for the window (its first
        focus event), once per window: keys fed by press() must not be
        overtaken by it, as it moves the focus. Call it before giving a
        component the focus for such keys; press() calls it too. The pointer
        goes to a corner where hovering changes nothing. */
    bool handleHeldEvents()
    {
        if (! heldEventsHandled && window != nullptr)
            heldEventsHandled = hubtest::waitForHeldEvents (*window, { 5, 5 });
        return heldEventsHandled;
    }

    /** A key press as the window receives it from the platform. */
    void press (const juce::KeyPress& key)
    {
        ASSERT_TRUE (handleHeldEvents()) << "the window never saw the pointer: X events may still be held";
        if (auto* peer = window->getPeer())
            peer->handleKeyPress (key);
        hubtest::pumpPostedMessages();
    }

    void type (const juce::String& text)
    {
        for (auto c : text)
            press (juce::KeyPress (0, juce::ModifierKeys(), c));
    }

    /** A left click at a point of the window, through its mouse path. */
    void clickAt (juce::Point<int> position)
    {
        auto* peer = window->getPeer();
        ASSERT_NE (peer, nullptr);
        const auto p = position.toFloat();
        using Source = juce::MouseInputSource::InputSourceType;
        const auto pressure = juce::MouseInputSource::defaultPressure;
        peer->handleMouseEvent (Source::mouse, p, {}, pressure, 0.0f, time += 50);
        peer->handleMouseEvent (Source::mouse, p, juce::ModifierKeys::leftButtonModifier, pressure, 0.0f, time += 50);
        peer->handleMouseEvent (Source::mouse, p, {}, pressure, 0.0f, time += 50);
        hubtest::pumpPostedMessages();
    }

    hubtest::ScopedFolderRoot root;
    logintest::ScopedHubLookAndFeel lookAndFeel;
    webservice::WebServiceFixture server;
    std::unique_ptr<authtest::ScopedEnv> origin;
    std::unique_ptr<QuorvelleHubApplication::MainWindow> window;
    MainComponent* main = nullptr;
    juce::int64 time = juce::Time::currentTimeMillis();
    bool heldEventsHandled = false;
};

} // namespace maintest
