#pragma once

#include "WebServiceFixture.h"

#include <httplib.h>

#include <chrono>
#include <functional>

namespace webservice
{

/** Puts a scripted reply into the server's response: status, headers,
    redirect, and the body from memory or streamed from its file, with the
    Content-Length correct, absent (chunked) or wrong, cut after N bytes or
    trickled. pause waits between trickled pieces and is false once the
    server stops; waitForRelease waits where a held reply stops within its
    body (holdAfter), false once the server stops. The response keeps a copy
    for sending the body later. */
void writeReply (const ScriptedReply& reply, httplib::Response& res,
                 const std::function<bool (std::chrono::milliseconds)>& pause,
                 const std::function<bool()>& waitForRelease = {});

} // namespace webservice
