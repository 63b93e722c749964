/*
 * Builds a juce::TextLayout from attributed text in three passes over a TokenList. addTextRuns
 * splits each attribute's characters into tokens of words, white space and line breaks. layoutRuns
 * places the tokens left to right and starts a new line after a line break, or before a word that
 * would pass maxWidth. createLines then groups the placed tokens' glyphs into runs and lines.
 * Measurements are cached per distinct text and font, and each token keeps its offset in the whole
 * text, which lets createLines report the character each glyph draws.
 */
#include "ui/kit/LinearTextLayout.h"

#include <map>
#include <memory>
#include <vector>

namespace
{
using Text = std::basic_string<juce::juce_wchar>;

// One word, stretch of white space or line break, with its font, colour and size from the shape
// cache; layoutRuns fills in its position, line and lineHeight.
struct Token
{
    Token (const juce::String& t, const juce::Font& f, juce::Colour c, bool whitespace, float width,
           int shapeIndex, int firstCharacter, int numCharacters)
        : text (t),
          font (f),
          colour (c),
          area (width, f.getHeight()),
          shape (shapeIndex),
          start (firstCharacter),
          length (numCharacters),
          isWhitespace (whitespace),
          isNewLine (t.containsChar ('\n') || t.containsChar ('\r'))
    {
    }

    const juce::String text;
    const juce::Font font;
    const juce::Colour colour;
    // Width from the shape and height from the font; layoutRuns moves it to its place on the line.
    juce::Rectangle<float> area;
    // Index into TokenList's shapes and texts, where this token's glyphs and offsets are kept.
    const int shape;
    /** The token's first character in the whole text, and its count. */
    const int start, length;
    int line = 0;
    // Height of the tallest token on its line plus the extra line spacing; set once the line
    // closes.
    float lineHeight = 0.0f;
    const bool isWhitespace, isNewLine;
};

// Classes a character for splitting: 0 for a line break, 2 for other white space, 1 for anything
// else. Tokens break wherever the class changes, and a line break never joins a neighbour.
int characterType (juce::juce_wchar c) noexcept
{
    if (c == '\r' || c == '\n')
        return 0;
    return juce::CharacterFunctions::isWhitespace (c) ? 2 : 1;
}

// The text whose glyphs are measured: trailing white space is dropped, but a token of nothing but
// white space keeps one glyph per character, with line breaks and tabs shown as spaces, e.g.
// "\r\n" becomes two spaces.
juce::String trimmedEndIfNotAllWhitespace (const juce::String& s)
{
    auto trimmed = s.trimEnd();
    if (trimmed.isEmpty() && s.isNotEmpty())
        trimmed = s.replaceCharacters ("\r\n\t", "   ");
    return trimmed;
}

// Holds the tokens of one text in order, along with the font and shape caches they share; it
// serves a single layout.
class TokenList
{
public:
    void addTextRuns (const juce::AttributedString& text)
    {
        // One pointer walks the whole text once, attribute after attribute.
        auto p = text.getText().getCharPointer();
        // Each attribute consumes its range's length from where the previous one stopped, so the
        // ranges are read back to back from the text's start; a range's own start is not used.
        for (int i = 0; i < text.getNumAttributes(); ++i)
        {
            const auto& attribute = text.getAttribute (i);
            appendText (p, attribute.range.getLength(), attribute.font, attribute.colour);
        }
    }

    void layoutRuns (float maxWidth, float extraLineSpacing, juce::AttributedString::WordWrap wordWrap)
    {
        // x is the pen position on the current line, y the line's top, and h the line's height so
        // far.
        float x = 0, y = 0, h = 0;
        size_t i = 0;
        for (; i < tokens.size(); ++i)
        {
            auto& t = *tokens[i];
            t.area.setPosition (x, y);
            t.line = totalLines;
            x += t.area.getWidth();
            h = juce::jmax (h, t.area.getHeight() + extraLineSpacing);

            if (i + 1 >= tokens.size())
                break;
            const auto& next = *tokens[i + 1];

            // A break comes after a line-break token, or before a word that would push the line
            // past maxWidth; white space never opens a line, so it may hang past the edge, and
            // with wrapping off only line breaks split lines. E.g. with maxWidth 100, x at 70 and
            // a next word 40 wide, 110 > 100, so that word starts the next line at x 0.
            const bool tokenTooLarge = x + next.area.getWidth() > maxWidth;
            if (t.isNewLine || (! next.isWhitespace && tokenTooLarge && wordWrap != juce::AttributedString::none))
            {
                // Tokens up to i form the finished line; the next token begins the new one.
                setLastLineHeight (i + 1, h);
                x = 0;
                y += h;
                h = 0;
                ++totalLines;
            }
        }

        // The last line closes after the loop; jmin keeps the count within the tokens, so an empty
        // text touches none, yet totalLines still ends at 1.
        setLastLineHeight (juce::jmin (i + 1, tokens.size()), h);
        ++totalLines;
    }

