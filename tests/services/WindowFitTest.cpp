// Where the main window may stand on a screen: its outer size, frame
// included, within the work area at every scale; a minimum that cannot fit
// gives way; the window keeps its place where it can; the first window is
// centred with its frame; a scale whose window cannot be as large as the
// pages go is told apart.
#include "services/WindowFit.h"

#include <gtest/gtest.h>

namespace
{
/** A display at the origin, all of it free, the frame openbox draws. */
WindowFit::Screen screenOf (int width, int height, double perUnit, juce::BorderSize<int> frame = { 20, 1, 5, 1 })
{
    WindowFit::Screen screen;
    screen.area = screen.workArea = { 0, 0, width, height };
    screen.frame = frame;
    screen.pixelsPerUnit = perUnit;
    return screen;
}

/** The window with its frame, in screen pixels, as the framework places it. */
juce::Rectangle<int> outerInPixels (juce::Rectangle<int> inside, const WindowFit::Screen& screen)
{
    const auto pixels = (inside.toDouble() * screen.pixelsPerUnit).toNearestInt();
    return screen.frame.addedTo (pixels);
}
} // namespace

TEST (WindowFit, AtEveryOfferedScaleTheWindowWithItsFrameStaysInTheWorkAreaAndASmallerScaleGivesItsSizeBack)
{
    const juce::Point<int> minimum (800, 500);
    for (const auto& [width, height] : { std::pair { 1280, 800 }, std::pair { 1366, 768 }, std::pair { 1920, 1080 }, std::pair { 1024, 600 } })
        for (const int percent : { 100, 110, 125, 150, 175, 200 })
        {
            SCOPED_TRACE (juce::String (width) + " x " + juce::String (height) + " at " + juce::String (percent) + " %");
            const auto screen = screenOf (width, height, percent / 100.0);
            // A window as the first start makes it, then grown to the most
            // the framework allows, then moved off to the bottom right.
            for (const auto window : { juce::Rectangle<int> (10, 10, 1000, 650), juce::Rectangle<int> (0, 0, 1920, 1080),
                                       juce::Rectangle<int> (900, 700, 800, 500) })
            {
                const auto placed = WindowFit::fit (window, minimum, screen);
                EXPECT_TRUE (screen.workArea.contains (outerInPixels (placed.bounds, screen)))
                    << window.toString() << " -> " << placed.bounds.toString() << " = " << outerInPixels (placed.bounds, screen).toString();
                EXPECT_LE (placed.minimum.x, minimum.x);
                EXPECT_LE (placed.minimum.y, minimum.y);
                EXPECT_GE (placed.bounds.getWidth(), placed.minimum.x);
                EXPECT_GE (placed.bounds.getHeight(), placed.minimum.y);
                // The minimum gives way only as far as the room asks.
                const auto work = WindowFit::logicalWorkArea (screen, screen.pixelsPerUnit);
                const auto frame = WindowFit::logicalFrame (screen, screen.pixelsPerUnit);
                if (minimum.x + frame.getLeftAndRight() <= work.getWidth() && minimum.y + frame.getTopAndBottom() <= work.getHeight())
                    EXPECT_EQ (placed.minimum, minimum);
            }
        }

    // 200 % on 1280 x 800, then 125 % again: the window is back above its
    // minimum, where it was as far as it can be.
    const auto large = WindowFit::fit ({ 1, 16, 1000, 620 }, minimum, screenOf (1280, 800, 2.0));
    EXPECT_EQ (large.bounds, juce::Rectangle<int> (1, 10, 638, 387));
    EXPECT_EQ (large.minimum, juce::Point<int> (638, 387));
    const auto back = WindowFit::fit (large.bounds, minimum, screenOf (1280, 800, 1.25));
    EXPECT_EQ (back.minimum, minimum);
    EXPECT_EQ (back.bounds, juce::Rectangle<int> (1, 16, 800, 500));
}

