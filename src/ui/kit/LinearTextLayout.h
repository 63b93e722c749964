#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** Lays attributed text out exactly as the framework's own layout does on
    Linux (juce::TextLayout::createLayout: tokens of words, spaces and line
    breaks, wrapped by word, the text's line spacing added to each line), but
    in time linear in the text's length. The framework's version takes a
    substring from the text's start for every attribute and grows each token
    a character at a time, which makes a long message body quadratic.
    Left-justified text only (the markup label's). Any thread.

    Like the framework's, the layout keeps no glyphs for white space inside a
    line while its runs' string ranges still count those characters, so a
    run's k-th glyph is not always its k-th character. When glyphCharacters
    is given, it receives for every glyph of the layout, in the order of
    lines, runs and glyphs, the index in the text of the character it draws. */
juce::TextLayout createLinearTextLayout (const juce::AttributedString& text, float maxWidth,
                                         std::vector<int>* glyphCharacters = nullptr);
