#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** What a page hands to the worker thread of one of its JSON requests. The
    worker owns it; the safe pointer is carried back, never used there. */
struct PageFetchJob
{
    juce::Component::SafePointer<juce::Component> page;
    juce::String url;
    /** Extra header lines (e.g. the bearer header), empty for none. */
    juce::String headers;
    /** The token the headers carry (empty when none): a 401 is handed on
        with it, and a reply is matched to the sign-in it was made under. */
    juce::String tokenCarried;
    /** The page's own number for the request; later requests get higher ones. */
    juce::uint64 sequence = 0;
    int connectTimeoutMs = 10000;
};

/** What the worker posts back to the message thread. */
struct PageFetchReply
{
    juce::Component::SafePointer<juce::Component> page;
    /** The parsed reply; void when nothing was read or the text is no JSON. */
    juce::var value;
    /** Whether a connection was made and a reply came. */
    bool replyArrived = false;
    /** The HTTP status; 0 without a connection. */
    int status = 0;
    juce::String tokenCarried;
    juce::uint64 sequence = 0;
};

/** Runs the job's GET on the calling (worker) thread. Requests that carry a
    token follow no redirect off their origin. */
PageFetchReply runPageFetch (const PageFetchJob& job);
