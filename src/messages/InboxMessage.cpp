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

/** Splits at every "-", keeping empty pieces between dashes in a row. */
juce::StringArray splitAtDashes (const juce::String& text)
{
    juce::StringArray pieces;
    int start = 0;
    for (;;)
    {
        const auto dash = text.indexOfChar (start, '-');
        if (dash < 0)
        {
            pieces.add (text.substring (start));
            return pieces;
        }
        pieces.add (text.substring (start, dash));
        start = dash + 1;
    }
}
} // namespace inboxmessage_detail

juce::String formatMessageDate (const InboxMessage& message)
{
    using namespace inboxmessage_detail;
    static const char* const monthNames[] = { "January", "February", "March", "April", "May", "June", "July",
                                              "August", "September", "October", "November", "December" };

    const auto& createdAt = message.createdAt;
    const auto space = createdAt.indexOfChar (' ');
    const auto datePart = space >= 0 ? createdAt.substring (0, space) : createdAt;

    const auto pieces = splitAtDashes (datePart);
    if (pieces.size() != 3)
        return createdAt;

    const auto month = readLeadingInteger (pieces[1]);
    if (month < 1 || month > 12)
        return createdAt;

    return juce::String (readLeadingInteger (pieces[2])) + " " + monthNames[month - 1] + " " + pieces[0];
}
