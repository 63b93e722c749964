/*
 * Runs a page's web request on a detached worker and posts the reply to the message thread.
 * perform copies the page pointer and token into the reply, runs the request, and parses the body
 * only when it arrived whole. start passes the job and handler to a worker through one shared
 * pair. A worker that does not start gets an empty reply posted instead.
 */
#include "services/PageFetch.h"

#include "services/JsonFiles.h"

#include <juce_events/juce_events.h>

namespace pagefetch_detail
{
DetachedWorkers& workers()
{
    // A function-local static, built on first use and shared by start and the test launcher.
    static DetachedWorkers starter;
    return starter;
}
} // namespace pagefetch_detail

PageFetchReply PageFetch::perform (const PageFetchJob& job)
{
    PageFetchReply reply;
    reply.page = job.page;
    reply.tokenCarried = job.tokenCarried;

    auto response = HttpClient::perform (job.request);
    reply.status = response.status;
    // A connection that reports status 0 still counts as no reply.
    reply.replyArrived = response.connected && response.status > 0;

    // Only a whole reply is read; a cut one is as good as none.
    if (reply.replyArrived && response.complete)
    {
        juce::var parsed;
        if (parseJsonReply (response.body, parsed))
            reply.value = parsed;
    }
    return reply;
}

void PageFetch::start (PageFetchJob job, ReplyHandler onReply)
{
    auto shared = std::make_shared<std::pair<PageFetchJob, ReplyHandler>> (std::move (job), std::move (onReply));

    const bool started = pagefetch_detail::workers().start ([shared]
    {
        auto reply = perform (shared->first);
        auto handler = shared->second;
        juce::MessageManager::callAsync ([handler, reply] { handler (reply); });
    });

    if (! started)
    {
        PageFetchReply none;
        none.page = shared->first.page;
        none.tokenCarried = shared->first.tokenCarried;
        auto handler = shared->second;
        juce::MessageManager::callAsync ([handler, none] { handler (none); });
    }
}

void PageFetch::setWorkerLauncherForTesting (DetachedWorkers::Launcher launcher)
{
    pagefetch_detail::workers().setLauncherForTesting (std::move (launcher));
}
