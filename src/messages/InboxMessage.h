#pragma once

#include <juce_core/juce_core.h>

/** One message of the user's inbox, as the web service sent it, plus whether
    it counts as new in this run of the Hub. Held by value. */
struct InboxMessage
{
    juce::int32 id = 0;
    juce::String title;
    /** Markup in the subset the message cards lay out, links included. */
    juce::String body;
    juce::String productId;
    /** The creation date as the service writes it ("2024-03-05 14:30:00"). */
    juce::String createdAt;
    bool read = false;
    /** Unread the first time its id was seen since the inbox was created (or
        since the last sign-out); kept by id across refreshes, never cleared by
        marking as read. */
    bool highlight = false;
};

/** The message's date for display: "2024-03-05 14:30:00" gives
    "5 March 2024". A date part that is not year-month-day with a month of 1
    to 12, or that is longer than 64 characters, is shown as the service
    wrote it. Reads at most 65 characters of the text. Any thread. */
juce::String formatMessageDate (const InboxMessage& message);
