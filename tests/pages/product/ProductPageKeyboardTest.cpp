// The product page by keyboard, with the real helper, a window manager and
// real keys: Tab goes through the page's own elements in the engine's order
// (the page marks them) and out again to the Hub's Back, Shift+Tab the
// other way, on every pass; Escape gives the keyboard back; Backspace and
// Alt+Left go back; after a click on the header, keys reach neither the
// page nor an unmarked button.

#include "ProductPageFixture.h"
#include "support/RealInput.h"
#include "support/WindowManager.h"
#include "ui/kit/FocusVisibility.h"

namespace
{
using producttest::ProductWebViewTest;

const std::string keyboardPage = "/test-pages/keyboard.html";

class ProductPageKeyboardTest : public ProductWebViewTest
{
protected:
    /** What the page has: "<focused|unfocused> <id of the focused element>
        <ringed|plain>", ringed when the page marks it as focused. */
    static juce::String pageFocusScript()
    {
        return "(document.hasFocus() ? 'focused ' : 'unfocused ') + (document.activeElement.id || 'none')"
               " + (document.activeElement.matches(':focus-visible') ? ' ringed' : ' plain')";
    }

    bool waitForPage (ProductWebView& v, const juce::String& expected)
    {
        return waitForScript (v, pageFocusScript(), juce::JSON::toString (expected), hubtest::hangCeilingMs, {});
    }

    /** The Hub holds the keyboard on Back, marked, and the page lets go of it. */
    bool waitForBackRinged (ProductWebView& v)
    {
        auto& back = v.getBackButton();
        const bool onBack = hubtest::pumpUntil ([&] { return back.hasKeyboardFocus (false); });
        EXPECT_TRUE (onBack) << "focus: " << focusedName();
        EXPECT_TRUE (FocusVisibility::isFocusShown (back)) << "Back holds the focus without its ring";
        EXPECT_FALSE (v.getBrowser().hasPageFocus());
        return onBack && waitForScript (v, "document.hasFocus()", "false", hubtest::hangCeilingMs, {});
    }

    static juce::String focusedName()
    {
        auto* c = juce::Component::getCurrentlyFocusedComponent();
        return c == nullptr ? juce::String ("nothing") : juce::String (typeid (*c).name()) + " " + c->getName();
    }

    static bool press (const char* keys)
    {
        return hubtest::xdotool ({ "key", "--clearmodifiers", keys });
    }

    ProductWebView& openKeyboardPage()
    {
        auto& v = open (product (keyboardPage));
        EXPECT_TRUE (waitUntilShown (v));
        EXPECT_TRUE (hubtest::waitUntilMapped (window->host));
        // As the Hub shows a page: the view itself holds the focus.
        EXPECT_TRUE (window->focus (v));
        EXPECT_TRUE (hubtest::waitForHeldEvents (window->host, { 500, 28 }));
        return v;
    }
};
} // namespace

TEST_F (ProductPageKeyboardTest, tabGoesThroughThePageAndOutBothWaysWithOneMarkedFocus)
{
    RUN_ON_OWN_DISPLAY();
    hubtest::WindowManager manager;

    for (const float scale : { 1.0f, 1.5f })
    {
        SCOPED_TRACE ("scale " + juce::String (scale));
        juce::Desktop::getInstance().setGlobalScaleFactor (scale);
        auto& v = openKeyboardPage();

        ASSERT_TRUE (press ("Tab"));
        ASSERT_TRUE (waitForBackRinged (v));

        // Forwards through the page, each element marked by the page itself
        // while nothing in the Hub holds the keyboard.
        for (const auto* step : { "focused first ringed", "focused buy ringed", "focused field ringed", "focused last ringed" })
        {
            ASSERT_TRUE (press ("Tab"));
            ASSERT_TRUE (waitForPage (v, step)) << step;
            EXPECT_TRUE (v.getBrowser().hasPageFocus()) << step << ", focus: " << focusedName();
            if (juce::String (step) == "focused first ringed")
                screenshot (juce::approximatelyEqual (scale, 1.0f) ? "product-page-keyboard-first-link.png"
                                                                   : "product-page-keyboard-first-link-150.png");
        }
        ASSERT_TRUE (press ("Tab"));
        ASSERT_TRUE (waitForBackRinged (v)) << "Tab past the page's last element";
        screenshot (juce::approximatelyEqual (scale, 1.0f) ? "product-page-keyboard-back.png" : "product-page-keyboard-back-150.png");

        // Backwards: Shift+Tab from Back enters at the page's last element.
        for (const auto* step : { "focused last ringed", "focused field ringed", "focused buy ringed", "focused first ringed" })
        {
            ASSERT_TRUE (press ("shift+Tab"));
            ASSERT_TRUE (waitForPage (v, step)) << step;
        }
        ASSERT_TRUE (press ("shift+Tab"));
        ASSERT_TRUE (waitForBackRinged (v)) << "Shift+Tab before the page's first element";

        // Escape gives the keyboard back to Back.
        ASSERT_TRUE (press ("Tab"));
        ASSERT_TRUE (waitForPage (v, "focused first ringed"));
        ASSERT_TRUE (press ("Escape"));
        ASSERT_TRUE (waitForBackRinged (v)) << "Escape";
        EXPECT_EQ (backs, 0);

        view.reset();
        window.reset();
    }
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
}

