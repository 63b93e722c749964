/*
 * Serves a fixed list of update archive names under "/files/" from the build's archive folder,
 * each streamed from its file as a zip.
 */
#include "UpdateRoutes.h"

#include <sys/stat.h>

namespace webservice
{

namespace updateroutes_detail
{
    const char* const names[] = {
        "QuorvelleHub-0.2.0.zip",
        "QuorvelleHub-0.1.196.zip",
        "QuorvelleHub-0.2.0-unsigned.zip",
        "QuorvelleHub-0.2.0-badsig.zip"
    };

    // True only for an existing regular file; a directory with that name counts as missing.
    bool isFile (const std::string& path)
    {
        struct stat info {};
        return ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode);
    }

    ScriptedReply notFound()
    {
        return ScriptedReply::json (404, "{\"error\":\"Update archive not built\"}");
    }
}

// The folder is fixed when this code is compiled.
std::string UpdateRoutes::archiveFolder()
{
    return WEBSERVICE_UPDATE_ARCHIVE_DIR;
}

std::optional<ScriptedReply> UpdateRoutes::answer (const RecordedRequest& request)
{
    using namespace updateroutes_detail;

    static const std::string prefix = "/files/";
    if ((request.method != "GET" && request.method != "HEAD")
        || request.path.compare (0, prefix.size(), prefix) != 0)
        return std::nullopt;

    const auto name = request.path.substr (prefix.size());
    // Only exact names match: "/files/other.zip" or "/files/sub/QuorvelleHub-0.2.0.zip" yields
    // nothing, while a listed name whose file is absent gets the 404 JSON.
    for (const auto* known : names)
    {
        if (name != known)
            continue;

        // Only the fixed names above ever reach the file system.
        const auto path = archiveFolder() + "/" + known;
        if (! isFile (path))
            return notFound();

        ScriptedReply reply;
        reply.bodyFile = path;
        reply.headers.emplace ("Content-Type", "application/zip");
        return reply;
    }
    return std::nullopt;
}

} // namespace webservice
