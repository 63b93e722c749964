/*
 * Checks that createLinearTextLayout lays out parsed HTML exactly as juce::TextLayout does, over
 * several bodies and widths. Each comparison covers the layout's size, its lines, each line's runs
 * and each run's glyphs. A second test checks the optional vector of character indices the layout
 * fills, one per glyph in drawing order. It checks that the indices increase, fall inside their
 * run, match the font's glyph for each character, and cover every character that is not white
 * space.
 */
#include "support/RenderProbe.h"
#include "ui/kit/HtmlParser.h"
#include "ui/kit/LinearTextLayout.h"

#include <gtest/gtest.h>

// The linear layout must place every glyph where the framework's own layout
// does; only its running time differs.
TEST (LinearTextLayout, PlacesGlyphsExactlyAsTheFrameworkLayout)
{
    hubtest::ScopedHubLookAndFeel lnf;
    // The bodies cover empty text, spaces at both ends, nested styles with a wrapping link and
    // lists, one word too long to wrap, and line breaks written both as br tags and as CR LF.
    const juce::String bodies[] = {
        "",
        "one line",
        "  leading and trailing  ",
        "<p>Hello <b>bold <i>both</i></b> and <u>under</u>.</p><p>Second paragraph with a "
        "<a href='https://a.example/long'>link that wraps over more than one line</a> here.</p>"
        "<ul><li>first</li><li>second <b>item</b></li></ul><ol><li>x</li><li>y</li></ol>",
        "averyveryveryverylongwordwithoutanyspacethatcannotwrapatall and more",
        "a<br><br>b<br>c\r\nd",
    };

    for (const auto& body : bodies)
    {
        const auto doc = parseHtml (body, juce::Font ("SF Pro Text", 13.5f, juce::Font::plain),
                                    juce::Colours::white, juce::Colours::blue);
        for (float width : { 40.0f, 120.0f, 300.0f, 2000.0f })
        {
            juce::TextLayout expected;
            // The reference layout is given a maximum height of 1.0e7 so that no line is dropped
            // for lack of height; the linear call takes only a width.
            expected.createLayout (doc.attributed, width, 1.0e7f);
            const auto actual = createLinearTextLayout (doc.attributed, width);

            SCOPED_TRACE (body + " @ " + juce::String (width));
            // These are exact float comparisons with no tolerance, so the linear layout must
            // arrive at the very same numbers.
            EXPECT_EQ (actual.getWidth(), expected.getWidth());
            EXPECT_EQ (actual.getHeight(), expected.getHeight());
            // An ASSERT failure returns from the whole test, so a wrong line count stops all
            // remaining bodies rather than reading lines past the end.
            ASSERT_EQ (actual.getNumLines(), expected.getNumLines());
            for (int l = 0; l < expected.getNumLines(); ++l)
            {
                const auto& a = actual.getLine (l);
                const auto& e = expected.getLine (l);
                EXPECT_EQ (a.stringRange, e.stringRange);
                EXPECT_EQ (a.lineOrigin, e.lineOrigin);
                EXPECT_EQ (a.ascent, e.ascent);
                EXPECT_EQ (a.descent, e.descent);
                // This is an ASSERT for the same reason: the loop below indexes both layouts' run
                // arrays.
                ASSERT_EQ (a.runs.size(), e.runs.size());
                for (int r = 0; r < e.runs.size(); ++r)
                {
                    EXPECT_EQ (a.runs[r]->stringRange, e.runs[r]->stringRange);
                    EXPECT_EQ (a.runs[r]->font, e.runs[r]->font);
                    EXPECT_EQ (a.runs[r]->colour, e.runs[r]->colour);
                    ASSERT_EQ (a.runs[r]->glyphs.size(), e.runs[r]->glyphs.size());
                    for (int g = 0; g < e.runs[r]->glyphs.size(); ++g)
                    {
                        // Each glyph must agree in code, anchor and width; the anchor carries its
                        // position within the line.
                        EXPECT_EQ (a.runs[r]->glyphs.getReference (g).glyphCode, e.runs[r]->glyphs.getReference (g).glyphCode);
                        EXPECT_EQ (a.runs[r]->glyphs.getReference (g).anchor, e.runs[r]->glyphs.getReference (g).anchor);
                        EXPECT_EQ (a.runs[r]->glyphs.getReference (g).width, e.runs[r]->glyphs.getReference (g).width);
                    }
                }
            }
        }
    }
}

