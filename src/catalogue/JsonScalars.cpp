#include "catalogue/JsonScalars.h"

#include "platform/JsonReader.h"

#include <cmath>
#include <limits>

juce::var readJsonScalar (const juce::var& json, const char* key)
{
    if (! json.isObject())
        return {};

    const auto value = json.getProperty (key, juce::var());
    if (value.isObject() || value.isArray() || value.isBinaryData() || value.isMethod() || value.isUndefined())
        return {};
    return value;
}

juce::int64 readJsonInteger (const juce::var& json, const char* key, juce::int64 low, juce::int64 high)
{
    const auto value = readJsonScalar (json, key);
    if (value.isVoid())
        return 0;

    // A reply's number with a fraction counts by its whole part; the range
    // is checked where every JSON number becomes an integer.
    if (value.isDouble())
        return platform::JsonReader::integerIn (std::trunc ((double) value), low, high).value_or (0);
    if (value.isInt() || value.isInt64())
        return platform::JsonReader::integerIn (value, low, high).value_or (0);

    if (value.isString())
    {
        // Numeric text read as the framework reads it (white space, a minus
        // sign, the digits up to the first other character), but a number
        // beyond 64 bits counts as missing instead of being clamped.
        const auto text = value.toString();
        auto p = text.getCharPointer().findEndOfWhitespace();
        const bool negative = *p == '-';
        if (negative)
            ++p;

        juce::uint64 magnitude = 0;
        const juce::uint64 limit = negative ? (juce::uint64) std::numeric_limits<juce::int64>::max() + 1u
                                            : (juce::uint64) std::numeric_limits<juce::int64>::max();
        for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
        {
            const auto digit = (juce::uint64) (c - '0');
            if (magnitude > (limit - digit) / 10)
                return 0;
            magnitude = magnitude * 10 + digit;
        }

        const auto n = negative ? (magnitude == limit ? std::numeric_limits<juce::int64>::min() : -(juce::int64) magnitude)
                                : (juce::int64) magnitude;
        return n >= low && n <= high ? n : 0;
    }

    // true and false, as the framework converts them.
    const auto n = value.isBool() && (bool) value ? 1 : 0;
    return n >= low && n <= high ? n : 0;
}

int readJsonInt (const juce::var& json, const char* key)
{
    return (int) readJsonInteger (json, key, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}
