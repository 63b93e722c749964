// Focus marks follow the keyboard's use, with real clicks and keys under a
// window manager: a clicked button keeps no ring, Tab or an arrow brings the
// ring back, the next click takes it away again, and typing into a field
// brings none.

#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "support/WindowManager.h"
#include "ui/kit/FocusVisibility.h"
#include "ui/kit/GlassButton.h"
#include "ui/kit/HubLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
/** The button as drawn now, alone on black. */
juce::Image look (juce::Component& c)
{
    auto image = hubtest::makeCanvas (c.getWidth(), c.getHeight(), juce::Colours::black);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            n += (std::abs (p.getRed() - q.getRed()) > 24 || std::abs (p.getGreen() - q.getGreen()) > 24
                  || std::abs (p.getBlue() - q.getBlue()) > 24) ? 1 : 0;
        }
    return n;
}

struct Panel : juce::Component
{
    Panel()
    {
        for (auto* b : std::initializer_list<juce::Component*> { &first, &second, &plain })
            addAndMakeVisible (b);
        addAndMakeVisible (field);
        setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    }

    void resized() override
    {
        first.setBounds (40, 40, 140, 44);
        second.setBounds (220, 40, 140, 44);
        plain.setBounds (400, 40, 140, 36);
        field.setBounds (40, 120, 300, 30);
    }

    GlassButton first { "First" }, second { "Second" };
    juce::TextButton plain { "Plain" };
    juce::TextEditor field;
};
} // namespace

TEST (FocusVisibility, aClickLeavesNoRingTheKeyboardBringsItTypingDoesNot)
{
    if (hubtest::handedToPrivateDisplay())
        return;

    hubtest::WindowManager manager;
    hubtest::ScopedHubLookAndFeel lnf;
    Panel panel;
    panel.setSize (600, 200);
    hubtest::DesktopWindow window (panel, 600, 200);
    ASSERT_TRUE (hubtest::waitUntilMapped (window.host));
    ASSERT_TRUE (hubtest::waitForHeldEvents (window.host, { 590, 190 }));

    const auto unfocusedFirst = look (panel.first);
    const auto unfocusedPlain = look (panel.plain);
    auto clickOn = [&] (juce::Component& c)
    {
        // Clicked, then the pointer off it: what stays is the focus's look,
        // not the hover's.
        return hubtest::clickAt (c.getScreenBounds().getCentre())
            && hubtest::movePointerTo (window.host.getScreenPosition() + juce::Point<int> (590, 190));
    };

    // A click: the button has the focus, and looks as it did without it.
    struct ClickCase { const char* name; juce::Component& target; const juce::Image& unfocused; };
    for (const auto& c : { ClickCase { "glass", panel.first, unfocusedFirst }, ClickCase { "text", panel.plain, unfocusedPlain } })
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (clickOn (c.target));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return c.target.hasKeyboardFocus (false); }));
        EXPECT_FALSE (FocusVisibility::isFocusShown (c.target));
        EXPECT_LT (differingPixels (look (c.target), c.unfocused), 10);
    }

    // The keyboard in use: Tab (and an arrow) bring the ring on the focused
    // button; the next click takes it away.
    for (const auto* keys : { "Tab", "Right" })
    {
        SCOPED_TRACE (keys);
        ASSERT_TRUE (clickOn (panel.first));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return panel.first.hasKeyboardFocus (false)
                                                           && ! FocusVisibility::isFocusShown (panel.first); }));
        ASSERT_TRUE (hubtest::xdotool ({ "key", keys }));
        auto* marked = juce::String (keys) == "Tab" ? static_cast<juce::Component*> (&panel.second) : &panel.first;
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return FocusVisibility::isFocusShown (*marked); }));
        if (marked == &panel.first)
            EXPECT_GT (differingPixels (look (panel.first), unfocusedFirst), 100) << "no ring to see";
    }
    ASSERT_TRUE (clickOn (panel.first));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return panel.first.hasKeyboardFocus (false)
                                                       && ! FocusVisibility::isFocusShown (panel.first); }));
    EXPECT_LT (differingPixels (look (panel.first), unfocusedFirst), 10);

    // Typing into a field brings no ring; Tab out of it does.
    ASSERT_TRUE (clickOn (panel.field));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return panel.field.hasKeyboardFocus (false); }));
    ASSERT_TRUE (hubtest::xdotool ({ "type", "abc" }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return panel.field.getText() == "abc"; }));
    EXPECT_FALSE (lnf.lookAndFeel.getFocusVisibility().isKeyboardInUse());
    ASSERT_TRUE (hubtest::xdotool ({ "key", "shift+Tab" }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! panel.field.hasKeyboardFocus (false); }));
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    ASSERT_NE (focused, nullptr);
    EXPECT_TRUE (FocusVisibility::isFocusShown (*focused));
}
