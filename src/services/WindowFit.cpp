#include "services/WindowFit.h"

#include "platform/WindowFrame.h"

#include <cmath>

namespace WindowFit
{
namespace
{
int floorDiv (int pixels, double perUnit)
{
    return (int) std::floor ((double) pixels / perUnit + 1.0e-9);
}

int ceilDiv (int pixels, double perUnit)
{
    return (int) std::ceil ((double) pixels / perUnit - 1.0e-9);
}

/** Moves start so that [start, start + length) lies in [low, high), the low
    end first when it cannot. */
int keepInside (int start, int length, int low, int high)
{
    return juce::jmax (low, juce::jmin (start, high - length));
}

/** The size the window takes on the screen, and its minimum there; slack:
    logical pixels left free in either direction. */
Placement sizeFor (juce::Point<int> size, juce::Point<int> minimum, juce::Rectangle<int> work, const juce::BorderSize<int>& frame,
                   int slack = 0)
{
    const int roomWidth = juce::jmax (1, work.getWidth() - frame.getLeftAndRight() - slack);
    const int roomHeight = juce::jmax (1, work.getHeight() - frame.getTopAndBottom() - slack);
    Placement placed;
    placed.minimum = { juce::jmin (minimum.x, roomWidth), juce::jmin (minimum.y, roomHeight) };
    placed.bounds.setSize (juce::jlimit (placed.minimum.x, roomWidth, size.x), juce::jlimit (placed.minimum.y, roomHeight, size.y));
    return placed;
}
} // namespace

juce::BorderSize<int> assumedFrame()
{
    return { 40, 8, 8, 8 };
}

namespace
{
const juce::Displays::Display* displayOf (juce::Component& window)
{
    auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display = nullptr;
    if (window.isOnDesktop())
        display = displays.getDisplayForRect (window.getScreenBounds());
    return display != nullptr ? display : displays.getPrimaryDisplay();
}

juce::Rectangle<int> physicalAreaOf (const juce::Displays::Display& display)
{
    const double perUnit = display.scale > 0.0 ? display.scale : 1.0;
    return { display.topLeftPhysical.x, display.topLeftPhysical.y, juce::roundToInt (display.totalArea.getWidth() * perUnit),
             juce::roundToInt (display.totalArea.getHeight() * perUnit) };
}
} // namespace

juce::Rectangle<int> displayAreaOf (juce::Component& window)
{
    const auto* display = displayOf (window);
    return display != nullptr ? physicalAreaOf (*display) : juce::Rectangle<int>();
}

Screen screenOf (juce::Component& window, int frameWaitMs)
{
    const auto* display = displayOf (window);

    Screen screen;
    screen.frame = platform::WindowFrame::extentsOf (window, frameWaitMs).value_or (assumedFrame());
    if (display == nullptr)
    {
        screen.area = screen.workArea = { 0, 0, 1280, 800 };
        return screen;
    }

    screen.pixelsPerUnit = display->scale > 0.0 ? display->scale : 1.0;
    const auto windowScale = (double) juce::Desktop::getInstance().getGlobalScaleFactor();
    screen.systemScale = screen.pixelsPerUnit / (windowScale > 0.0 ? windowScale : 1.0);
    screen.logicalOrigin = display->totalArea.getTopLeft();
    screen.area = physicalAreaOf (*display);

    // The desktop's work area spans every display: this display's part of
    // it (all of the display where none is said, or none lies on it).
    screen.workArea = screen.area;
    if (const auto free = platform::WindowFrame::workArea())
        if (const auto here = free->getIntersection (screen.area); ! here.isEmpty())
            screen.workArea = here;
    return screen;
}

juce::Rectangle<int> logicalWorkArea (const Screen& screen, double pixelsPerUnit)
{
    const auto offset = screen.workArea.getTopLeft() - screen.area.getTopLeft();
    return { screen.logicalOrigin.x + ceilDiv (offset.x, pixelsPerUnit), screen.logicalOrigin.y + ceilDiv (offset.y, pixelsPerUnit),
             floorDiv (screen.workArea.getWidth(), pixelsPerUnit), floorDiv (screen.workArea.getHeight(), pixelsPerUnit) };
}

juce::BorderSize<int> logicalFrame (const Screen& screen, double pixelsPerUnit)
{
    return { ceilDiv (screen.frame.getTop(), pixelsPerUnit), ceilDiv (screen.frame.getLeft(), pixelsPerUnit),
             ceilDiv (screen.frame.getBottom(), pixelsPerUnit), ceilDiv (screen.frame.getRight(), pixelsPerUnit) };
}

Placement fit (juce::Rectangle<int> window, juce::Point<int> minimum, const Screen& screen)
{
    const auto work = logicalWorkArea (screen, screen.pixelsPerUnit);
    const auto frame = logicalFrame (screen, screen.pixelsPerUnit);
    auto placed = sizeFor ({ window.getWidth(), window.getHeight() }, minimum, work, frame);

    const int outerWidth = placed.bounds.getWidth() + frame.getLeftAndRight();
    const int outerHeight = placed.bounds.getHeight() + frame.getTopAndBottom();
    const int x = keepInside (window.getX() - frame.getLeft(), outerWidth, work.getX(), work.getRight());
    const int y = keepInside (window.getY() - frame.getTop(), outerHeight, work.getY(), work.getBottom());
    placed.bounds.setPosition (x + frame.getLeft(), y + frame.getTop());
    return placed;
}

Placement firstPlacement (juce::Point<int> wanted, juce::Point<int> minimum, const Screen& screen)
{
    const auto work = logicalWorkArea (screen, screen.pixelsPerUnit);
    const auto frame = logicalFrame (screen, screen.pixelsPerUnit);
    // A logical pixel kept free at each side: the manager places the frame
    // in screen pixels, and the window's place read back in logical pixels
    // may round to half of one to the left or up.
    auto placed = sizeFor (wanted, minimum, work, frame, 2);

    // Centred in screen pixels, where the frame's size is whole: rounded
    // in logical pixels it could lean to one side by a few.
    const double perUnit = screen.pixelsPerUnit;
    const int outerWidth = juce::roundToInt (placed.bounds.getWidth() * perUnit) + screen.frame.getLeftAndRight();
    const int outerHeight = juce::roundToInt (placed.bounds.getHeight() * perUnit) + screen.frame.getTopAndBottom();
    const int x = screen.workArea.getX() + juce::jmax (0, (screen.workArea.getWidth() - outerWidth) / 2);
    const int y = screen.workArea.getY() + juce::jmax (0, (screen.workArea.getHeight() - outerHeight) / 2);
    placed.bounds.setPosition (juce::jmax (work.getX() + 1, screen.logicalOrigin.x + juce::roundToInt ((x - screen.area.getX()) / perUnit)),
                               juce::jmax (work.getY() + 1, screen.logicalOrigin.y + juce::roundToInt ((y - screen.area.getY()) / perUnit)));
    return placed;
}

bool holdsSmallest (const Screen& screen, double windowScale)
{
    const double perUnit = screen.systemScale * windowScale;
    const auto work = logicalWorkArea (screen, perUnit);
    const auto frame = logicalFrame (screen, perUnit);
    return work.getWidth() - frame.getLeftAndRight() >= smallestWidth && work.getHeight() - frame.getTopAndBottom() >= smallestHeight;
}
} // namespace WindowFit
