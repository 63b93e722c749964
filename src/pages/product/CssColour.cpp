#include "pages/product/CssColour.h"

#include "catalogue/LeadingNumber.h"

#include <cmath>

namespace
{
/** The longest value read as a colour, in characters: "rgba(255, 255, 255,
    0.55)" has 24, and generous spacing still fits. */
constexpr int maxCssColourLength = 64;

/** The leading decimal integer of the text (white space and a sign allowed
    before it), saturated at a bound far beyond 255 so that a page cannot
    overflow it. */
int leadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (*p++ == '-');

    constexpr int ceiling = 1000000;
    int value = 0;

    while (*p >= '0' && *p <= '9')
    {
        value = juce::jmin (ceiling, value * 10 + (int) (*p - '0'));
        ++p;
    }

    return negative ? -value : value;
}

/** True when the text has more than count characters; reads at most
    count + 1 of them. */
bool isLongerThan (const juce::String& text, int count)
{
    auto p = text.getCharPointer();
    for (int i = 0; i <= count; ++i, ++p)
        if (p.isEmpty())
            return false;
    return true;
}

juce::uint32 parseRgb (const juce::String& value, bool& understood)
{
    understood = false;
    using Pointer = juce::String::CharPointerType;

    // The text after the first "(" (none: empty), up to its last ")" (none:
    // all of it), walked once.
    auto p = value.getCharPointer();
    while (! p.isEmpty() && *p != '(')
        ++p;
    if (! p.isEmpty())
        ++p;

    const Pointer insideStart = p;
    Pointer insideEnd = p;
    bool closed = false;
    for (; ! p.isEmpty(); ++p)
    {
        if (*p == ')')
        {
            insideEnd = p;
            closed = true;
        }
    }
    if (! closed)
        insideEnd = p;

    // Split at every ",", each token trimmed.
    juce::StringArray tokens;
    for (auto tokenStart = insideStart, q = insideStart;; ++q)
    {
        if (q == insideEnd || *q == ',')
        {
            tokens.add (juce::String (tokenStart, q).trim());
            if (q == insideEnd)
                break;
            tokenStart = q + 1;
        }
    }

    if (tokens.size() < 3)
        return 0;

    auto channel = [&] (int index) { return (juce::uint32) juce::jlimit (0, 255, leadingInteger (tokens[index])); };

    double alpha = tokens.size() >= 4 ? readLeadingDouble (tokens[3]) : 1.0;
    if (std::isnan (alpha))
        alpha = 0.0;
    alpha = juce::jlimit (0.0, 1.0, alpha);

    understood = true;
    auto a = (juce::uint32) std::lround (alpha * 255.0);
    return (a << 24) | (channel (0) << 16) | (channel (1) << 8) | channel (2);
}

} // namespace

juce::String extractCssValue (const juce::String& text, const juce::String& propertyName)
{
    // One walk: the key's first place, then on to the next ";" from there.
    const auto key = propertyName + ":";
    auto at = juce::CharacterFunctions::find (text.getCharPointer(), key.getCharPointer());
    if (at.isEmpty())
        return {};

    for (auto k = key.getCharPointer(); ! k.isEmpty(); ++k)
        ++at;

    auto end = at;
    while (! end.isEmpty() && *end != ';')
        ++end;

    return juce::String (at, end).trim();
}

juce::uint32 parseCssColour (const juce::String& value)
{
    // No colour notation is longer than this: a longer value (a page can put
    // megabytes before its next ";") is no colour and is not read further.
    if (isLongerThan (value, maxCssColourLength))
        return 0;

    if (value.startsWithIgnoreCase ("rgb"))
    {
        bool understood = false;
        auto colour = parseRgb (value, understood);
        if (understood)
            return colour;
    }

    if (value.startsWithChar ('#') && value.length() == 7)
    {
        auto digits = value.substring (1);

        // A value with anything but hex digits is no colour: read leniently it
        // would become an opaque glow of whatever digits happen to be there.
        if (! digits.containsOnly ("0123456789abcdefABCDEF"))
            return 0;

        return 0xff000000u | (juce::uint32) digits.getHexValue32();
    }

    return 0;
}
