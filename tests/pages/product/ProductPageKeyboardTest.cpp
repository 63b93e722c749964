// Keyboard focus across the product page's border: Tab through the page's
// own links and out again, Escape back to the Hub, keys where the ring is.

#include "ProductPageFixture.h"
#include "support/RealInput.h"
#include "support/WindowManager.h"

namespace
{
using producttest::ProductWebViewTest;

class ProductPageKeyboardTest : public ProductWebViewTest
{
protected:
    juce::String active (ProductWebView& v)
    {
        return evaluate (v, "(document.hasFocus() ? 'F ' : 'f ') + (document.activeElement ? (document.activeElement.id || document.activeElement.tagName) : 'none')", {}).value_or ("<failed>");
    }

    static juce::String focusedName()
    {
        auto* c = juce::Component::getCurrentlyFocusedComponent();
        if (c == nullptr)
            return "none";
        return juce::String (typeid (*c).name()) + " " + c->getName();
    }
};
} // namespace

TEST_F (ProductPageKeyboardTest, explore)
{
    RUN_ON_OWN_DISPLAY();
    hubtest::WindowManager manager;
    struct L : juce::FocusChangeListener { void globalFocusChanged (juce::Component*) override { std::cout << "  focus -> " << focusedName() << std::endl; } } l;
    juce::Desktop::getInstance().addFocusChangeListener (&l);
    auto& v = open (product());
    ASSERT_TRUE (waitUntilShown (v));
    waitForScript (v, "document.documentElement.hasAttribute('data-quorvelle-ready')", "true");
    ASSERT_TRUE (hubtest::waitUntilMapped (window->host));
    ASSERT_TRUE (window->focus (v.getBackButton()));
    ASSERT_TRUE (hubtest::waitForHeldEvents (window->host, { 500, 20 }));
    std::cout << "start: " << focusedName() << " | " << active (v) << std::endl;
    for (int i = 0; i < 22; ++i)
    {
        hubtest::xdotool ({ "key", "Tab" });
        hubtest::pumpFor (250);
        std::cout << "tab " << i << ": " << focusedName() << " | " << active (v) << std::endl;
        if (i == 2)
            system (("import -window root /tmp/i30kb/tab" + std::to_string (i) + ".png").c_str());
    }
    hubtest::xdotool ({ "key", "Escape" });
    hubtest::pumpFor (400);
    std::cout << "esc: " << focusedName() << " | " << active (v) << std::endl;
    hubtest::clickAt (window->host.getScreenPosition() + juce::Point<int> (500, 20));
    hubtest::pumpFor (400);
    std::cout << "click header: " << focusedName() << " | " << active (v) << std::endl;
    hubtest::xdotool ({ "key", "Tab" });
    hubtest::pumpFor (400);
    std::cout << "tab: " << focusedName() << " | " << active (v) << std::endl;
    juce::Desktop::getInstance().removeFocusChangeListener (&l);
    ADD_FAILURE() << "explore";
}
