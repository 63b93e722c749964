#include "admin/AdminText.h"

#include <cmath>
#include <limits>

namespace admintext
{
const juce::String separator = juce::String ("  ") + juce::String::charToString ((juce::juce_wchar) 0x00b7) + "  ";

juce::int64 readInteger (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isBool())
        return (juce::int64) value;

    if (value.isDouble())
    {
        const double d = (double) value;
        return std::isfinite (d) && std::abs (d) < 9.0e18 ? (juce::int64) d : 0;
    }

    if (value.isString())
    {
        const auto text = value.toString().trim();
        const auto digits = text.startsWithChar ('-') || text.startsWithChar ('+') ? text.substring (1) : text;
        if (digits.isNotEmpty() && digits.length() <= 18 && digits.containsOnly ("0123456789"))
            return text.startsWithChar ('-') ? -digits.getLargeIntValue() : digits.getLargeIntValue();
    }

    return 0;
}

bool readBoolean (const juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString().trim();
        return text.equalsIgnoreCase ("true") || readInteger (value) != 0;
    }
    return readInteger (value) != 0;
}

juce::String singleLine (const juce::String& text, int maxLength)
{
    juce::String result;
    bool pendingSpace = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '\n' || c == '\r' || c == '\t')
        {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && ! result.endsWithChar (' ') && result.isNotEmpty() && c != ' ')
            result << ' ';
        pendingSpace = false;
        result << juce::String::charToString (c);
    }

    if (result.length() > maxLength)
        result = result.substring (0, maxLength).trimEnd() + "...";
    return result;
}

juce::String shortened (const juce::String& text, int maxLength)
{
    return text.length() > maxLength ? text.substring (0, maxLength).trimEnd() + "..." : text;
}

bool parseWholeNumber (const juce::String& text, int& result)
{
    const auto trimmed = text.trim();
    const auto digits = trimmed.startsWithChar ('-') || trimmed.startsWithChar ('+') ? trimmed.substring (1) : trimmed;
    if (digits.isEmpty() || digits.length() > 11 || ! digits.containsOnly ("0123456789"))
        return false;

    const auto value = trimmed.startsWithChar ('-') ? -digits.getLargeIntValue() : digits.getLargeIntValue();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return false;

    result = (int) value;
    return true;
}
} // namespace admintext
