/*
 * Draws the library page's startup-recovery strip: a glass panel with one line of text above a
 * thin progress bar. show() repaints only on a changed text or fraction, and only a changed text
 * notifies screen readers.
 */
#include "pages/library/RecoveryBanner.h"

#include "pages/library/GlassProductRow.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubFont.h"

RecoveryBanner::RecoveryBanner()
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
}

void RecoveryBanner::show (const juce::String& newText, double newFraction)
{
    // Repeated calls with unchanged counts end here without a repaint.
    if (newText == text && newFraction == fraction)
        return;

    const bool textChanged = newText != text;
    text = newText;
    fraction = newFraction;
    setTitle (text);
    repaint();

    // Screen readers hear of a new step, not of every file.
    if (textChanged && isShowing())
        if (auto* handler = getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
}

void RecoveryBanner::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    fillGlassPanel (g, bounds, 14.0f, 0.12f, 0.25f, juce::Colours::white);

    const auto inner = getLocalBounds().reduced (16, 0);
    // The 18-pixel text row, a 5-pixel gap and the 3-pixel bar make 27, centred vertically: at the
    // page's height of 52, top is 12 and the bar sits at 35.
    const int top = (getHeight() - 27) / 2;

    g.setColour (juce::Colours::white);
    g.setFont (makeHubFont ("Regular", 13.0f));
    g.drawText (text, inner.getX(), top, inner.getWidth(), 18, juce::Justification::centredLeft, true);

    const juce::Rectangle<float> bar ((float) inner.getX(), (float) (top + 23), (float) inner.getWidth(), 3.0f);
    // A fraction below 0, meaning the amount of work is unknown, is passed as 0.
    GlassProductRow::drawProgressBar (g, bar, juce::jmax (0.0, fraction));
}

std::unique_ptr<juce::AccessibilityHandler> RecoveryBanner::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText);
}
