#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The tooltips of one window, drawn inside it. The framework's tooltip
    window asks the display where the pointer is several times a second for
    as long as it exists (its own timer, and the desktop's mouse timer that
    runs while any desktop-wide mouse listener exists), so it exists only
    while the pointer moves over the window or a tip shows: made at the
    pointer's first move over the window, dropped when the pointer has left
    the window or has rested a while with no tip showing.

    Message thread only. */
class WindowTooltips : private juce::MouseListener,
                       private juce::Timer
{
public:
    /** How long the pointer rests on a control before its tip shows. */
    explicit WindowTooltips (int delayBeforeTipMs);
    ~WindowTooltips() override;

    /** Follows the pointer over this window and everything in it; nullptr
        stops. The window outlives this object or is detached first. */
    void attachTo (juce::Component* window);

    /** The tooltip window while there is one. */
    juce::TooltipWindow* getTooltipWindow() const noexcept { return tooltipWindow.get(); }

private:
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void timerCallback() override;

    void pointerMoved();
    bool pointerIsOverWindow() const;

    const int delayMs;
    juce::Component::SafePointer<juce::Component> window;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    juce::uint32 lastMove = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowTooltips)
};