    // Walks the placed tokens once, gathering glyphs into a run until the font or colour changes,
    // and runs into a line until the token's line changes. charPosition advances by each token's
    // glyph count and gives the string ranges of runs and lines.
    void createLines (juce::TextLayout& layout, std::vector<int>* glyphCharacters)
    {
        int charPosition = 0, lineStartPosition = 0, runStartPosition = 0;
        std::unique_ptr<juce::TextLayout::Line> currentLine;
        std::unique_ptr<juce::TextLayout::Run> currentRun;
        bool needToSetLineOrigin = true;

        for (size_t i = 0; i < tokens.size(); ++i)
        {
            auto& t = *tokens[i];

            const auto& newGlyphs = shapes[(size_t) t.shape].glyphs;
            const auto& xOffsets = shapes[(size_t) t.shape].xOffsets;

            if (currentRun == nullptr)  currentRun = std::make_unique<juce::TextLayout::Run>();
            if (currentLine == nullptr) currentLine = std::make_unique<juce::TextLayout::Line>();

            const auto numGlyphs = newGlyphs.size();
            charPosition += numGlyphs;

            // White space and line breaks add no glyphs unless they open a line; then they set its
            // origin, so a line that starts with spaces or holds only a line break still gets one.
            if (numGlyphs > 0 && (! (t.isWhitespace || t.isNewLine) || needToSetLineOrigin))
            {
                currentRun->glyphs.ensureStorageAllocated (currentRun->glyphs.size() + numGlyphs);
                // The token's baseline point: its top-left moved down by the font's ascent.
                const auto tokenOrigin = t.area.getPosition().translated (0, t.font.getAscent());

                if (needToSetLineOrigin)
                {
                    needToSetLineOrigin = false;
                    currentLine->lineOrigin = tokenOrigin;
                }

                // Glyph positions are relative to the line's origin, the baseline of the first
                // token that placed glyphs.
                const auto glyphOffset = tokenOrigin - currentLine->lineOrigin;
                for (int j = 0; j < numGlyphs; ++j)
                {
                    // The font gives one glyph per character (a token's
                    // glyphs are its characters'); clamped all the same.
                    if (glyphCharacters != nullptr)
                        glyphCharacters->push_back (t.start + juce::jmin (j, juce::jmax (0, t.length - 1)));

                    const auto x = xOffsets.getUnchecked (j);
                    currentRun->glyphs.add (juce::TextLayout::Glyph (newGlyphs.getUnchecked (j),
                                                                     glyphOffset.translated (x, 0),
                                                                     xOffsets.getUnchecked (j + 1) - x));
                }
            }

            if (i + 1 < tokens.size())
            {
                const auto& next = *tokens[i + 1];
                // A change of font or colour between tokens closes the run at the glyphs counted
                // so far.
                if (t.font != next.font || t.colour != next.colour)
                {
                    addRun (*currentLine, currentRun.release(), t, runStartPosition, charPosition);
                    runStartPosition = charPosition;
                }

                if (t.line != next.line)
                {
                    // If the run was just released above because the font or colour changed too,
                    // an empty run closes the line.
                    if (currentRun == nullptr)
                        currentRun = std::make_unique<juce::TextLayout::Run>();

                    addRun (*currentLine, currentRun.release(), t, runStartPosition, charPosition);
                    currentLine->stringRange = { lineStartPosition, charPosition };

                    // Only a line that placed at least one glyph is added to the layout.
                    if (! needToSetLineOrigin)
                        layout.addLine (std::move (currentLine));

                    runStartPosition = charPosition;
                    lineStartPosition = charPosition;
                    needToSetLineOrigin = true;
                }
            }
            else
            {
                addRun (*currentLine, currentRun.release(), t, runStartPosition, charPosition);
                currentLine->stringRange = { lineStartPosition, charPosition };

                if (! needToSetLineOrigin)
                    layout.addLine (std::move (currentLine));

                needToSetLineOrigin = true;
            }
        }
    }

private:
    // The line takes ownership of run, which covers [start, end) in glyph counts; the line's
    // ascent and descent grow to fit the token's font.
    static void addRun (juce::TextLayout::Line& line, juce::TextLayout::Run* run, const Token& t, int start, int end)
    {
        run->stringRange = { start, end };
        run->font = t.font;
        run->colour = t.colour;
        line.ascent = juce::jmax (line.ascent, t.font.getAscent());
        line.descent = juce::jmax (line.descent, t.font.getDescent());
        line.runs.add (run);
    }

