#include "ProductPageRoutes.h"

#include <fstream>
#include <sstream>

namespace webservice
{
namespace
{
std::optional<ScriptedReply> fileReply (const std::string& relativePath, const std::string& contentType)
{
    const std::string path = std::string (WEBSERVICE_DEMO_DIR) + "/" + relativePath;
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return ScriptedReply::text (404, "Not found");

    ScriptedReply reply;
    reply.status = 200;
    reply.headers.emplace ("Content-Type", contentType);
    reply.bodyFile = path;
    return reply;
}

ScriptedReply redirect (const std::string& location)
{
    ScriptedReply reply;
    reply.redirectTo = location;
    return reply;
}

/** Hostile pages for the tests of the embedded web view, on paths of their
    own: downloads without a click, many windows from one click, other
    schemes, a redirect to the other loopback name, a script that never
    returns, dialogs and printing, a page that allocates without end, one
    that holds memory and keeps busy, a busy worker, a long task or a
    synchronous request (to a reply a test holds back), one of links, a
    button and a field for the keyboard, one whose first and last controls
    live in shadow roots, one sent with Cross-Origin-Opener-Policy, one
    asking for another scheme on every task, one keeping Blobs, one filling
    its stored data, and one that works a given amount. */
std::optional<ScriptedReply> testPage (const RecordedRequest& request)
{
    const auto name = request.path.substr (std::string ("/test-pages/").size());
    if (name == "downloads.html" || name == "windows.html" || name == "schemes.html" || name == "busy.html"
        || name == "dialogs.html" || name == "memory.html" || name == "worker.html" || name == "hold.html"
        || name == "slow.html" || name == "tall.html" || name == "keyboard.html" || name == "tab-order.html"
        || name == "refusals.html" || name == "blobs.html" || name == "storage.html" || name == "work.html")
        return fileReply ("test-pages/" + name, "text/html; charset=utf-8");
    if (name == "isolated.html")
    {
        // A common security header: engines put such a page in a process of its own.
        auto reply = fileReply ("test-pages/" + name, "text/html; charset=utf-8");
        reply->headers.emplace ("Cross-Origin-Opener-Policy", "same-origin");
        return reply;
    }
    if (name == "opened")
        return fileReply ("test-pages/plain.html", "text/html; charset=utf-8");
    if (name == "attachment")
    {
        // Showable text, but meant to be saved under the name asked for.
        auto reply = ScriptedReply::text (200, "#!/bin/sh\necho hostile\n", "text/plain");
        const auto asked = request.params.find ("name");
        const std::string file = asked != request.params.end() ? asked->second : "attachment.txt";
        reply.headers.emplace ("Content-Disposition", "attachment; filename=\"" + file + "\"");
        return reply;
    }
    if (name == "slow-reply")
        return ScriptedReply::text (200, "slow", "text/plain");
    if (name == "script.txt")
        return ScriptedReply::text (200, "#!/bin/sh\necho hostile\n", "text/plain");
    if (name == "redirect-attachment")
        return redirect ("/test-pages/attachment?name=redirected.sh");
    if (name == "to-other-origin")
    {
        // The same port under the other loopback name: another origin.
        const auto host = request.header ("host");
        const auto colon = host.rfind (':');
        const auto port = colon != std::string::npos ? host.substr (colon) : std::string();
        return redirect ("http://localhost" + port + "/test-site/products/tallowmere/");
    }
    return ScriptedReply::text (404, "Not found");
}
} // namespace

std::optional<ScriptedReply> ProductPageRoutes::answer (const RecordedRequest& request)
{
    if (request.method != "GET" && request.method != "HEAD")
        return std::nullopt;

    const auto& path = request.path;
    if (path == "/test-site/products/tallowmere/features/" || path == "/test-site/products/tallowmere/features")
        return fileReply ("pages/tallowmere-features.html", "text/html; charset=utf-8");
    if (path == "/test-site/products/tallowmere/moved/")
        return redirect ("/test-site/products/tallowmere/features/");
    if (path == "/test-site/products/redirect-loop/")
        return redirect ("/test-site/products/redirect-loop/");
    if (path == "/test-site/frames/bridge.html")
        return fileReply ("pages/bridge-frame.html", "text/html; charset=utf-8");
    if (path == "/media/tone.wav")
        return fileReply ("media/tone.wav", "audio/wav");
    if (path.rfind ("/test-pages/", 0) == 0)
        return testPage (request);
    return std::nullopt;
}

} // namespace webservice
