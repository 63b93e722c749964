#include "services/PageFetch.h"

#include "services/HttpClient.h"
#include "services/JsonFiles.h"

PageFetchReply runPageFetch (const PageFetchJob& job)
{
    HttpRequest request;
    request.url = job.url;
    request.headers = job.headers;
    request.connectTimeoutMs = job.connectTimeoutMs;
    request.carriesCredentials = job.headers.isNotEmpty();

    auto response = HttpClient::perform (request);

    PageFetchReply reply;
    reply.page = job.page;
    reply.replyArrived = response.connected;
    reply.status = response.status;
    reply.tokenCarried = job.tokenCarried;
    reply.sequence = job.sequence;

    if (response.connected)
        parseJsonReply (response.bodyAsText(), reply.value);

    return reply;
}
