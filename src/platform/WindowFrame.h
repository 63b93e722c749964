#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace juce { class Component; }

namespace platform
{

/** What the window manager puts around a top-level window of the Hub, and
    what it leaves free on the screen, in screen pixels. Message thread. */
class WindowFrame
{
public:
    /** The frame (title bar and borders) around the window on the desktop,
        as the window manager says it; nullopt while it has not. When the
        window has none yet and waitMs is above 0, the manager is asked for
        it (as managers that follow the desktop conventions answer before a
        window is first shown) and its answer awaited for up to waitMs. */
    static std::optional<juce::BorderSize<int>> extentsOf (juce::Component& window, int waitMs = 0);

    /** The part of the screen that panels and docks leave free on the
        current desktop; nullopt when the window manager says nothing. */
    static std::optional<juce::Rectangle<int>> workArea();
};

} // namespace platform
