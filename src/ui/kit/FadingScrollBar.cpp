/*
 * Keeps a scroll bar at full opacity while it is scrolled, resized, hovered or pressed, then fades
 * it out once that activity stops. Each of those events goes through showActivity, which records
 * lastActivityTime and starts a 16 ms timer; fadeTick then waits out the idle period, lowers the
 * alpha a step per tick and stops the timer when it reaches zero. Hiding the bar zeroes the alpha
 * at once through hideNow.
 */
#include "ui/kit/FadingScrollBar.h"

FadingScrollBar::FadingScrollBar (bool isVertical)
    : juce::ScrollBar (isVertical)
{
    // The lambda holds this, so the destructor stops the timer before anything else.
    fadeTimer.callback = [this] { fadeTick(); };
    addListener (this);
}

FadingScrollBar::~FadingScrollBar()
{
    fadeTimer.stopTimer();
    removeListener (this);
}

void FadingScrollBar::showActivity()
{
    // A hidden bar (content that fits, or a direction the owner turned off)
    // shows nothing and runs no timer; becoming visible counts as activity.
    if (! isVisible())
        return;
    if (getAlpha() != 1.0f)
        setAlpha (1.0f);
    lastActivityTime = juce::Time::getMillisecondCounter();
    // The idle countdown runs from lastActivityTime, not from the timer's start, so restarting the
    // timer only keeps the 16 ms tick going.
    fadeTimer.startTimer (tickMs);
}

void FadingScrollBar::hideNow()
{
    fadeTimer.stopTimer();
    setAlpha (0.0f);
}

void FadingScrollBar::mouseMove (const juce::MouseEvent& e)
{
    juce::ScrollBar::mouseMove (e);
    showActivity();
}

void FadingScrollBar::mouseEnter (const juce::MouseEvent& e)
{
    juce::ScrollBar::mouseEnter (e);
    showActivity();
}

void FadingScrollBar::mouseDown (const juce::MouseEvent& e)
{
    juce::ScrollBar::mouseDown (e);
    showActivity();
}

void FadingScrollBar::mouseDrag (const juce::MouseEvent& e)
{
    juce::ScrollBar::mouseDrag (e);
    showActivity();
}

void FadingScrollBar::mouseUp (const juce::MouseEvent& e)
{
    juce::ScrollBar::mouseUp (e);
    showActivity();
}

void FadingScrollBar::visibilityChanged()
{
    juce::ScrollBar::visibilityChanged();
    if (isVisible())
        showActivity();
    else
        hideNow();
}

void FadingScrollBar::resized()
{
    juce::ScrollBar::resized();
    showActivity();
}

void FadingScrollBar::scrollBarMoved (juce::ScrollBar*, double)
{
    showActivity();
}

bool FadingScrollBar::pointerRestsOnBar() const
{
    for (auto& source : juce::Desktop::getInstance().getMouseSources())
    {
        auto* under = source.getComponentUnderMouse();
        if (under == nullptr || (under != this && ! isParentOf (under)))
            continue;
        // An untouched touch point over the bar is no activity.
        if (source.isDragging() || ! source.isTouch())
            return true;
    }
    return false;
}

void FadingScrollBar::fadeTick()
{
    const auto now = juce::Time::getMillisecondCounter();
    // While the pointer rests here the idle period keeps restarting, so the bar never begins to
    // fade.
    if (pointerRestsOnBar())
    {
        lastActivityTime = now;
        return;
    }

    // Unsigned difference: the counter's wrap-around does no harm.
    if (now - lastActivityTime <= idleMs)
        return;

    // From 1.0, steps of 0.08 reach zero in about thirteen ticks, roughly 0.2 s at 16 ms each,
    // after the 1999 ms idle wait.
    const float alpha = juce::jmax (getAlpha() - alphaStep, 0.0f);
    setAlpha (alpha);
    if (alpha <= 0.0f)
        fadeTimer.stopTimer();
}
