/*
 * Tests the glass button, whose clickable panel sits 12 px inside its bounds and is surrounded by
 * a glow margin. Hit testing and real routed clicks must agree with the panel's edges. A static
 * helper lifts a tint to a glow colour. Setters ask for a repaint only when the look changes. The
 * paint tests call paintButton directly on a black canvas, so a pixel's red channel shows the fill
 * alpha for each enabled, highlighted and down state.
 */
#include "support/RenderProbe.h"
#include "ui/kit/GlassButton.h"
#include "ui/kit/HubIcons.h"

#include <gtest/gtest.h>

namespace
{
// Opens paintButton so each mouse state can be drawn directly.
struct PaintableGlassButton : GlassButton
{
    using GlassButton::GlassButton;
    using GlassButton::paintButton;
};

// Paints one state onto an opaque black canvas the button's size: over black, each channel reads
// as the drawn colour times its alpha, and anything still black was not drawn.
juce::Image renderButton (PaintableGlassButton& button, bool highlighted, bool down)
{
    auto image = hubtest::makeCanvas (button.getWidth(), button.getHeight(), juce::Colours::black);
    juce::Graphics g (image);
    button.paintButton (g, highlighted, down);
    return image;
}

// True when red, green and blue lie within the tolerance of one another, so the paint carries no
// hue.
bool isGrey (juce::Colour c, int tolerance = 2)
{
    return std::abs ((int) c.getRed() - (int) c.getGreen()) <= tolerance
        && std::abs ((int) c.getGreen() - (int) c.getBlue()) <= tolerance;
}

// Counts the repaints a component asks for: the framework tells a component's
// cached image about every repaint before anything else happens.
struct RepaintCounter : juce::CachedComponentImage
{
    int* count;
    explicit RepaintCounter (int& c) : count (&c) {}
    void paint (juce::Graphics&) override {}
    // Whole and partial repaint requests each add one to the test's counter; nothing is drawn or
    // cached.
    bool invalidateAll() override { ++*count; return false; }
    bool invalidate (const juce::Rectangle<int>&) override { ++*count; return false; }
    void releaseResources() override {}
};

// Counts pixels in the area whose red channel exceeds the threshold; over black only light paint
// such as text or an icon reaches it, while the panel's wash stays below.
int brightPixels (const juce::Image& image, juce::Rectangle<int> area, int threshold)
{
    return hubtest::countPixels (image, area, [threshold] (juce::Colour c) { return c.getRed() > threshold; });
}
} // namespace

TEST (GlassButton, GlowMarginTakesNoClicks)
{
    juce::Component parent;
    parent.setSize (200, 100);
    parent.setVisible (true);
    GlassButton button ("Install");
    parent.addAndMakeVisible (button);
    button.setBounds (0, 0, 100, 60);

    // For a 100 x 60 button the panel spans x 12 to 87 and y 12 to 47, so each pair of cases
    // straddles one edge; the corners and the centre check the extremes.
    struct Case { int x, y; bool hits; };
    const Case cases[] = {
        { 11, 30, false }, { 12, 30, true }, { 87, 30, true }, { 88, 30, false },
        { 50, 11, false }, { 50, 12, true }, { 50, 47, true }, { 50, 48, false },
        { 0, 0, false }, { 99, 59, false }, { 50, 30, true },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (button.hitTest (c.x, c.y), c.hits) << c.x << "," << c.y;
        // The framework routes mouse events by the same test.
        EXPECT_EQ (parent.getComponentAt (c.x, c.y) == &button, c.hits) << c.x << "," << c.y;
    }

    // Too small for a panel: no clicks at all.
    for (auto size : { juce::Point<int> (24, 60), { 100, 24 }, { 10, 10 } })
    {
        // Taking 12 px off both sides leaves no panel for any of these sizes (24 - 2 * 12 = 0, and
        // 10 leaves less), so not one pixel may hit.
        button.setSize (size.x, size.y);
        int hits = 0;
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                hits += button.hitTest (x, y) ? 1 : 0;
        EXPECT_EQ (hits, 0) << size.toString();
    }
}

