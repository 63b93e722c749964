#include "ui/kit/HtmlParser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

// The markup is walked as an array of code points: juce::String indexes
// UTF-8 from its start and appends by exact reallocation, so building text a
// character at a time in it would make a long body quadratic.
namespace
{
using Text = std::basic_string<juce::juce_wchar>;

Text toCodePoints (const juce::String& s)
{
    Text out;
    out.reserve ((size_t) s.getNumBytesAsUTF8());
    for (auto p = s.getCharPointer(); ! p.isEmpty();)
        out.push_back (p.getAndAdvance());
    return out;
}

juce::String toString (const juce::juce_wchar* start, size_t length)
{
    if (length == 0)
        return {};
    return juce::String (juce::CharPointer_UTF32 (start), length);
}

juce::String toString (const Text& t)
{
    return toString (t.data(), t.size());
}

bool isCodePoint (int value)
{
    // Surrogate numbers are no characters: they would make invalid text.
    return value >= 1 && value <= 0x10ffff && ! (value >= 0xd800 && value <= 0xdfff);
}

/** The replacement of a reference name (the text between "&" and ";"), or
    nothing when it is not recognised. */
bool replacementFor (const juce::juce_wchar* name, size_t length, juce::juce_wchar& result)
{
    const auto is = [&] (const char* word)
    {
        const auto n = std::strlen (word);
        if (n != length)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (name[i] != (juce::juce_wchar) (unsigned char) word[i])
                return false;
        return true;
    };

    if (is ("amp"))  { result = '&';  return true; }
    if (is ("lt"))   { result = '<';  return true; }
    if (is ("gt"))   { result = '>';  return true; }
    if (is ("quot")) { result = '"';  return true; }
    if (is ("apos") || is ("#39")) { result = '\''; return true; }
    if (is ("nbsp")) { result = ' ';  return true; }

    // A numeric reference: what follows the "#" read as the framework reads
    // an integer (leading white space, one sign, digits up to the first
    // other character; none read as 0), so "&#65x;" is "A" while "&#x41;"
    // reads 0 and stays literal. The value saturates just past the last
    // code point, so no run of digits can overflow it.
    if (length < 2 || name[0] != '#')
        return false;

    constexpr int beyond = 0x10ffff + 1;
    size_t i = 1;
    while (i < length && juce::CharacterFunctions::isWhitespace (name[i]))
        ++i;
    bool negative = false;
    if (i < length && (name[i] == '-' || name[i] == '+'))
        negative = name[i++] == '-';

    int value = 0;
    for (; i < length && name[i] >= '0' && name[i] <= '9'; ++i)
        value = std::min (value * 10 + (int) (name[i] - '0'), beyond);

    if (negative || ! isCodePoint (value))
        return false;

    result = (juce::juce_wchar) value;
    return true;
}

/** Hands the decoded text of [start, start + length) to out, a character
    at a time. */
template <typename Sink>
void decodeInto (const juce::juce_wchar* s, size_t length, Sink&& out)
{
    constexpr size_t maxDistance = 10;   // from the "&" to its ";"
    size_t i = 0;
    while (i < length)
    {
        const auto c = s[i];
        if (c != '&')
        {
            out (c);
            ++i;
            continue;
        }

        const auto limit = std::min (length, i + maxDistance + 1);
        size_t semicolon = i + 1;
        while (semicolon < limit && s[semicolon] != ';')
            ++semicolon;

        juce::juce_wchar replacement = 0;
        if (semicolon < limit && replacementFor (s + i + 1, semicolon - i - 1, replacement))
        {
            out (replacement);
            i = semicolon + 1;
        }
        else
        {
            // The name and ";" follow as ordinary text, scanned again.
            out ('&');
            ++i;
        }
    }
}

bool isMarkupSpace (juce::juce_wchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/** One stretch of the plain text, [start, end), with one style. */
struct Run
{
    size_t start = 0, end = 0;
    int bold = 0, italic = 0, underline = 0, link = -1;
};

class Parser
{
public:
    explicit Parser (const Text& m) : markup (m) { plain.reserve (m.size()); }

    void run()
    {
        const auto end = markup.size();
        size_t p = 0;
        while (p < end)
        {
            const auto open = markup.find ('<', p);
            if (open == Text::npos)
            {
                appendStretch (p, end);
                break;
            }
            if (open > p)
                appendStretch (p, open);

            const auto close = markup.find ('>', open);
            if (close == Text::npos)
            {
                appendStretch (open, end);
                break;
            }

            handleTag (open + 1, close);
            p = close + 1;
        }
        finishRun();
    }

    /** The text of all runs, joined in order. */
    Text plain;
    std::vector<Run> runs;
    std::vector<HtmlLink> links;

private:
    void appendStretch (size_t from, size_t to)
    {
        // Decoded and collapsed in one pass straight into the plain text;
        // the pending line breaks go before the first character that comes
        // out, and a stretch that gives none changes nothing.
        bool lastWasSpace = pending >= 1 || ! hasContent;
        bool started = false;
        const auto put = [this, &started] (juce::juce_wchar c)
        {
            if (! started)
            {
                emitPendingBreaks();
                started = true;
            }
            plain.push_back (c);
        };

        decodeInto (markup.data() + from, to - from, [&] (juce::juce_wchar c)
        {
            if (isMarkupSpace (c))
            {
                if (! lastWasSpace)
                    put (' ');
                lastWasSpace = true;
            }
            else
            {
                put (c);
                lastWasSpace = false;
            }
        });

        if (started)
            hasContent = true;
    }

    // The current run's text is the plain text from runStart on: runs are
    // stretches of one buffer, not texts of their own.
    void finishRun()
    {
        if (plain.size() == runStart)
            return;
        runs.push_back ({ runStart, plain.size(), bold, italic, underline, link });
        runStart = plain.size();
    }

    void addPlainRun (const Text& text)
    {
        finishRun();
        plain += text;
        runs.push_back ({ runStart, plain.size(), 0, 0, 0, -1 });
        runStart = plain.size();
    }

    void emitPendingBreaks()
    {
        if (pending < 1)
            return;
        finishRun();
        addPlainRun (Text ((size_t) pending, '\n'));
        pending = 0;
    }

    void raisePending (int atLeast)
    {
        if (hasContent)
            pending = std::max (pending, atLeast);
    }

    static void trim (size_t& from, size_t& to, const Text& t)
    {
        while (from < to && juce::CharacterFunctions::isWhitespace (t[from]))
            ++from;
        while (to > from && juce::CharacterFunctions::isWhitespace (t[to - 1]))
            --to;
    }

    void handleTag (size_t from, size_t to)
    {
        trim (from, to, markup);
        bool closing = false;
        if (from < to && markup[from] == '/')
        {
            closing = true;
            ++from;
            trim (from, to, markup);
        }

        size_t nameEnd = from;
        while (nameEnd < to && markup[nameEnd] != ' ')
            ++nameEnd;

        auto& name = tagName;   // kept between tags: no allocation per tag
        name.clear();
        for (auto i = from; i < nameEnd; ++i)
        {
            const auto c = markup[i];
            if (c != '/')
                name.push_back (c < 0x80 ? (juce::juce_wchar) std::tolower ((int) c)
                                         : juce::CharacterFunctions::toLowerCase (c));
        }

        const auto is = [&name] (const char* word)
        {
            const auto n = std::strlen (word);
            if (n != name.size())
                return false;
            for (size_t i = 0; i < n; ++i)
                if (name[i] != (juce::juce_wchar) word[i])
                    return false;
            return true;
        };

        const auto step = [closing] (int& depth)
        {
            depth = closing ? std::max (depth - 1, 0) : depth + 1;
        };

        if (is ("b") || is ("strong"))
        {
            finishRun();
            step (bold);
        }
        else if (is ("i") || is ("em"))
        {
            finishRun();
            step (italic);
        }
        else if (is ("u"))
        {
            finishRun();
            step (underline);
        }
        else if (is ("a"))
        {
            finishRun();
            if (closing)
            {
                link = -1;
            }
            else
            {
                const auto attributes = nameEnd < to ? toString (markup.data() + nameEnd + 1, to - nameEnd - 1)
                                                     : juce::String();
                const auto url = decodeHtmlEntities (readHtmlAttribute (attributes, "href")).trim();
                if (url.isNotEmpty())
                {
                    links.push_back ({ url, {}, {} });
                    link = (int) links.size() - 1;
                }
            }
        }
        else if (is ("br"))
        {
            if (hasContent)
                pending = std::min (pending + 1, 2);
        }
        else if (is ("p"))
        {
            raisePending (2);
        }
        else if (is ("ul") || is ("ol"))
        {
            raisePending (2);
            if (! closing)
                lists.push_back (is ("ol") ? 1 : 0);
            else if (! lists.empty())
                lists.pop_back();
        }
        else if (is ("li"))
        {
            raisePending (1);
            if (! closing)
            {
                emitPendingBreaks();
                finishRun();
                addPlainRun (nextMarker());
                hasContent = true;
            }
        }
    }

    Text nextMarker()
    {
        if (lists.empty() || lists.back() <= 0)
            return toCodePoints (juce::String::fromUTF8 ("\xe2\x80\xa2  "));
        return toCodePoints (juce::String (lists.back()++) + ".  ");
    }

    const Text& markup;
    size_t runStart = 0;
    Text tagName;
    int bold = 0, italic = 0, underline = 0, link = -1;
    int pending = 0;
    bool hasContent = false;
    std::vector<int> lists;
};

/** The styled text of the runs, built through the framework's own ranged
    setters: the whole text in the base style, then each stretch that looks
    different (bold, italic, underlined or a link; neighbours that look alike
    joined first) given its font and colour. Each setter walks every
    attribute already there, so only the first maxStyledStretches stretches
    are styled and the rest of a body stays in the base style: a real
    message has a few dozen, while a hostile body of a few hundred thousand
    style changes would otherwise take seconds. The links' ranges are all
    filled, styled or not. Linear in the runs' number and the text's
    length. */
constexpr int maxStyledStretches = 256;

juce::AttributedString styleRuns (const Text& plain, const std::vector<Run>& runs, std::vector<HtmlLink>& links,
                                  const juce::Font& baseFont, juce::Colour textColour, juce::Colour linkColour)
{
    // The eight fonts of the styles, made once: fonts made per run would
    // each look their typeface up again when laid out.
    juce::Font variants[8];
    for (int v = 0; v < 8; ++v)
    {
        auto font = baseFont;
        if ((v & 1) != 0)
            font = font.boldened();
        if ((v & 2) != 0)
            font = font.italicised();
        if ((v & 4) != 0)
            font.setUnderline (true);
        variants[v] = font;
    }

    struct Stretch
    {
        int start, end, variant;
        juce::Colour colour;
    };

    // Neighbours are compared as the framework compares them: two variants
    // may still be one font (a base font that is bold already). Neighbours
    // differ, so no two base-style stretches touch: 2n + 1 stretches hold at
    // least n styled ones, and later ones are not needed.
    std::vector<Stretch> stretches;
    bool full = false;
    for (const auto& run : runs)
    {
        const auto start = (int) run.start, end = (int) run.end;
        const int variant = (run.bold > 0 ? 1 : 0) | (run.italic > 0 ? 2 : 0)
                          | (run.link >= 0 || run.underline > 0 ? 4 : 0);
        const auto colour = run.link >= 0 ? linkColour : textColour;

        if (! full)
        {
            if (! stretches.empty() && variants[stretches.back().variant] == variants[variant]
                && stretches.back().colour == colour)
                stretches.back().end = end;
            else if ((int) stretches.size() < 2 * maxStyledStretches + 1)
                stretches.push_back ({ start, end, variant, colour });
            else
                full = true;
        }

        if (run.link >= 0)
        {
            auto& range = links[(size_t) run.link].range;
            range = range.isEmpty() ? juce::Range<int> (start, end) : range.getUnionWith ({ start, end });
        }
    }

    juce::AttributedString result;
    if (runs.empty())
        return result;

    result.setText (toString (plain));
    result.setFont (baseFont);
    result.setColour (textColour);

    // The ranges count the code points that went into the text; the text
    // must give the same count back, or the ranges would not fit it (text
    // that is no valid UTF-8 can make such code points). It then stays in
    // the base style.
    if (result.getText().length() != (int) plain.size())
        return result;

    int styled = 0;
    for (const auto& stretch : stretches)
    {
        const bool fontDiffers = ! (variants[stretch.variant] == baseFont);
        const bool colourDiffers = stretch.colour != textColour;
        if (! fontDiffers && ! colourDiffers)
            continue;
        if (styled++ == maxStyledStretches)
            break;

        const juce::Range<int> range (stretch.start, stretch.end);
        if (fontDiffers)
            result.setFont (range, variants[stretch.variant]);
        if (colourDiffers)
            result.setColour (range, stretch.colour);
    }
    return result;
}
} // namespace

//==============================================================================
juce::String decodeHtmlEntities (const juce::String& text)
{
    if (! text.containsChar ('&'))
        return text;

    const auto input = toCodePoints (text);
    Text out;
    out.reserve (input.size());
    decodeInto (input.data(), input.size(), [&out] (juce::juce_wchar c) { out.push_back (c); });
    return toString (out);
}

juce::String readHtmlAttribute (const juce::String& attributes, const juce::String& name)
{
    const auto key = name + "=";
    const auto at = attributes.indexOfIgnoreCase (key);
    if (at < 0)
        return {};

    const auto rest = attributes.substring (at + key.length()).trimStart();
    for (auto quote : { '"', '\'' })
    {
        if (rest.startsWithChar (quote))
        {
            const auto inside = rest.substring (1);
            const auto end = inside.indexOfChar (quote);
            return end < 0 ? inside : inside.substring (0, end);
        }
    }

    const auto space = rest.indexOfChar (' ');
    return space < 0 ? rest : rest.substring (0, space);
}

HtmlDocument parseHtml (const juce::String& markup, const juce::Font& baseFont,
                        juce::Colour textColour, juce::Colour linkColour)
{
    const auto text = toCodePoints (markup);
    Parser parser (text);
    parser.run();

    HtmlDocument document;
    document.links = std::move (parser.links);
    document.attributed = styleRuns (parser.plain, parser.runs, document.links, baseFont, textColour, linkColour);
    document.attributed.setJustification (juce::Justification::left);
    document.attributed.setWordWrap (juce::AttributedString::byWord);
    document.attributed.setReadingDirection (juce::AttributedString::natural);
    document.attributed.setLineSpacing (2.0f);
    document.plainText = document.attributed.getText();
    return document;
}
