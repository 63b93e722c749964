#include "ui/kit/HtmlParser.h"

#include <algorithm>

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

    // A numeric reference is "#" and decimal digits only: no blank, sign,
    // letter or other character before the ";" (hexadecimal references stay
    // literal, as the entity table has them). At most 8 digits follow the
    // "#", so the value cannot overflow.
    if (length < 2 || name[0] != '#')
        return false;

    int value = 0;
    for (size_t i = 1; i < length; ++i)
    {
        if (name[i] < '0' || name[i] > '9')
            return false;
        value = value * 10 + (int) (name[i] - '0');
    }

    if (! isCodePoint (value))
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
            out.push_back (c);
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
            out.push_back (replacement);
            i = semicolon + 1;
        }
        else
        {
            // The name and ";" follow as ordinary text, scanned again.
            out.push_back ('&');
            ++i;
        }
    }
}

bool isMarkupSpace (juce::juce_wchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct Run
{
    Text text;
    int bold = 0, italic = 0, underline = 0, link = -1;
};

class Parser
{
public:
    explicit Parser (const Text& m) : markup (m) {}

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

    std::vector<Run> runs;
    std::vector<HtmlLink> links;

private:
    void appendStretch (size_t from, size_t to)
    {
        decoded.clear();
        decodeInto (markup.data() + from, to - from, decoded);

        collapsed.clear();
        bool lastWasSpace = pending >= 1 || ! hasContent;
        for (auto c : decoded)
        {
            if (isMarkupSpace (c))
            {
                if (! lastWasSpace)
                    collapsed.push_back (' ');
                lastWasSpace = true;
            }
            else
            {
                collapsed.push_back (c);
                lastWasSpace = false;
            }
        }

        if (collapsed.empty())
            return;

        emitPendingBreaks();
        current += collapsed;
        hasContent = true;
    }

    void finishRun()
    {
        if (current.empty())
            return;
        runs.push_back ({ std::move (current), bold, italic, underline, link });
        current.clear();
    }

    void addPlainRun (Text text)
    {
        runs.push_back ({ std::move (text), 0, 0, 0, -1 });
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

        Text name;
        for (auto i = from; i < nameEnd; ++i)
            if (markup[i] != '/')
                name.push_back (juce::CharacterFunctions::toLowerCase (markup[i]));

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
    Text current, decoded, collapsed;
    int bold = 0, italic = 0, underline = 0, link = -1;
    int pending = 0;
    bool hasContent = false;
    std::vector<int> lists;
};

/** One stretch of text with one font and colour. */
struct Segment
{
    Text text;
    juce::Font font;
    juce::Colour colour;
};

/** Joins the segments into one attributed text by appending halves to
    halves: the framework's append rescans every attribute, so appending one
    by one would be quadratic in the number of segments. */
juce::AttributedString joinSegments (std::vector<Segment>& segments)
{
    std::vector<juce::AttributedString> level;
    level.reserve (segments.size());
    for (auto& s : segments)
    {
        juce::AttributedString leaf;
        leaf.append (toString (s.text), s.font, s.colour);
        level.push_back (std::move (leaf));
    }

    while (level.size() > 1)
    {
        std::vector<juce::AttributedString> next;
        next.reserve (level.size() / 2 + 1);
        for (size_t i = 0; i < level.size(); i += 2)
        {
            if (i + 1 < level.size())
                level[i].append (level[i + 1]);
            next.push_back (std::move (level[i]));
        }
        level.swap (next);
    }

    return level.empty() ? juce::AttributedString() : std::move (level.front());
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
    decodeInto (input.data(), input.size(), out);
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

    // Styling: one font and colour per run; neighbours that look alike
    // become one segment.
    // The eight style variants are made once: fonts made per run would each
    // look their typeface up again when laid out.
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

    std::vector<Segment> segments;
    Text plain;
    for (auto& run : parser.runs)
    {
        const auto start = (int) plain.size();
        plain += run.text;
        const auto end = (int) plain.size();

        const int variant = (run.bold > 0 ? 1 : 0) | (run.italic > 0 ? 2 : 0)
                          | (run.link >= 0 || run.underline > 0 ? 4 : 0);
        const auto& font = variants[variant];
        const auto colour = run.link >= 0 ? linkColour : textColour;

        if (! segments.empty() && segments.back().font == font && segments.back().colour == colour)
            segments.back().text += run.text;
        else
            segments.push_back ({ std::move (run.text), font, colour });

        if (run.link >= 0)
        {
            auto& range = document.links[(size_t) run.link].range;
            range = range.isEmpty() ? juce::Range<int> (start, end) : range.getUnionWith ({ start, end });
        }
    }

    document.attributed = joinSegments (segments);
    document.attributed.setJustification (juce::Justification::left);
    document.attributed.setWordWrap (juce::AttributedString::byWord);
    document.attributed.setReadingDirection (juce::AttributedString::natural);
    document.attributed.setLineSpacing (2.0f);
    document.plainText = document.attributed.getText();
    return document;
}
