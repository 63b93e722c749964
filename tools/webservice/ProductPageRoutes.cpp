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
    return std::nullopt;
}

} // namespace webservice
