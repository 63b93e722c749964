#pragma once

#include <juce_graphics/juce_graphics.h>

#include <utility>

/** The Hub's vector icons, drawn on a 24 x 24 design grid:
    0 shopping bag (store), 1 grid of four squares (library), 2 two sliders
    (settings), 3 person (account), 4 envelope (messages), 5 shield (admin),
    6 apple, 7 four-pane window mark, 8 three dots (More), 9 left chevron
    (back). Any other number is an empty icon. Message thread. */
namespace HubIcons
{
enum : int
{
    store = 0, library, settings, account, messages, admin, apple, windowMark, more, back,
    count
};
}

/** The icon's path in grid coordinates; empty for an unknown number. */
juce::Path makeIconPath (int icon);

/** How much larger or smaller than its area the icon is drawn (1 when
    unknown), so icons of different shapes look alike in weight. */
float iconScale (int icon);

/** The box an icon is fitted into: the area scaled by the icon's scale about
    its centre. */
juce::Rectangle<float> iconBox (int icon, juce::Rectangle<float> area);

/** The icon's path fitted (proportions kept, centred) into its box. */
juce::Path makePlacedIconPath (int icon, juce::Rectangle<float> area);

/** Strokes the icon into the area in the current colour, with rounded joints
    and ends. */
void drawIcon (juce::Graphics& g, int icon, juce::Rectangle<float> area, float thickness);

/** The icon drawn as in drawIcon over a soft dark shadow, so it stays
    legible on bright artwork. Leaves the current colour as it was. */
void drawIconWithShadow (juce::Graphics& g, int icon, juce::Rectangle<float> area, float thickness);

/** The icon filled solid and struck through by a slash from the area's top
    left to its bottom right, with a clear band on both sides of the slash. */
void drawCrossedOutIcon (juce::Graphics& g, int icon, juce::Rectangle<float> area, float thickness);

/** Fills shapeAndHole.first, leaving out shapeAndHole.second (when not empty)
    within the bounds. */
void fillPathWithHole (juce::Graphics& g, const std::pair<juce::Path, juce::Path>& shapeAndHole,
                       juce::Rectangle<float> bounds);
