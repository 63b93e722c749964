#pragma once

#include "pages/product/PageGlowColours.h"

#include <juce_graphics/juce_graphics.h>

/** The product page's placeholder: the base colour over the whole view
    (header included) and, when any glow is visible, the three glows in a band
    under the header that fades into the base colour. The area is the part
    under the header; headerHeight is how far the view reaches above it. */
void paintPagePlaceholder (const PageGlowColours& colours, juce::Graphics& g,
                           juce::Rectangle<float> area, float headerHeight);

/** One glow: an ellipse with the given radii in pixels around the centre at
    the fractions (fx, fy) of the band, fading from the colour to nothing.
    Paints nothing for a colour with alpha 0. */
void paintPageGlow (juce::Graphics& g, juce::Rectangle<float> band, float fx, float fy,
                    float radiusX, float radiusY, juce::Colour colour);

/** The band's height for an area of the given size. */
float pageGlowBandHeight (float width, float height);
