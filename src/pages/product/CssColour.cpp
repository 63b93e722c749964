#include "pages/product/CssColour.h"

#include <cmath>

namespace
{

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

juce::StringArray splitAtCommas (const juce::String& text)
{
    juce::StringArray tokens;
    int start = 0;

    for (;;)
    {
        auto comma = text.indexOfChar (start, ',');
        if (comma < 0)
        {
            tokens.add (text.substring (start).trim());
            return tokens;
        }
        tokens.add (text.substring (start, comma).trim());
        start = comma + 1;
    }
}

juce::uint32 parseRgb (const juce::String& value, bool& understood)
{
    understood = false;

    auto open = value.indexOfChar ('(');
    auto inside = open < 0 ? juce::String() : value.substring (open + 1);
    auto close = inside.lastIndexOfChar (')');
    if (close >= 0)
        inside = inside.substring (0, close);

    auto tokens = splitAtCommas (inside);
    if (tokens.size() < 3)
        return 0;

    auto channel = [&] (int index) { return (juce::uint32) juce::jlimit (0, 255, leadingInteger (tokens[index])); };

    double alpha = tokens.size() >= 4 ? tokens[3].getDoubleValue() : 1.0;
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
    const auto key = propertyName + ":";
    auto at = text.indexOf (key);
    if (at < 0)
        return {};

    auto start = at + key.length();
    auto end = text.indexOfChar (start, ';');
    return (end < 0 ? text.substring (start) : text.substring (start, end)).trim();
}

juce::uint32 parseCssColour (const juce::String& value)
{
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
