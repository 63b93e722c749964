#pragma once

#include "services/DetachedWorkers.h"
#include "services/HttpClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** What a page hands to the detached worker of one of its web requests
    (the catalogue requests of the store and library pages, the compose
    sheet's count and send). The worker owns it; the page pointer is carried
    back to the message thread and only tested there. */
struct PageFetchJob
{
    juce::Component::SafePointer<juce::Component> page;
    /** Address, verb, header text, body and time-out, as the page builds them. */
    HttpRequest request;
    /** The bearer token the request carries (empty: none), so that a 401
        can be handed to the AuthManager's rule for the token actually sent. */
    juce::String tokenCarried;
};

/** What the worker posts back. */
struct PageFetchReply
{
    juce::Component::SafePointer<juce::Component> page;
    /** The parsed JSON value; void when no reply was read or it is not JSON. */
    juce::var value;
    /** True when the server answered at all (any status). */
    bool replyArrived = false;
    /** The HTTP status; 0 when no connection was made. */
    int status = 0;
    juce::String tokenCarried;
};

/** Page requests: one detached worker per request. */
class PageFetch
{
public:
    using ReplyHandler = std::function<void (const PageFetchReply&)>;

    /** Runs the job's request on a detached worker and calls onReply on the
        message thread with the result, exactly once and never inline. A
        worker that cannot start counts as no connection (replyArrived
        false, status 0). onReply runs even when the page is gone: the
        handler tests reply.page itself. Message thread. */
    static void start (PageFetchJob job, ReplyHandler onReply);

    /** The worker's body: performs the request and parses the reply whole.
        Any thread; touches nothing but the job. */
    static PageFetchReply perform (const PageFetchJob& job);

    /** Replaces how the workers start (empty: real threads). Tests only. */
    static void setWorkerLauncherForTesting (DetachedWorkers::Launcher launcher);
};
