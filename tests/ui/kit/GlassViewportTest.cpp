// The glass viewport: content sizing, the edge-fade strips (what they hold,
// when they exist, how far they reach, that they follow the viewport's place
// in the window), and the fading scroll bars driven by real X input.
#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "ui/kit/FadingScrollBar.h"
#include "ui/kit/GlassViewport.h"
#include "ui/kit/HubDrawing.h"

#include <gtest/gtest.h>

namespace
{
struct FilledContent : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::white); }
};

/** A window-sized parent with a viewport inside it, as a page holds one. */
struct ViewportFixture : ::testing::Test
{
    ViewportFixture()
    {
        window.setSize (1000, 650);
        window.addAndMakeVisible (viewport);
        viewport.setScrollBarThickness (12);
        viewport.setScrollBarsShown (true, false);
        viewport.setViewedComponent (&content, false);
        viewport.setBounds (100, 50, 400, 300);
    }

    /** The page background the window shows at the window position. */
    juce::Colour backgroundAt (int x, int y)
    {
        const auto image = hubtest::renderWith (window.getWidth(), window.getHeight(),
                                                [this] (juce::Graphics& g) { paintHubBackground (g, window); });
        return image.getPixelAt (x, y);
    }

    hubtest::ScopedHubLookAndFeel lnf;
    juce::Component window;
    GlassViewport viewport;
    FilledContent content;
};
} // namespace

TEST_F (ViewportFixture, ContentGetsItsHeightAndThePaddingOnlyWhenItScrolls)
{
    struct Case { int needed; int expectedHeight; int expectedWidth; };
    const Case cases[] = {
        { 250, 250, 400 },   // fits: no padding, no scroll bar
        { 300, 300, 400 },   // exactly fits
        { 500, 556, 388 },   // scrolls: padding, and the bar takes its 12 px
    };
    for (const auto& c : cases)
    {
        std::vector<int> widthsAsked;
        layoutViewportContent (viewport, content, 320, [&] (int w) { widthsAsked.push_back (w); return c.needed; }, 0, 56);
        EXPECT_EQ (content.getHeight(), c.expectedHeight) << c.needed;
        EXPECT_EQ (content.getWidth(), c.expectedWidth) << c.needed;
        EXPECT_EQ (widthsAsked.back(), c.expectedWidth) << c.needed;
    }

    // The minimum width and the inset.
    layoutViewportContent (viewport, content, 500, [] (int) { return 100; }, 6, 10);
    EXPECT_EQ (content.getWidth(), 500);
    layoutViewportContent (viewport, content, 200, [] (int) { return 100; }, 6, 10);
    EXPECT_EQ (content.getWidth(), 394);
}

TEST_F (ViewportFixture, LayingOutAgainKeepsTheScrollPositionWithinTheContent)
{
    layoutViewportContent (viewport, content, 320, [] (int) { return 1000; }, 0, 56);
    viewport.setViewPosition (0, 400);
    layoutViewportContent (viewport, content, 320, [] (int) { return 1000; }, 0, 56);
    EXPECT_EQ (viewport.getViewPositionY(), 400);

    // Shorter content: the position is held within it.
    layoutViewportContent (viewport, content, 320, [] (int) { return 500; }, 0, 56);
    EXPECT_EQ (viewport.getViewPositionY(), 556 - 300);
}

TEST_F (ViewportFixture, StripsExistFrom112PixelsAndOnlyWithFadesOn)
{
    for (const auto& [height, expected] : { std::pair { 300, true }, { 112, true }, { 111, false }, { 0, false } })
    {
        viewport.setSize (400, height);
        EXPECT_EQ (viewport.getTopStrip().isValid(), expected) << height;
        EXPECT_EQ (viewport.getBottomStrip().isValid(), expected) << height;
    }

    viewport.setSize (400, 300);
    viewport.setEdgeFadesEnabled (false);
    EXPECT_FALSE (viewport.getTopStrip().isValid());
    viewport.setSize (400, 320);
    EXPECT_FALSE (viewport.getBottomStrip().isValid());
    viewport.setEdgeFadesEnabled (true);
    EXPECT_TRUE (viewport.getTopStrip().isValid());
}