TEST (GlassButton, ClickInsideThePanelFiresAndInTheMarginDoesNot)
{
    hubtest::ScopedHubLookAndFeel lnf;
    juce::Component content;
    content.setSize (200, 100);
    GlassButton button ("Install");
    button.setBounds (0, 0, 100, 60);
    content.addAndMakeVisible (button);
    hubtest::DesktopWindow window (content, 200, 100);

    int clicks = 0;
    button.onClick = [&] { ++clicks; };

    // Sends a left press and, 10 ms later, a release straight to the window's peer, so the
    // framework routes them like real input through hitTest; pumping then runs anything the click
    // posted.
    auto clickAt = [&] (juce::Point<int> local)
    {
        const auto screen = content.localPointToGlobal (local).toFloat();
        auto* peer = window.host.getPeer();
        const auto peerPoint = peer->globalToLocal (screen);
        const auto time = juce::Time::getCurrentTime().toMilliseconds();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peerPoint,
                                juce::ModifierKeys().withFlags (juce::ModifierKeys::leftButtonModifier),
                                juce::MouseInputSource::defaultPressure, 0.0f, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peerPoint,
                                juce::ModifierKeys(), juce::MouseInputSource::defaultPressure, 0.0f, time + 10);
        hubtest::pumpPostedMessages();
    };

    // Just outside and just inside the left edge, then inside the bounds but below the panel (y 50
    // is past 47): only the middle click counts.
    clickAt ({ 11, 30 });
    EXPECT_EQ (clicks, 0);
    clickAt ({ 12, 30 });
    EXPECT_EQ (clicks, 1);
    clickAt ({ 50, 50 });
    EXPECT_EQ (clicks, 1);
}

TEST (GlassButton, GlowColourKeepsHueAndLiftsBrightness)
{
    // A 0x20 grey lifted to brightness 0.8 gives 0.8 * 255 = 204, which is 0xcc in every channel.
    const auto grey = GlassButton::glowColourFor (juce::Colour (0xff202020));
    EXPECT_EQ (grey.getARGB(), 0xffccccccu);

    const juce::Colour darkRed (0xff401020);
    const auto lifted = GlassButton::glowColourFor (darkRed);
    EXPECT_NEAR (lifted.getBrightness(), 0.8f, 0.01f);
    EXPECT_NEAR (lifted.getHue(), darkRed.getHue(), 0.01f);
    EXPECT_NEAR (lifted.getSaturation(), darkRed.getSaturation(), 0.01f);

    // Lifting keeps the alpha as it is.
    const juce::Colour translucent (0x80101060);
    EXPECT_EQ (GlassButton::glowColourFor (translucent).getAlpha(), 0x80);

    // These three are already brighter than 0.8 and come back exactly as they are.
    for (auto bright : { juce::Colour (0xffe53935), juce::Colour (0xffa78bfa), juce::Colour (0xffffffff) })
        EXPECT_EQ (GlassButton::glowColourFor (bright), bright);
}

TEST (GlassButton, TintAndIconState)
{
    GlassButton button ("More");
    EXPECT_FALSE (button.getIcon().has_value());
    EXPECT_FALSE (button.getTintColour().has_value());
    EXPECT_EQ (button.getButtonText(), juce::String ("More"));
    EXPECT_EQ (button.getName(), juce::String ("More"));

    button.clearTint(); // untinted: nothing to drop
    EXPECT_FALSE (button.getTintColour().has_value());

    button.setTintColour (juce::Colour (0xffe53935));
    button.setTintColour (juce::Colour (0xffe53935));
    EXPECT_EQ (*button.getTintColour(), juce::Colour (0xffe53935));
    button.setTintColour (juce::Colour (0xff2f8dff));
    EXPECT_EQ (*button.getTintColour(), juce::Colour (0xff2f8dff));
    button.clearTint();
    EXPECT_FALSE (button.getTintColour().has_value());

    button.setIcon (HubIcons::more);
    EXPECT_EQ (*button.getIcon(), HubIcons::more);
}

