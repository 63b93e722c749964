#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A scroll bar that is invisible until there is activity (a scroll, the
    pointer over it, a drag, a resize), stays fully visible while activity goes
    on or the pointer rests on it, and fades out 2 s after it stops. The fade
    timer runs only while the bar is visible. Message thread. */
class FadingScrollBar : public juce::ScrollBar,
                        private juce::ScrollBar::Listener
{
public:
    explicit FadingScrollBar (bool isVertical);
    ~FadingScrollBar() override;

    /** Shows the bar at full opacity and restarts the idle period; nothing
        while the bar is hidden. */
    void showActivity();

    /** Makes the bar invisible at once and stops its timer. */
    void hideNow();

    /** True while the bar is visible or fading. */
    bool isFading() const noexcept { return fadeTimer.isTimerRunning(); }

    static constexpr juce::uint32 idleMs = 1999;
    static constexpr int tickMs = 16;
    static constexpr float alphaStep = 0.08f;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void resized() override;

private:
    void scrollBarMoved (juce::ScrollBar*, double) override;
    void fadeTick();
    bool pointerRestsOnBar() const;

    struct CallbackTimer : juce::Timer
    {
        std::function<void()> callback;
        void timerCallback() override { callback(); }
    };

    juce::uint32 lastActivityTime = 0;
    CallbackTimer fadeTimer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FadingScrollBar)
};