TEST_F (ProductPageKeyboardTest, keysThePageUsesStayThereTheOthersGoBackAndAClickOnTheHeaderLeavesNoKeyTrap)
{
    RUN_ON_OWN_DISPLAY();
    hubtest::WindowManager manager;
    auto& v = openKeyboardPage();

    // In the field, Backspace and Escape are the page's own: the text Tab
    // selected goes, the field takes the Escape, the page keeps the keyboard
    // and nothing goes back.
    for (const auto* keys : { "Tab", "Tab", "Tab", "Tab" })
        ASSERT_TRUE (press (keys));
    ASSERT_TRUE (waitForPage (v, "focused field ringed"));
    ASSERT_TRUE (press ("BackSpace"));
    ASSERT_TRUE (waitForScript (v, "document.getElementById('field').value", "\"\"", hubtest::hangCeilingMs, {}));
    ASSERT_TRUE (press ("Escape"));
    ASSERT_TRUE (waitForScript (v, "document.getElementById('state').textContent", "\"field escape\"", hubtest::hangCeilingMs, {}));
    EXPECT_TRUE (waitForPage (v, "focused field ringed"));
    EXPECT_TRUE (v.getBrowser().hasPageFocus());
    EXPECT_EQ (backs, 0);

    // Outside a field, Backspace and Alt+Left go back, as in a browser.
    struct BackKey { const char* keys; int backsAfter; };
    for (const auto& [keys, backsAfter] : { BackKey { "BackSpace", 1 }, BackKey { "alt+Left", 2 } })
    {
        SCOPED_TRACE (keys);
        ASSERT_TRUE (press ("shift+Tab"));
        ASSERT_TRUE (waitForPage (v, "focused buy ringed"));
        ASSERT_TRUE (press (keys));
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return backs == backsAfter; })) << backs;
        ASSERT_TRUE (press ("Tab"));
        ASSERT_TRUE (waitForPage (v, "focused field ringed"));
    }

    // A click on the header strip: the Hub marks nothing and the page lets
    // go, so Space and Return press neither the page's Buy nor Back.
    ASSERT_TRUE (press ("shift+Tab"));
    ASSERT_TRUE (waitForPage (v, "focused buy ringed"));
    ASSERT_TRUE (hubtest::clickAt (v.getScreenPosition() + juce::Point<int> (v.getWidth() / 2, ProductWebView::headerHeight / 2)));
    ASSERT_TRUE (waitForScript (v, "document.hasFocus()", "false", hubtest::hangCeilingMs, {}));
    EXPECT_FALSE (v.getBrowser().hasPageFocus()) << focusedName();
    EXPECT_FALSE (FocusVisibility::isFocusShown (v.getBackButton()));
    const int backsBefore = backs;
    for (const auto* keys : { "space", "Return" })
        ASSERT_TRUE (press (keys));
    // Keys are handled in order: once a Tab after them has landed, they were too.
    ASSERT_TRUE (press ("Tab"));
    ASSERT_TRUE (waitForBackRinged (v));
    EXPECT_EQ (backs, backsBefore);
    EXPECT_EQ (evaluate (v, "document.getElementById('state').textContent", {}), juce::String ("\"field escape\""));
}

