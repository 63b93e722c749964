#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Paints the Hub's purple page background with its coloured glows over the
    component's whole bounds. The picture is laid out over the component's
    top-level window, so every component that paints it shows exactly its
    own part of one window-wide background. Message thread. */
void paintHubBackground (juce::Graphics& g, const juce::Component& component);

/** Converts an alpha in 0..1 to a byte: 0 at or below 0, 255 at or above 1,
    else rounded. */
juce::uint8 glassAlphaByte (float alpha) noexcept;

/** The translucent rounded "glass" panel: the colour at the fill alpha over
    the rectangle, then a 1-px rim at the outline alpha on the rectangle moved
    in by half a pixel. The colour's own alpha is ignored. */
void fillGlassPanel (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize,
                     float fillAlpha, float outlineAlpha, juce::Colour colour);

/** The panel of the Hub's questions (boxes and the folder chooser) over the
    component's bounds: the Hub's background there, darkened, under the glass,
    so what lies beneath never shows through. Square corners at 0. */
void paintQuestionPanel (juce::Graphics& g, const juce::Component& component, float cornerSize);

/** Gives a text editor the Hub's indents and, for single-line editors,
    centred-left justification; with glass colours on, a faint white
    background and near-white text. Touches nothing else. */
void styleTextEditor (juce::TextEditor& editor, bool glassColours, bool multiLine);

/** The keyboard-focus mark of buttons and links: a near-white rounded
    outline, the mark focused cards and rows carry, visible on glass, on the
    violet gradient and on the dark panels alike. */
void drawFocusRing (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize);