    /** A token's measurements, the same for every token of equal text and
        font: message bodies repeat their words, and measuring is the
        layout's main cost. */
    struct Shape
    {
        float width = 0.0f;
        juce::Array<int> glyphs;
        juce::Array<float> xOffsets;
    };

    // A linear search over the distinct fonts; the index, not the font, forms part of the shape
    // cache's key.
    int fontIndex (const juce::Font& font)
    {
        for (size_t i = 0; i < fonts.size(); ++i)
            if (fonts[i] == font)
                return (int) i;
        fonts.push_back (font);
        return (int) fonts.size() - 1;
    }

    void addToken (const Text& t, const juce::Font& font, juce::Colour colour, bool whitespace)
    {
        // The token's offset in the whole text, which runs on across attributes.
        const auto start = nextCharacter;
        nextCharacter += (int) t.size();

        auto key = std::make_pair (fontIndex (font), t);
        auto found = shapeIndex.find (key);
        if (found == shapeIndex.end())
        {
            Shape shape;
            const auto text = juce::String (juce::CharPointer_UTF32 (t.data()), t.size());
            shape.width = font.getStringWidthFloat (text);
            // The width covers the whole text, trailing white space included, while the glyphs
            // come from the trimmed text.
            font.getGlyphPositions (trimmedEndIfNotAllWhitespace (text), shape.glyphs, shape.xOffsets);
            shapes.push_back (std::move (shape));
            texts.push_back (text);
            // texts and shapes grow together, so one index serves both.
            found = shapeIndex.emplace (std::move (key), (int) shapes.size() - 1).first;
        }
        const auto index = found->second;
        tokens.push_back (std::make_unique<Token> (texts[(size_t) index], font, colour, whitespace,
                                                   shapes[(size_t) index].width, index, start, (int) t.size()));
    }

    /** Reads count characters from p on (advancing it) into tokens. */
    void appendText (juce::String::CharPointerType& p, int count, const juce::Font& font, juce::Colour colour)
    {
        Text current;
        // Starting at 0 makes the first character always open a token.
        int lastCharType = 0;

        for (int n = 0; n < count; ++n)
        {
            const auto c = p.getAndAdvance();
            // A terminating zero ends the read early when a range reaches past the text.
            if (c == 0)
                break;

            const auto type = characterType (c);
            // A line break always gets a token of its own; any other change of class starts a new
            // token.
            if (type == 0 || type != lastCharType)
            {
                // Line breaks and white space are both flagged as white space, so layoutRuns never
                // wraps before them.
                if (! current.empty())
                    addToken (current, font, colour, lastCharType == 2 || lastCharType == 0);
                current.assign (1, c);

                // A "\r\n" pair stays one token, but only when both characters fall within this
                // attribute's range.
                if (c == '\r' && *p == '\n' && n + 1 < count)
                {
                    current.push_back (p.getAndAdvance());
                    ++n;
                }
            }
            else
            {
                current.push_back (c);
            }
            lastCharType = type;
        }

        if (! current.empty())
            addToken (current, font, colour, lastCharType == 2);
    }

    // Walks back from token i - 1 over the tokens of the current line, stopping at the first from
    // an earlier line, and gives each the line's height.
    void setLastLineHeight (size_t i, float height) noexcept
    {
        while (i-- > 0)
        {
            auto& token = *tokens[i];
            if (token.line != totalLines)
                break;
            token.lineHeight = height;
        }
    }

    std::vector<std::unique_ptr<Token>> tokens;
    std::vector<juce::Font> fonts;
    // Keyed by font index and exact text; the value indexes shapes and texts.
    std::map<std::pair<int, Text>, int> shapeIndex;
    std::vector<Shape> shapes;
    std::vector<juce::String> texts;
    int totalLines = 0;
    int nextCharacter = 0;
};
} // namespace

juce::TextLayout createLinearTextLayout (const juce::AttributedString& text, float maxWidth,
                                         std::vector<int>* glyphCharacters)
{
    // Cleared first so that it holds only this layout's glyphs.
    if (glyphCharacters != nullptr)
        glyphCharacters->clear();

    juce::TextLayout layout;
    TokenList tokens;
    tokens.addTextRuns (text);
    tokens.layoutRuns (maxWidth, text.getLineSpacing(), text.getWordWrap());
    tokens.createLines (layout, glyphCharacters);
    // Sets the layout's size from the lines that were added.
    layout.recalculateSize();
    return layout;
}