TEST (WindowFit, AWindowThatFitsKeepsItsPlaceAndOneThatDoesNotMovesJustEnough)
{
    const juce::Point<int> minimum (800, 500);
    const auto screen = screenOf (1920, 1080, 1.0);
    struct Case { const char* name; juce::Rectangle<int> window, expected; };
    const Case cases[] = {
        { "inside", { 300, 200, 1000, 650 }, { 300, 200, 1000, 650 } },
        { "off the right", { 1500, 200, 1000, 650 }, { 919, 200, 1000, 650 } },
        { "off the bottom", { 300, 900, 1000, 650 }, { 300, 425, 1000, 650 } },
        { "above the top: its title bar comes back", { 300, -40, 1000, 650 }, { 300, 20, 1000, 650 } },
        { "too large", { 0, 0, 1920, 1080 }, { 1, 20, 1918, 1055 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (WindowFit::fit (c.window, minimum, screen).bounds, c.expected);
    }

    // A panel at the top: the work area is what is left.
    auto panel = screen;
    panel.workArea = { 0, 32, 1920, 1048 };
    EXPECT_EQ (WindowFit::fit ({ 300, 0, 1000, 650 }, minimum, panel).bounds, juce::Rectangle<int> (300, 52, 1000, 650));
}

TEST (WindowFit, TheFirstWindowIsCentredWithItsFrame)
{
    const juce::Point<int> wanted (1000, 650), minimum (800, 500);
    struct Case { const char* name; WindowFit::Screen screen; juce::Rectangle<int> expected; };
    auto second = screenOf (1280, 1024, 1.0);
    second.area = second.workArea = { 1920, 0, 1280, 1024 };
    second.logicalOrigin = { 1920, 0 };
    const Case cases[] = {
        // The position is the frame's top left; its outer size 1002 x 675.
        { "1920 x 1080", screenOf (1920, 1080, 1.0), { 459, 202, 1000, 650 } },
        { "second display", second, { 2059, 174, 1000, 650 } },
        // 1280 x 800 at 125 %: 1024 x 640, the frame 2 x 20 of it, and a
        // logical pixel free at each side.
        { "1280 x 800 at 125 %", screenOf (1280, 800, 1.25), { 11, 1, 1000, 618 } },
        // 1024 x 600 at 200 %: not even the minimum fits; the room it has.
        { "1024 x 600 at 200 %", screenOf (1024, 600, 2.0), { 2, 1, 508, 285 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto placed = WindowFit::firstPlacement (wanted, minimum, c.screen);
        EXPECT_EQ (placed.bounds, c.expected) << placed.bounds.toString();

        // Centred in screen pixels, to a logical pixel, and off the edges.
        const auto perUnit = c.screen.pixelsPerUnit;
        const auto outer = c.screen.frame.addedTo ((placed.bounds.withPosition (0, 0).toDouble() * perUnit).toNearestInt())
                               .withPosition ((placed.bounds.getPosition().toDouble() * perUnit).roundToInt());
        const auto work = c.screen.workArea;
        EXPECT_LE (std::abs ((outer.getX() - work.getX()) - (work.getRight() - outer.getRight())), 2 * (int) std::ceil (perUnit));
        EXPECT_LE (std::abs ((outer.getY() - work.getY()) - (work.getBottom() - outer.getBottom())), 2 * (int) std::ceil (perUnit));
        EXPECT_GT (outer.getX(), work.getX());
        EXPECT_GT (outer.getY(), work.getY());
        EXPECT_LT (outer.getRight(), work.getRight());
        EXPECT_LT (outer.getBottom(), work.getBottom());
    }
}

TEST (WindowFit, AScaleIsRefusedOnlyWhereNotEvenTheSmallestWindowFits)
{
    struct Case { int width, height; double scale; bool holds; };
    const Case cases[] = {
        { 1280, 800, 2.0, true },     // 639 x 387 with the frame
        { 1280, 800, 1.75, true },
        { 1024, 600, 1.5, true },     // 681 x 383
        { 1024, 600, 1.75, false },   // 584 wide
        { 1024, 600, 2.0, false },
        { 1280, 720, 2.0, false },    // 347 high
        { 1920, 1080, 2.0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height) + " at " + juce::String (c.scale));
        // Read at 100 % (the window scale now); judged at the scale asked.
        EXPECT_EQ (WindowFit::holdsSmallest (screenOf (c.width, c.height, 1.0), c.scale), c.holds);
    }
}
