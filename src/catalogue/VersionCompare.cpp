/*
 * Reads dotted version texts as lists of integers and orders them. readPart reads one piece,
 * splitParts cuts the text at each '.' and reads every piece, and compareParts walks two lists,
 * reading a missing part as 0. compareDottedVersions takes the texts exactly as given, while
 * parseVersion and isNewerVersion strip leading "v"/"V" and drop an empty final piece.
 */
#include "catalogue/VersionCompare.h"

#include <limits>

namespace versioncompare_detail
{
/** Leading white space, optional sign, decimal digits; clamped to 32 bits. */
int readPart (juce::String::CharPointerType p, juce::String::CharPointerType end)
{
    while (p != end && juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;
    if (p != end && (*p == '-' || *p == '+'))
    {
        negative = *p == '-';
        ++p;
    }

    juce::int64 value = 0;
    // Digits end at the first non-digit, so "0b" reads 0 and "b" alone reads 0.
    for (; p != end && juce::CharacterFunctions::isDigit (*p); ++p)
    {
        value = value * 10 + (*p - '0');
        // Capping at max+1 rather than max keeps the int64 from overflowing on long digit runs and
        // lets "-2147483648" negate to exactly int min; a positive max+1 is pulled back to max by
        // the jlimit below.
        if (value > (juce::int64) std::numeric_limits<int>::max() + 1)
            value = (juce::int64) std::numeric_limits<int>::max() + 1;
    }

    if (negative)
        value = -value;
    return (int) juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value);
}

/** Every "."-separated part, empty ones included; an empty text has none. */
std::vector<int> splitParts (const juce::String& text, bool dropTrailingEmpty)
{
    std::vector<int> parts;
    if (text.isEmpty())
        return parts;

    auto start = text.getCharPointer();
    for (auto p = start;; ++p)
    {
        if (p.isEmpty() || *p == '.')
        {
            const bool last = p.isEmpty();
            // Only an empty final piece is dropped: with the flag, "1.2." gives {1,2}, without it
            // {1,2,0}; an inner empty piece always counts, so "1..2" gives {1,0,2}.
            if (! (last && dropTrailingEmpty && p == start))
                parts.push_back (readPart (start, p));
            if (last)
                break;
            start = p + 1;
        }
    }
    return parts;
}

int compareParts (const std::vector<int>& a, const std::vector<int>& b)
{
    // Example: {1,10} against {1,2} differ at index 1, and 10 > 2 gives 1; {0,1} against {0,1,0}
    // pads the shorter list with 0 and gives 0.
    const auto n = std::max (a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
    {
        const auto x = i < a.size() ? a[i] : 0;
        const auto y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}
} // namespace versioncompare_detail

int compareDottedVersions (const juce::String& a, const juce::String& b)
{
    using namespace versioncompare_detail;
    return compareParts (splitParts (a, false), splitParts (b, false));
}

std::vector<int> parseVersion (const juce::String& text)
{
    return versioncompare_detail::splitParts (text.trimCharactersAtStart ("vV"), true);
}

bool isNewerVersion (const juce::String& a, const juce::String& b)
{
    return versioncompare_detail::compareParts (parseVersion (a), parseVersion (b)) > 0;
}