TEST (GlassButton, RepaintsOnlyWhenTheLookChanges)
{
    GlassButton button ("Update");
    button.setSize (100, 60);
    button.setVisible (true);
    int repaints = 0;
    // As the cached image, the counter hears every repaint the button asks for.
    button.setCachedComponentImage (new RepaintCounter (repaints));
    repaints = 0; // installing the counter repaints once

    // Clearing an absent tint, or repeating a tint or an icon, asks for nothing; each real change
    // asks for exactly one, so the count runs 0, 1, 2, 3, then 4 and 5 for the icons.
    button.clearTint();
    EXPECT_EQ (repaints, 0);
    button.setTintColour (juce::Colour (0xffe53935));
    button.setTintColour (juce::Colour (0xffe53935));
    EXPECT_EQ (repaints, 1);
    button.setTintColour (juce::Colour (0xff2f8dff));
    EXPECT_EQ (repaints, 2);
    button.clearTint();
    button.clearTint();
    EXPECT_EQ (repaints, 3);

    button.setIcon (HubIcons::more);
    button.setIcon (HubIcons::more);
    EXPECT_EQ (repaints, 4);
    button.setIcon (HubIcons::back);
    EXPECT_EQ (repaints, 5);
}

TEST (GlassButton, PlainPanelAlphaFollowsState)
{
    PaintableGlassButton button ("");
    button.setSize (100, 60);
    // Inset 12 px on every side: 76 x 36 at (12, 12).
    EXPECT_EQ (button.getPanelBounds(), juce::Rectangle<float> (12.0f, 12.0f, 76.0f, 36.0f));

    // Fill alpha is 0.14 idle and 0.24 highlighted. Down gives 0.32 with or without highlight.
    // Disabled gives 0.04 whatever the mouse does.
    struct Case { bool enabled, highlighted, down; float fill; };
    const Case cases[] = {
        { true, false, false, 0.14f }, { true, true, false, 0.24f }, { true, true, true, 0.32f },
        { true, false, true, 0.32f }, { false, true, true, 0.04f },
    };
    for (const auto& c : cases)
    {
        button.setEnabled (c.enabled);
        auto image = renderButton (button, c.highlighted, c.down);
        const auto centre = image.getPixelAt (50, 30);
        // Over black an untinted fill reads as grey at alpha times 255, e.g. 0.14 * 255 is about
        // 36 at the centre.
        EXPECT_NEAR (centre.getRed(), c.fill * 255.0f, 1.5f) << c.enabled << c.highlighted << c.down;
        EXPECT_TRUE (isGrey (centre));
        // No tint: the margin stays untouched.
        EXPECT_EQ (image.getPixelAt (6, 30), juce::Colours::black);
        EXPECT_EQ (image.getPixelAt (50, 5), juce::Colours::black);
    }
}

