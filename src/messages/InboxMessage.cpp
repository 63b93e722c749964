#include "messages/InboxMessage.h"

#include <limits>

namespace inboxmessage_detail
{
/** Leading white space, an optional sign, then digits up to the first
    non-digit; no digits read as 0. */
juce::int64 readLeadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    juce::int64 value = 0;
    for (; juce::CharacterFunctions::isDigit (*p); ++p)
        if (value < (std::numeric_limits<juce::int64>::max() - 9) / 10)
            value = value * 10 + (*p - '0');

    return negative ? -value : value;
}

/** The longest date part (the text before the first space) read as a date,
    in characters: "2024-03-05T14:30:00.000000+05:00" has 32. */
constexpr int maxDatePartLength = 64;
} // namespace inboxmessage_detail

juce::String formatMessageDate (const InboxMessage& message)
{
    using namespace inboxmessage_detail;
    static const char* const monthNames[] = { "January", "February", "March", "April", "May", "June", "July",
                                              "August", "September", "October", "November", "December" };

    // One walk over at most maxDatePartLength + 1 characters: the date part
    // ends at the first space, and its pieces at the dashes. A longer date
    // part, or a fourth piece, is no date, and the rest is not read.
    const auto& createdAt = message.createdAt;
    using Pointer = juce::String::CharPointerType;
    Pointer dashes[2] { createdAt.getCharPointer(), createdAt.getCharPointer() };
    int numDashes = 0, length = 0;

    auto p = createdAt.getCharPointer();
    for (; ! p.isEmpty() && *p != ' '; ++p)
    {
        if (++length > maxDatePartLength)
            return createdAt;

        if (*p == '-')
        {
            if (numDashes == 2)
                return createdAt;
            dashes[numDashes++] = p;
        }
    }

    if (numDashes != 2)
        return createdAt;

    const juce::String year (createdAt.getCharPointer(), dashes[0]);
    const auto month = readLeadingInteger (juce::String (dashes[0] + 1, dashes[1]));
    if (month < 1 || month > 12)
        return createdAt;

    const auto day = readLeadingInteger (juce::String (dashes[1] + 1, p));
    return juce::String (day) + " " + monthNames[month - 1] + " " + year;
}