TEST_F (ProductPageKeyboardTest, everyPassBothWaysFollowsThePageAndLeavesItPastItsEdges)
{
    // The maker's page of an owned product: Buy, then the Hub's "In Your
    // Library". Passes in the same direction one after the other, and
    // passes that leave the page the other way they entered it.
    RUN_ON_OWN_DISPLAY();
    hubtest::WindowManager manager;
    auto& v = open (product ("/products/tallowmere/", true));
    ASSERT_TRUE (waitUntilShown (v));
    ASSERT_TRUE (hubtest::waitUntilMapped (window->host));
    ASSERT_TRUE (window->focus (v));
    ASSERT_TRUE (hubtest::waitForHeldEvents (window->host, { 500, 28 }));
    ASSERT_TRUE (waitForScript (v, "!!document.getElementById('quorvelle-hub-action')", "true"));

    const juce::String where = "(document.hasFocus() ? 'focused ' : 'unfocused ')"
                               " + (document.activeElement.id || document.activeElement.textContent)"
                               " + (document.activeElement.matches(':focus-visible') ? ' ringed' : ' plain')";
    const juce::String buy = "\"focused Buy $149.00 ringed\"", library = "\"focused quorvelle-hub-action ringed\"";
    auto step = [&] (const char* keys, const juce::String& expected)
    {
        EXPECT_TRUE (press (keys));
        return expected.isEmpty() ? waitForBackRinged (v) : waitForScript (v, where, expected, hubtest::hangCeilingMs, {});
    };

    ASSERT_TRUE (step ("Tab", {}));
    for (int pass = 0; pass < 4; ++pass)
    {
        SCOPED_TRACE ("forwards, pass " + juce::String (pass));
        ASSERT_TRUE (step ("Tab", buy));
        ASSERT_TRUE (step ("Tab", library));
        ASSERT_TRUE (step ("Tab", {}));
    }
    for (int pass = 0; pass < 4; ++pass)
    {
        SCOPED_TRACE ("backwards, pass " + juce::String (pass));
        ASSERT_TRUE (step ("shift+Tab", library));
        ASSERT_TRUE (step ("shift+Tab", buy));
        ASSERT_TRUE (step ("shift+Tab", {}));
    }
    for (int pass = 0; pass < 3; ++pass)
    {
        SCOPED_TRACE ("in and back out, pass " + juce::String (pass));
        ASSERT_TRUE (step ("Tab", buy));
        ASSERT_TRUE (step ("shift+Tab", {}));
        ASSERT_TRUE (step ("shift+Tab", library));
        ASSERT_TRUE (step ("Tab", {}));
    }
    EXPECT_EQ (backs, 0);
    EXPECT_EQ (libraryShown, 0);
}

TEST_F (ProductPageKeyboardTest, tabEntersAtThePagesOwnFirstAndLastControlAlsoInsideShadowRoots)
{
    // Only the engine knows these edges: the page's first and last controls
    // live in shadow roots, out of reach of a query of the document.
    RUN_ON_OWN_DISPLAY();
    hubtest::WindowManager manager;
    auto& v = open (product ("/test-pages/tab-order.html"));
    ASSERT_TRUE (waitUntilShown (v));
    ASSERT_TRUE (hubtest::waitUntilMapped (window->host));
    ASSERT_TRUE (window->focus (v));
    ASSERT_TRUE (hubtest::waitForHeldEvents (window->host, { 500, 28 }));

    const juce::String where = "(function () { var e = document.activeElement;"
                               " while (e && e.shadowRoot && e.shadowRoot.activeElement) e = e.shadowRoot.activeElement;"
                               " return (document.hasFocus() ? 'focused ' : 'unfocused ') + e.id; })()";
    auto step = [&] (const char* keys, const char* expected)
    {
        EXPECT_TRUE (press (keys));
        return juce::String (expected).isEmpty() ? waitForBackRinged (v)
                                                 : waitForScript (v, where, juce::JSON::toString (juce::String (expected)), hubtest::hangCeilingMs, {});
    };

    ASSERT_TRUE (step ("Tab", ""));
    for (const auto* expected : { "focused opening-button", "focused middle", "focused later", "focused closing-button", "" })
        ASSERT_TRUE (step ("Tab", expected)) << expected;
    for (const auto* expected : { "focused closing-button", "focused later", "focused middle", "focused opening-button", "" })
        ASSERT_TRUE (step ("shift+Tab", expected)) << expected;
}
