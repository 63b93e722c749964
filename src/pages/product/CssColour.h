#pragma once

#include <juce_core/juce_core.h>

/** Reading the glow colours that a product page's HTML declares. Any thread. */

/** The value after the first "name:" in the text (exact case) up to the next
    ";" or the end, trimmed; empty when the text has no such key. One walk
    over the text: linear in its length. */
juce::String extractCssValue (const juce::String& text, const juce::String& propertyName);

/** An ARGB colour from "rgb(...)", "rgba(...)" or "#rrggbb"; 0 (fully
    transparent) for anything else. Channel numbers are read as leading
    integers and clamped to 0..255, the alpha as a fraction clamped to 0..1.
    A value of more than 64 characters is no colour: it is not read beyond
    that, so a page's megabytes cost nothing here. */
juce::uint32 parseCssColour (const juce::String& value);
