#include "StoreTestSupport.h"

#include "app/LoginTestSupport.h"
#include "support/ChildTestProcess.h"
#include "support/RealInput.h"

using namespace storetest;
using webservice::ScriptedReply;

namespace
{

/** Runs in a child process on an X server of its own, where the keyboard
    focus belongs to this test's window alone. */
class StoreInputTest : public StorePageTest
{
protected:
    void SetUp() override
    {
        if (hubtest::isChildProcess())
            StorePageTest::SetUp();
    }

    void TearDown() override
    {
        if (hubtest::isChildProcess())
            StorePageTest::TearDown();
    }

    /** Products with web pages; every third one owned. */
    void loadCatalogue (int count, bool withImages = false)
    {
        auto entries = numbered (count);
        for (int i = 0; i < count; ++i)
        {
            entries[(size_t) i].webUrl = server.origin() + "/products/p" + std::to_string (i) + "/";
            entries[(size_t) i].owned = i % 3 == 1;
            if (withImages)
            {
                entries[(size_t) i].imageUrl = server.origin() + "/art/" + std::to_string (i) + ".png";
                server.script ("GET", "/art/" + std::to_string (i) + ".png", ScriptedReply::text (404, "missing"));
            }
        }
        server.script ("GET", productsPath, catalogueReply (entries));
        loadAndWait();
        ASSERT_EQ (cardCount(), count);
        page->grabKeyboardFocus();
    }

    juce::Point<float> centreInWindow (juce::Component& c)
    {
        return window->host.getLocalArea (&c, c.getLocalBounds()).getCentre().toFloat();
    }

    void mouse (juce::Point<float> p, bool down)
    {
        window->host.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p,
                                                  down ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(),
                                                  juce::MouseInputSource::defaultPressure, 0.0f, time += 50);
    }

    void click (juce::Component& c)
    {
        auto p = centreInWindow (c);
        mouse (p, false);
        mouse (p, true);
        mouse (p, false);
        hubtest::pumpPostedMessages();
    }

    bool press (const juce::KeyPress& key)
    {
        const bool used = window->host.getPeer()->handleKeyPress (key);
        hubtest::pumpPostedMessages();
        return used;
    }

    juce::int64 time = juce::Time::currentTimeMillis();
    std::vector<juce::String> opened;
    int libraryShown = 0;

    void listen()
    {
        page->onOpenProduct = [this] (const Product& p) { opened.push_back (p.name); };
        page->onShowLibrary = [this] { ++libraryShown; };
    }
};

} // namespace

TEST_F (StoreInputTest, ClicksOpenTheCardAndTheLibraryButtonShowsTheLibrary)
{
    if (logintest::runCurrentTestOnPrivateDisplay())
        return;

    loadCatalogue (6);
    listen();
    auto& grid = page->getGrid();

    click (*grid.getCard (2));
    EXPECT_EQ (opened, (std::vector<juce::String> { "P product 2" }));

    // A press that ends a drag does not open.
    auto from = centreInWindow (*grid.getCard (3));
    mouse (from, false);
    mouse (from, true);
    mouse (from + juce::Point<float> (40.0f, 30.0f), true);
    mouse (from + juce::Point<float> (40.0f, 30.0f), false);
    hubtest::pumpPostedMessages();
    EXPECT_EQ (opened.size(), 1u);

    // The owned card's library button goes to the library, not to the page.
    auto& button = grid.getCard (1)->getLibraryButton();
    ASSERT_TRUE (button.isVisible());
    click (button);
    EXPECT_EQ (libraryShown, 1);
    EXPECT_EQ (opened.size(), 1u);
}

TEST_F (StoreInputTest, ReturnAndSpaceOpenTheFocusedCardAndFocusScrollsItIntoView)
{
    if (logintest::runCurrentTestOnPrivateDisplay())
        return;

    loadCatalogue (24);
    listen();
    auto& grid = page->getGrid();
    auto& view = page->getScrollView();
    ASSERT_EQ (StoreGrid::columnsForWidth (grid.getWidth()), 3);

    // Keys are fed to the window directly: its first focus event, if Xlib
    // still holds it, must not be handled amid them (the window would take
    // the focus from the card).
    ASSERT_TRUE (hubtest::waitForHeldEvents (window->host));
    ASSERT_TRUE (window->focus (*grid.getCard (0)));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::spaceKey)));
    press (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0));
    press (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ (opened, (std::vector<juce::String> { "P product 0", "P product 0" }));

    // A card in the fourth row, below the view: it scrolls up to 56 px under it.
    auto* low = grid.getCard (10);
    ASSERT_GT (low->getBottom(), view.getViewArea().getBottom());
    ASSERT_TRUE (window->focus (*low));
    EXPECT_EQ (view.getViewArea().getBottom(), low->getBottom() + 56);
    press (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (opened.back(), "P product 10");

    // Back to the first row: its top 56 px below the view's (clamped at 0).
    auto* middle = grid.getCard (4);
    ASSERT_LT (middle->getY(), view.getViewArea().getY());
    ASSERT_TRUE (window->focus (*middle));
    EXPECT_EQ (view.getViewArea().getY(), middle->getY() - 56);

    // The focused card is drawn with its ring.
    auto image = hubtest::renderComponent (*middle);
    EXPECT_GT (hubtest::countPixels (image, { 2, 100, 2, 60 }, [] (juce::Colour c) { return c.getBrightness() > 0.6f; }), 20);
}

TEST_F (StoreInputTest, ArtworkIsAskedForOnlyWithinAScreenOfTheView)
{
    if (logintest::runCurrentTestOnPrivateDisplay())
        return;

    loadCatalogue (90, true);

    auto asked = [&]
    {
        std::set<std::string> paths;
        for (auto& r : server.requests())
            if (r.path.rfind ("/art/", 0) == 0)
                paths.insert (r.path);
        return paths;
    };

    // 564 px of view plus a screen below reach into row 4 (from 1112 px):
    // five rows of three columns.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return asked().size() >= 15; }));
    hubtest::pumpFor (300);
    EXPECT_EQ (asked().size(), 15u);
    EXPECT_EQ (asked().count ("/art/0.png"), 1u);
    EXPECT_EQ (asked().count ("/art/15.png"), 0u);

    // Scrolled to the end: the last rows are asked for, the middle is not.
    auto& view = page->getScrollView();
    view.setViewPosition (0, page->getGrid().getHeight());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return asked().count ("/art/89.png") == 1; }));
    hubtest::pumpFor (300);
    EXPECT_EQ (asked().count ("/art/45.png"), 0u);
    EXPECT_LT (asked().size(), 40u);
}
