#include "services/JsonFiles.h"

#include "platform/FileOps.h"

#include <algorithm>
#include <cstring>
#include <string>

bool writeJsonFileAtomically (const juce::File& target, const juce::var& value, bool multiLine)
{
    const auto text = juce::JSON::toString (value, ! multiLine, 15);
    if (! multiLine)
        return platform::FileOps::replaceFileAtomically (target, text).ok;

    // Every lone "\n" becomes "\r\n" in one pass: a large file (the page
    // colours grow with the catalogue) is not copied once per line.
    const auto* utf8 = text.toRawUTF8();
    std::string crlf;
    crlf.reserve (text.getNumBytesAsUTF8() + 1024);
    for (const char* p = utf8; *p != 0; ++p)
    {
        if (*p == '\n' && (p == utf8 || p[-1] != '\r'))
            crlf += '\r';
        crlf += *p;
    }
    return platform::FileOps::replaceFileAtomically (target, crlf.data(), crlf.size()).ok;
}

juce::var readJsonFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};
    juce::var parsed;
    if (juce::JSON::parse (file.loadFileAsString(), parsed).failed())
        return {};
    return parsed;
}

bool jsonNestsDeeperThan (const juce::String& text, int limit)
{
    int depth = 0;
    char quote = 0;   // the quote of the string being read; the reader takes both kinds
    bool escaped = false;

    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const char c = *p;
        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return true;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}

namespace
{
bool isAsciiDigit (char c)  { return c >= '0' && c <= '9'; }
bool isJsonSpace (char c)   { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* skipDigits (const char* p)
{
    while (isAsciiDigit (*p))
        ++p;
    return p;
}

// The framework's reader adds up a number's integer digits in an int64 and
// its exponent digits in an int, unchecked: both overflow (undefined
// behaviour) on long enough digit runs.
bool magnitudeFitsInt64 (const char* digits, const char* end)
{
    while (digits < end && *digits == '0')
        ++digits;
    static constexpr char largest[] = "9223372036854775807";
    constexpr auto largestLength = sizeof (largest) - 1;
    const auto length = (size_t) (end - digits);
    if (length != largestLength)
        return length < largestLength;
    return std::memcmp (digits, largest, largestLength) <= 0;
}

// Exponents past this read the same (infinity or zero) and stay far from int's range.
constexpr juce::int64 largestExponent = 999999;

juce::int64 clampedExponentValue (const char* digits, const char* end)
{
    juce::int64 value = 0;
    for (; digits < end; ++digits)
        value = std::min (value * 10 + (*digits - '0'), largestExponent + 1);
    return std::min (value, largestExponent);
}

/** The number that starts at the digit p as the reader sees it: integer
    digits, then an optional '.' with digits, then an optional exponent. Sets
    end past it; returns the text to put in its place, or an empty string
    when it can stay. */
std::string saferNumber (const char* p, const char*& end)
{
    const auto* intEnd = skipDigits (p);
    const auto* fracStart = intEnd;
    const auto* fracEnd = intEnd;
    if (*intEnd == '.')
        fracEnd = skipDigits (fracStart = intEnd + 1);

    const char* expDigits = nullptr;
    const char* expEnd = nullptr;
    bool expNegative = false;
    end = fracEnd;
    if (*fracEnd == 'e' || *fracEnd == 'E')
    {
        // Without digits the 'e' is no part of the number (and the reader fails on it).
        auto* q = fracEnd + 1;
        expNegative = *q == '-';
        if (*q == '-' || *q == '+')
            ++q;
        if (isAsciiDigit (*q))
            end = expEnd = skipDigits (expDigits = q);
    }

    juce::int64 exponent = 0;
    bool exponentClamped = false;
    if (expDigits != nullptr)
    {
        const auto* significant = expDigits;
        while (significant < expEnd && *significant == '0')
            ++significant;
        exponent = clampedExponentValue (significant, expEnd);
        exponentClamped = expEnd - significant > 6;   // more digits than largestExponent
        if (expNegative)
            exponent = -exponent;
    }

    if (! magnitudeFitsInt64 (p, intEnd))
    {
        // The same number with one digit before the point: the reader sees
        // the point at once and reads the whole literal as a double.
        while (*p == '0')
            ++p;
        const auto shift = (juce::int64) (intEnd - p - 1) + exponent;
        std::string text;
        text.reserve ((size_t) (end - p) + 24);
        text += *p;
        text += '.';
        text.append (p + 1, intEnd);
        text.append (fracStart, fracEnd);
        text += 'e';
        text += std::to_string (juce::jlimit (-largestExponent, largestExponent, shift));
        return text;
    }

    if (exponentClamped)
        return std::string (p, expDigits) + std::to_string (largestExponent);

    return {};
}

/** The JSON text with every number outside strings in a form the
    framework's reader takes without overflowing (see saferNumber); the text
    itself when none needs it. False when a '-' outside strings is not
    followed by a digit: the reader would take whatever follows for one, up to
    reading past the end of the text. */
bool withSaferNumbers (const juce::String& text, juce::String& safer)
{
    const auto* begin = text.toRawUTF8();
    const auto* copiedUpTo = begin;
    std::string rewritten;
    char quote = 0;

    for (auto* p = begin; *p != 0;)
    {
        const char c = *p;
        if (quote != 0)
        {
            if (c == '\\' && p[1] != 0)
                p += 2;
            else
            {
                if (c == quote)
                    quote = 0;
                ++p;
            }
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
            ++p;
        }
        else if (c == '-')
        {
            ++p;
            while (isJsonSpace (*p))   // the reader skips these after a minus
                ++p;
            if (! isAsciiDigit (*p))
                return false;
        }
        else if (isAsciiDigit (c))
        {
            const char* end = nullptr;
            const auto replacement = saferNumber (p, end);
            if (! replacement.empty())
            {
                rewritten.append (copiedUpTo, p);
                rewritten += replacement;
                copiedUpTo = end;
            }
            p = end;
        }
        else
            ++p;
    }

    if (copiedUpTo == begin)
    {
        safer = text;
        return true;
    }
    rewritten.append (copiedUpTo);
    safer = juce::String::fromUTF8 (rewritten.data(), (int) rewritten.size());
    return true;
}
} // namespace

bool parseJsonReply (const juce::String& text, juce::var& result)
{
    result = juce::var();
    // The framework's reader takes empty text as a valid, void document.
    if (text.trim().isEmpty() || jsonNestsDeeperThan (text, maxJsonNesting))
        return false;
    juce::String safer;
    if (! withSaferNumbers (text, safer) || juce::JSON::parse (safer, result).failed())
    {
        result = juce::var();
        return false;
    }
    return true;
}