TEST (GlassButton, TintGlowsInTheMarginOnlyWhileEnabled)
{
    PaintableGlassButton button ("");
    button.setSize (100, 60);
    button.setTintColour (juce::Colour (0xff802020)); // dark red, lifted to brightness 0.8

    auto normal = renderButton (button, false, false);
    const auto glow = normal.getPixelAt (9, 30); // 3 px outside the panel
    // The glow must be visibly red: above 30 and more than twice its green.
    EXPECT_GT (glow.getRed(), 30);
    EXPECT_GT (glow.getRed(), glow.getGreen() * 2);
    // The panel: the lifted tint at fill alpha 0.24.
    const auto c = GlassButton::glowColourFor (juce::Colour (0xff802020));
    const auto centre = normal.getPixelAt (50, 30);
    EXPECT_NEAR (centre.getRed(), c.getRed() * 0.24f, 1.5f);
    EXPECT_NEAR (centre.getGreen(), c.getGreen() * 0.24f, 1.5f);

    // Pressed, the glow is brighter and the panel shows the lifted tint at 0.46, e.g. its red
    // times 0.46.
    auto down = renderButton (button, true, true);
    EXPECT_GT (down.getPixelAt (9, 30).getRed(), glow.getRed());
    EXPECT_NEAR (down.getPixelAt (50, 30).getRed(), c.getRed() * 0.46f, 1.5f);

    // Disabled drops the tint entirely: no glow, and the plain grey panel at 0.04.
    button.setEnabled (false);
    auto disabled = renderButton (button, false, false);
    EXPECT_EQ (disabled.getPixelAt (9, 30), juce::Colours::black);
    EXPECT_TRUE (isGrey (disabled.getPixelAt (50, 30)));
    EXPECT_NEAR (disabled.getPixelAt (50, 30).getRed(), 0.04f * 255.0f, 1.5f);

    // A disabled parent disables the look too.
    juce::Component parent;
    button.setEnabled (true);
    parent.addAndMakeVisible (button);
    parent.setEnabled (false);
    // Only the parent is disabled, yet the margin stays black: the look follows whether the button
    // counts as enabled through its parents.
    auto viaParent = renderButton (button, false, false);
    EXPECT_EQ (viaParent.getPixelAt (9, 30), juce::Colours::black);
}

TEST (GlassButton, IconIsCentredInTheSmallerSide)
{
    PaintableGlassButton button ("Back");
    button.setSize (60, 48); // panel 36 x 24: icon square 11.52
    button.setIcon (HubIcons::library);

    auto image = renderButton (button, false, false);
    // The icon square is 0.48 of the panel's smaller side, 0.48 * 24 = 11.52, centred on the
    // button's centre (30, 24).
    const float side = 0.48f * 24.0f;
    const juce::Rectangle<float> square (30.0f - side / 2.0f, 24.0f - side / 2.0f, side, side);
    // The allowed area is that square grown by 1.85 px on each side and rounded out to whole
    // pixels.
    const auto allowed = square.expanded (0.85f + 1.0f).getSmallestIntegerContainer();

    const int threshold = 120; // well above the panel's wash
    EXPECT_GT (brightPixels (image, allowed, threshold), 20);
    // More than 20 bright pixels are drawn, and every bright pixel in the image lies inside the
    // allowed area.
    EXPECT_EQ (brightPixels (image, image.getBounds(), threshold), brightPixels (image, allowed, threshold));
}

TEST (GlassButton, LongTextIsCutAtThePanelEdges)
{
    hubtest::ScopedHubLookAndFeel lnf;
    // Far wider than the 76 px panel, so the text must be cut at its edges.
    PaintableGlassButton button ("Reinstall every single product right now");
    button.setSize (100, 60);
    auto image = renderButton (button, false, false);

    const int threshold = 120;
    EXPECT_GT (brightPixels (image, { 12, 12, 4, 36 }, threshold), 0);  // text runs into the left edge
    EXPECT_GT (brightPixels (image, { 84, 12, 4, 36 }, threshold), 0);  // and into the right edge
    EXPECT_EQ (brightPixels (image, { 0, 0, 12, 60 }, threshold), 0);   // but never into the margin
    EXPECT_EQ (brightPixels (image, { 88, 0, 12, 60 }, threshold), 0);

    // Two letters sit in the middle: nothing in the panel's left 20 px, something around the
    // centre.
    button.setButtonText ("OK");
    auto shortText = renderButton (button, false, false);
    EXPECT_EQ (brightPixels (shortText, { 12, 12, 20, 36 }, threshold), 0); // centred, clear of the edges
    EXPECT_GT (brightPixels (shortText, { 40, 12, 20, 36 }, threshold), 0);

    // Disabled text is dimmed: no red channel anywhere above 0x6b + 20, yet some pixels above 60
    // show it is still drawn.
    button.setEnabled (false);
    auto dim = renderButton (button, false, false);
    EXPECT_EQ (brightPixels (dim, dim.getBounds(), 0x6b + 20), 0);
    EXPECT_GT (brightPixels (dim, dim.getBounds(), 60), 0);
}
