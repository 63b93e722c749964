/*
 * Parses the number at the start of a text. The sign, digits, point and exponent are copied into a
 * small buffer, with the exponent clamped while it is read, and std::from_chars converts that
 * buffer. The sign is applied last.
 */
#include "catalogue/LeadingNumber.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

double readLeadingDouble (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };

    // The number's own characters, its exponent clamped far beyond any double's range.
    std::string number;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    bool anyDigit = false;
    for (; isDigit (*p); ++p, anyDigit = true)
        number += (char) *p;
    if (*p == '.')
    {
        number += '.';
        for (++p; isDigit (*p); ++p, anyDigit = true)
            number += (char) *p;
    }
    // A lone sign or point, such as "-" or ".", has no digit and reads as 0.
    if (! anyDigit)
        return 0.0;

    bool negativeExponent = false;
    if (*p == 'e' || *p == 'E')
    {
        auto q = p + 1;
        negativeExponent = *q == '-';
        if (*q == '-' || *q == '+')
            ++q;
        if (isDigit (*q))
        {
            long long exponent = 0;
            for (; isDigit (*q); ++q)
                exponent = std::min (exponent * 10 + (long long) (*q - '0'), 100000LL);
            number += negativeExponent ? "e-" : "e";
            number += std::to_string (exponent);
        }
        else
        {
            // An "e" with no digits after it is not part of the number, so "2e5x" reads as 200000
            // but "2e" reads as 2. The sign flag is reset so that an overflow below is not taken
            // for a tiny value.
            negativeExponent = false;
        }
    }

    double value = 0.0;
    const auto [end, error] = std::from_chars (number.data(), number.data() + number.size(), value);
    // The exponent's sign decides an overflow: "1e100000" becomes infinity and "1e-100000" becomes
    // 0. A long mantissa with no exponent that overflows also becomes infinity.
    if (error == std::errc::result_out_of_range)
        value = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
    else if (error != std::errc())
        value = 0.0;
    // Negating here also turns "-1e100000" into negative infinity.
    return negative ? -value : value;
}
