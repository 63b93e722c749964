#include "app/FirstWindowBounds.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace firstwindowbounds_detail
{
// Room for the window manager's title bar and borders, which are not known
// before the window is first mapped (physical pixels; generous: a title bar
// is 20 to 40 pixels high).
constexpr double frameAllowanceWidth = 16.0;
constexpr double frameAllowanceHeight = 48.0;
}

juce::Rectangle<int> firstWindowBounds (juce::Rectangle<int> workArea, juce::Point<int> wanted,
                                        juce::Point<int> minimum, double displayScale)
{
    using namespace firstwindowbounds_detail;
    const double scale = displayScale > 0.0 ? displayScale : 1.0;
    const int frameWidth = (int) std::ceil (frameAllowanceWidth / scale);
    const int frameHeight = (int) std::ceil (frameAllowanceHeight / scale);

    const int width = juce::jmax (minimum.x, juce::jmin (wanted.x, workArea.getWidth() - frameWidth));
    const int height = juce::jmax (minimum.y, juce::jmin (wanted.y, workArea.getHeight() - frameHeight));

    // Centred with its frame; the frame's top left never leaves the work area.
    const int x = juce::jmax (workArea.getX(), workArea.getX() + (workArea.getWidth() - width - frameWidth) / 2);
    const int y = juce::jmax (workArea.getY(), workArea.getY() + (workArea.getHeight() - height - frameHeight) / 2);
    return { x, y, width, height };
}

juce::Rectangle<int> firstWindowBoundsOnMainDisplay (juce::Point<int> wanted, juce::Point<int> minimum)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr)
        return juce::Rectangle<int> (wanted.x, wanted.y);
    return firstWindowBounds (display->userArea, wanted, minimum, display->scale);
}
