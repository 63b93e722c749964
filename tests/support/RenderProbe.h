#pragma once

// Helpers for tests that judge drawing by its pixels: the Hub's look and feel
// as the default, components rendered into images, and a real desktop window
// for behaviour that needs the keyboard focus.
#include "platform/QueuedWindowEvents.h"
#include "support/RealInput.h"
#include "support/TestEnvironment.h"
#include "ui/kit/HubLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include <cstdlib>

namespace hubtest
{

/** Installs a HubLookAndFeel as the default for the test's life, so fonts
    resolve to the stand-ins and controls draw the Hub's way. */
class ScopedHubLookAndFeel
{
public:
    ScopedHubLookAndFeel()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        juce::Typeface::clearTypefaceCache();
    }

    ~ScopedHubLookAndFeel()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }

    HubLookAndFeel lookAndFeel;
};

/** A fresh ARGB image of the given size, filled with the colour. */
/** Writes the image as "<name>.png" into $QUORVELLE_SCREENSHOT_DIR when that
    is set (how the screenshots in docs/screenshots are made); otherwise
    nothing, so test runs never change the source tree. */
inline void saveScreenshotIfAsked (const juce::Image& image, const juce::String& name)
{
    const auto* folder = std::getenv ("QUORVELLE_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == 0 || ! image.isValid())
        return;
    const auto file = juce::File (juce::String::fromUTF8 (folder)).getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

inline juce::Image makeCanvas (int width, int height, juce::Colour fill = juce::Colours::transparentBlack)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    if (! fill.isTransparent())
    {
        juce::Graphics g (image);
        g.fillAll (fill);
    }
    return image;
}

/** The component and its children painted into an image over the
    background colour (black by default, so glass shows as grey). */
inline juce::Image renderComponent (juce::Component& component, juce::Colour background = juce::Colours::black)
{
    auto image = makeCanvas (component.getWidth(), component.getHeight(), background);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

/** Draws with the function into a canvas. */
inline juce::Image renderWith (int width, int height, const std::function<void (juce::Graphics&)>& draw,
                               juce::Colour background = juce::Colours::transparentBlack)
{
    auto image = makeCanvas (width, height, background);
    juce::Graphics g (image);
    draw (g);
    return image;
}

/** True when the pixel's channels are each within the tolerance of the
    colour's. */
inline bool isNear (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    return std::abs ((int) actual.getRed() - (int) expected.getRed()) <= tolerance
        && std::abs ((int) actual.getGreen() - (int) expected.getGreen()) <= tolerance
        && std::abs ((int) actual.getBlue() - (int) expected.getBlue()) <= tolerance
        && std::abs ((int) actual.getAlpha() - (int) expected.getAlpha()) <= tolerance;
}

/** Counts the pixels within the area that satisfy the predicate. */
inline int countPixels (const juce::Image& image, juce::Rectangle<int> area,
                        const std::function<bool (juce::Colour)>& predicate)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (predicate (image.getPixelAt (x, y)))
                ++count;
    return count;
}

/** A violet-looking pixel: blue and red well above green. */
inline bool isVioletish (juce::Colour c)
{
    return c.getAlpha() > 60 && c.getBlue() > c.getGreen() + 60 && c.getRed() > c.getGreen() + 30;
}

/** A top-level window on the (virtual) desktop holding a content component,
    for tests that need a peer: keyboard focus, real key handling. It has the
    window events a round trip left queued handled, as the Hub's main window
    has. Tests that need the keyboard focus run on a display of their own:
    on the shared one, another test's window takes it. */
class DesktopWindow
{
public:
    DesktopWindow (juce::Component& content, int width, int height)
    {
        host.setSize (width, height);
        host.addAndMakeVisible (content);
        // A title-bar window: without one the framework strips decorations through
        // window-manager atoms that a bare X server may not have.
        host.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        host.setVisible (true);
    }

    ~DesktopWindow()
    {
        host.removeFromDesktop();
    }

    /** Gives the component the keyboard focus once the window is shown (the
        server gives the focus only to a viewable window) and waits until it
        has it. */
    bool focus (juce::Component& component)
    {
        if (! waitUntilMapped (host))
            return false;
        host.toFront (true);
        component.grabKeyboardFocus();
        return pumpUntil ([&] { return component.hasKeyboardFocus (true); });
    }

    platform::QueuedWindowEvents queuedWindowEvents;
    juce::Component host;
};

} // namespace hubtest
