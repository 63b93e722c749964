/*
 * Turns loosely typed reply values into numbers and booleans, and fits free text for display.
 * readBoolean builds on readInteger, so a string reads as true either as "true" or as a non-zero
 * whole number. singleLine flattens line breaks and cuts at a length, shortened cuts without
 * flattening, and parseWholeNumber accepts only a signed run of digits that fits an int.
 */
#include "admin/AdminText.h"

#include "platform/JsonReader.h"

#include <cmath>
#include <limits>
#include <vector>

namespace admintext
{
const juce::String separator = juce::String ("  ") + juce::String::charToString ((juce::juce_wchar) 0x00b7) + "  ";

juce::int64 readInteger (const juce::var& value)
{
    // A bool converts to 1 or 0.
    if (value.isInt() || value.isInt64() || value.isBool())
        return (juce::int64) value;

    // A double is truncated toward zero, so -2.7 reads as -2; when integerIn gives no value, the
    // result is 0.
    if (value.isDouble())
        return platform::JsonReader::integerIn (std::trunc ((double) value), std::numeric_limits<juce::int64>::min(),
                                                std::numeric_limits<juce::int64>::max()).value_or (0);

    if (value.isString())
    {
        const auto text = value.toString().trim();
        // Only one leading sign is stripped, so "+-5" leaves "-5", which fails the digit test
        // below and reads as 0.
        const auto digits = text.startsWithChar ('-') || text.startsWithChar ('+') ? text.substring (1) : text;
        // At most 18 digits always fit an int64, so getLargeIntValue cannot overflow; a 19-digit
        // text reads as 0. For example, "  -42 " trims to "-42", its digits "42" pass, and the
        // result is -42.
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
        // "TRUE" in any case is true, "1" or "-3" is true through readInteger, and "yes" or "0" is
        // false.
        return text.equalsIgnoreCase ("true") || readInteger (value) != 0;
    }
    return readInteger (value) != 0;
}

juce::String singleLine (const juce::String& text, int maxLength)
{
    // One walk by code point into an array that grows geometrically; only
    // maxLength + 1 characters are ever needed to know where the cut falls,
    // so a title of any size costs one pass over the characters read.
    if (maxLength < 0)
        return "...";

    const auto limit = (size_t) maxLength;
    std::vector<juce::juce_wchar> kept;
    kept.reserve (juce::jmin ((size_t) 256, limit + 1));
    bool pendingSpace = false;

    // The loop stops once limit + 1 characters are kept, one more than can be returned, which is
    // enough to know a cut is needed. With maxLength 5, "ab\ncd\r\nef" keeps "ab cd", then the
    // space before "e" makes six and the result is "ab cd...".
    for (auto p = text.getCharPointer(); ! p.isEmpty() && kept.size() <= limit;)
    {
        const auto c = p.getAndAdvance();
        // Breaks and tabs emit nothing themselves; they only ask for one space before the next
        // kept character, so "\r\n" yields a single space.
        if (c == '\n' || c == '\r' || c == '\t')
        {
            pendingSpace = true;
            continue;
        }
        // The space is added only between kept text and a non-space. Leading breaks vanish,
        // trailing ones never emit, a break beside a space adds nothing, and runs of plain spaces
        // are left as they are.
        if (pendingSpace && ! kept.empty() && kept.back() != ' ' && c != ' ')
        {
            kept.push_back (' ');
            // The inserted space can itself be the character past the limit.
            if (kept.size() > limit)
                break;
        }
        pendingSpace = false;
        kept.push_back (c);
    }

    if (kept.size() <= limit)
        return kept.empty() ? juce::String() : juce::String (juce::CharPointer_UTF32 (kept.data()), kept.size());

    // The trailing space at the cut is trimmed before "..." is appended, so the result can be up
    // to maxLength + 3 characters long.
    return juce::String (juce::CharPointer_UTF32 (kept.data()), limit).trimEnd() + "...";
}

juce::String shortened (const juce::String& text, int maxLength)
{
    // A 301-character error with the default 300 becomes its first 300 characters, trimmed at the
    // end, plus "...". Line breaks are kept.
    return text.length() > maxLength ? text.substring (0, maxLength).trimEnd() + "..." : text;
}

bool parseWholeNumber (const juce::String& text, int& result)
{
    const auto trimmed = text.trim();
    const auto digits = trimmed.startsWithChar ('-') || trimmed.startsWithChar ('+') ? trimmed.substring (1) : trimmed;
    // Capping at 11 digits keeps getLargeIntValue well inside int64, so the range test below sees
    // the true value. "+7" passes, while "7.5", "" and "-" fail.
    if (digits.isEmpty() || digits.length() > 11 || ! digits.containsOnly ("0123456789"))
        return false;

    const auto value = trimmed.startsWithChar ('-') ? -digits.getLargeIntValue() : digits.getLargeIntValue();
    // "-2147483648" is accepted and "2147483648" is rejected.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return false;

    // result is written only on success and left untouched on any failure.
    result = (int) value;
    return true;
}
} // namespace admintext