// The layout keeps no glyph for white space inside a line, so a run's k-th
// glyph is not its k-th character; the layout says which character each
// glyph draws (the markup label finds its links' glyphs by it).
TEST (LinearTextLayout, NamesTheCharacterOfEveryGlyph)
{
    hubtest::ScopedHubLookAndFeel lnf;
    // Adds a vertical tab, a tab and a double space, so white space other than single spaces is
    // covered too.
    const juce::String bodies[] = {
        "",
        "one line",
        "  leading and trailing  ",
        "a<b> b </b><a href=u>c d</a> e",
        "word\x0b" "word\twide  gap",
        "<p>Hello <b>bold <i>both</i></b> and <u>under</u>.</p><p>Second paragraph with a "
        "<a href='https://a.example/long'>link that wraps over more than one line</a> here.</p>"
        "<ul><li>first</li><li>second <b>item</b></li></ul>",
        "a<br><br>b<br>c\r\nd",
    };

    for (const auto& body : bodies)
    {
        const auto doc = parseHtml (body, juce::Font ("SF Pro Text", 13.5f, juce::Font::plain),
                                    juce::Colours::white, juce::Colours::blue);
        for (float width : { 40.0f, 300.0f })
        {
            SCOPED_TRACE (body + " @ " + juce::String (width));
            // The stale entry must be cleared by the layout; if the layout appended instead, the
            // final size check would be off by one.
            std::vector<int> characters { 99 };   // cleared first
            const auto layout = createLinearTextLayout (doc.attributed, width, &characters);

            size_t next = 0;
            // Starting at -1 lets index 0 pass; from then on, each glyph's character must be
            // strictly greater than the last, so no index repeats.
            int previous = -1;
            for (const auto& line : layout)
            {
                for (const auto* run : line.runs)
                {
                    for (const auto& glyph : run->glyphs)
                    {
                        // ASSERT stops the test before reading past the vector when there are more
                        // glyphs than indices.
                        ASSERT_LT (next, characters.size());
                        const auto character = characters[next++];
                        // In text order, inside the glyph's run, and the
                        // glyph of that very character.
                        EXPECT_GT (character, previous);
                        previous = character;
                        EXPECT_TRUE (run->stringRange.contains (character)) << character;
                        const auto c = doc.plainText[character];
                        // Only characters that are not white space are matched against the font; a
                        // white-space character may still be named, but its glyph is not checked.
                        if (! juce::CharacterFunctions::isWhitespace (c))
                        {
                            juce::Array<int> glyphs;
                            juce::Array<float> offsets;
                            // Asking the run's own font for the single character gives the glyph
                            // code expected at this position.
                            run->font.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
                            EXPECT_EQ (glyph.glyphCode, glyphs[0]) << character;
                        }
                    }
                }
            }
            // Together with the check above, this means the glyphs and the indices are exactly as
            // many.
            EXPECT_EQ (next, characters.size());

            // Every character that is not white space has its glyph.
            int visible = 0;
            for (auto p = doc.plainText.getCharPointer(); ! p.isEmpty(); ++p)
                if (! juce::CharacterFunctions::isWhitespace (*p))
                    ++visible;
            // Because the indices are strictly increasing they are distinct, so equal counts mean
            // every visible character is named exactly once.
            int named = 0;
            for (auto character : characters)
                if (! juce::CharacterFunctions::isWhitespace (doc.plainText[character]))
                    ++named;
            EXPECT_EQ (named, visible);
        }
    }
}