TEST_F (ViewportFixture, StripsHoldTheBackgroundBehindTheViewportFadingInwards)
{
    const auto& top = viewport.getTopStrip();
    const auto& bottom = viewport.getBottomStrip();
    ASSERT_EQ (top.getWidth(), 400);
    ASSERT_EQ (top.getHeight(), 56);

    for (int x : { 0, 200, 399 })
    {
        EXPECT_TRUE (hubtest::isNear (top.getPixelAt (x, 0), backgroundAt (100 + x, 50))) << x;
        EXPECT_TRUE (hubtest::isNear (bottom.getPixelAt (x, 55), backgroundAt (100 + x, 50 + 299))) << x;
        EXPECT_EQ (top.getPixelAt (x, 55).getAlpha(), 0) << x;
        EXPECT_EQ (bottom.getPixelAt (x, 0).getAlpha(), 0) << x;
    }
    // Half way the smoothstep keeps half the opacity.
    EXPECT_NEAR ((int) top.getPixelAt (10, 27).getAlpha(), 128, 10);
    EXPECT_GT (top.getPixelAt (10, 10).getAlpha(), top.getPixelAt (10, 40).getAlpha());
}

TEST_F (ViewportFixture, FadesReachAsFarAsTheContentIsScrolledUpTo56Pixels)
{
    struct Case { int contentHeight; int scroll; int top; int bottom; };
    const Case cases[] = {
        { 1000, 0, 0, 56 },
        { 1000, 20, 20, 56 },
        { 1000, 56, 56, 56 },
        { 1000, 300, 56, 56 },
        { 400, 100, 56, 0 },
        { 400, 80, 56, 20 },
        { 200, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        content.setBounds (0, 0, 388, c.contentHeight);
        viewport.setViewPosition (0, c.scroll);
        EXPECT_EQ (viewport.getTopFadeHeight(), c.top) << c.contentHeight << " at " << c.scroll;
        EXPECT_EQ (viewport.getBottomFadeHeight(), c.bottom) << c.contentHeight << " at " << c.scroll;
    }
}

TEST_F (ViewportFixture, PaintsTheSqueezedStripOverTheContentUnlessSwitchedOff)
{
    content.setBounds (0, 0, 388, 1000);
    viewport.setViewPosition (0, 20);

    auto image = hubtest::renderComponent (viewport);
    EXPECT_TRUE (hubtest::isNear (image.getPixelAt (50, 0), backgroundAt (150, 50), 3));
    EXPECT_NE (image.getPixelAt (50, 10), juce::Colour (juce::Colours::white));
    EXPECT_EQ (image.getPixelAt (50, 25), juce::Colour (juce::Colours::white));
    // The bottom fade is full: the last row shows the background.
    EXPECT_TRUE (hubtest::isNear (image.getPixelAt (50, 299), backgroundAt (150, 349), 3));
    EXPECT_EQ (image.getPixelAt (50, 150), juce::Colour (juce::Colours::white));

    viewport.setEdgeFadesEnabled (false);
    image = hubtest::renderComponent (viewport);
    EXPECT_EQ (image.getPixelAt (50, 0), juce::Colour (juce::Colours::white));
    EXPECT_EQ (image.getPixelAt (50, 299), juce::Colour (juce::Colours::white));

    // A short viewport never fades its content.
    viewport.setEdgeFadesEnabled (true);
    viewport.setSize (400, 111);
    image = hubtest::renderComponent (viewport);
    EXPECT_EQ (image.getPixelAt (50, 0), juce::Colour (juce::Colours::white));
    EXPECT_EQ (image.getPixelAt (50, 110), juce::Colour (juce::Colours::white));
}

TEST_F (ViewportFixture, StripsFollowTheViewportWhenItMovesOrTheWindowGrows)
{
    content.setBounds (0, 0, 388, 1000);
    viewport.setViewPosition (0, 100);

    viewport.setTopLeftPosition (550, 300);   // moved, not resized
    hubtest::renderComponent (viewport);
    EXPECT_TRUE (hubtest::isNear (viewport.getTopStrip().getPixelAt (0, 0), backgroundAt (550, 300)));
    EXPECT_TRUE (hubtest::isNear (viewport.getBottomStrip().getPixelAt (200, 55), backgroundAt (750, 599)));

    window.setSize (1400, 900);               // the window grew: the background is laid out anew
    hubtest::renderComponent (viewport);
    EXPECT_TRUE (hubtest::isNear (viewport.getTopStrip().getPixelAt (399, 0), backgroundAt (949, 300)));
}

TEST (FadingScrollBar, StartsInvisibleAndShowsOnActivity)
{
    hubtest::ScopedHubLookAndFeel lnf;
    GlassViewport viewport;
    auto* bar = dynamic_cast<FadingScrollBar*> (&viewport.getVerticalScrollBar());
    ASSERT_NE (bar, nullptr);
    ASSERT_NE (dynamic_cast<FadingScrollBar*> (&viewport.getHorizontalScrollBar()), nullptr);
    EXPECT_EQ (bar->getAlpha(), 0.0f);
    EXPECT_FALSE (bar->isFading());

    FilledContent content;
    content.setSize (200, 1000);
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setSize (200, 300);   // laying out resizes the bar: activity
    EXPECT_EQ (bar->getAlpha(), 1.0f);
    EXPECT_TRUE (bar->isFading());

    // The hidden horizontal bar was laid out too, but runs no timer.
    auto& horizontal = dynamic_cast<FadingScrollBar&> (viewport.getHorizontalScrollBar());
    EXPECT_FALSE (horizontal.isVisible());
    EXPECT_FALSE (horizontal.isFading());

    // Content that fits hides the vertical bar and stops its timer.
    content.setSize (200, 100);
    EXPECT_FALSE (bar->isVisible());
    EXPECT_FALSE (bar->isFading());
}

// Real wheel and pointer input on a private X server.
TEST (FadingScrollBar, AppearsOnAWheelMoveFadesAfterTwoSecondsAndStaysUnderThePointer)
{
    if (hubtest::handedToPrivateDisplay())
        return;

    hubtest::ScopedHubLookAndFeel lnf;
    GlassViewport viewport;
    FilledContent content;
    content.setSize (388, 3000);
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setBounds (0, 0, 400, 300);
    hubtest::DesktopWindow window (viewport, 400, 300);
    window.host.setTopLeftPosition (100, 100);
    ASSERT_TRUE (hubtest::waitUntilMapped (window.host));

    auto& bar = dynamic_cast<FadingScrollBar&> (viewport.getVerticalScrollBar());
    ASSERT_TRUE (bar.isVisible());

    // Opening showed it for a moment; it is gone again and its timer stopped.
    ASSERT_TRUE (hubtest::pumpUntil ([&bar] { return bar.getAlpha() == 0.0f; }));
    EXPECT_FALSE (bar.isFading());

    // A wheel movement over the content. The moment the bar moves is taken
    // in the call that moves it, where its fade is put off.
    struct MovedAt : juce::ScrollBar::Listener
    {
        void scrollBarMoved (juce::ScrollBar*, double) override { at = juce::Time::getMillisecondCounter(); }
        juce::uint32 at = 0;
    } moved;
    bar.addListener (&moved);
    const auto overContent = content.getScreenBounds().getTopLeft() + juce::Point<int> (150, 150);
    ASSERT_TRUE (hubtest::clickAt (overContent, 5));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return viewport.getViewPositionY() > 0; }));
    bar.removeListener (&moved);
    EXPECT_EQ (bar.getAlpha(), 1.0f);

    // It starts to fade two seconds after the movement at the earliest.
    ASSERT_TRUE (hubtest::pumpUntil ([&bar] { return bar.getAlpha() < 1.0f; }));
    EXPECT_GE (juce::Time::getMillisecondCounter() - moved.at, FadingScrollBar::idleMs) << "faded before two seconds";
    ASSERT_TRUE (hubtest::pumpUntil ([&bar] { return bar.getAlpha() == 0.0f; }));
    EXPECT_FALSE (bar.isFading());

    // The pointer resting on the bar keeps it visible.
    ASSERT_TRUE (hubtest::movePointerTo (bar.getScreenBounds().getCentre()));
    ASSERT_TRUE (hubtest::pumpUntil ([&bar] { return bar.getAlpha() == 1.0f; }));
    hubtest::pumpFor (3500);
    EXPECT_EQ (bar.getAlpha(), 1.0f) << "faded under the pointer";

    // Leaving it lets it fade.
    ASSERT_TRUE (hubtest::movePointerTo (overContent));
    EXPECT_TRUE (hubtest::pumpUntil ([&bar] { return bar.getAlpha() == 0.0f; }));
}
