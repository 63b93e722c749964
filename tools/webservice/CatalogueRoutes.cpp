/*
 * Serves the catalogue, product downloads, fixture archives and product images from the shared
 * DemoState. The catalogue and ownership are read under the state's lock; a download copies the
 * product out under the lock and checks the platform and archive after releasing it. Archives are
 * looked up by layout name and sent as files with an attachment name, images straight from the
 * data set's images folder.
 */
#include "CatalogueRoutes.h"
#include "DemoHelpers.h"

namespace webservice
{

using Json = nlohmann::ordered_json;

CatalogueRoutes::CatalogueRoutes (DemoState& sharedState)
    : state (sharedState)
{
}

ScriptedReply CatalogueRoutes::products (const RecordedRequest& request, const std::string& origin)
{
    // Only "all=1" lists inactive products; any other value of "all" behaves as if it were absent.
    auto all = request.params.count ("all") > 0 && request.params.find ("all")->second == "1";

    std::lock_guard<std::mutex> guard (state.lock);
    auto* account = state.accountOf (request);

    Json listed = Json::array();
    // Each product is copied, so "isOwned" and the origin replacement never reach the catalogue
    // itself.
    for (auto product : state.catalogue)
    {
        if (! all && ! product.value ("active", true))
            continue;

        product["isOwned"] = account != nullptr && state.owns (*account, product.value ("id", ""));
        listed.push_back (demo_detail::withOrigin (product, origin));
    }

    return demo_detail::jsonReply (200, Json { { "products", listed } });
}

bool CatalogueRoutes::hasPlatform (const Json& product, const std::string& platform)
{
    // A product without "platforms" has none, so asking it for any platform gives false; names
    // compare without regard to case.
    for (auto& p : product.value ("platforms", Json::array()))
        if (p.is_string() && demo_detail::toLower (p.get<std::string>()) == demo_detail::toLower (platform))
            return true;
    return false;
}

ScriptedReply CatalogueRoutes::download (const RecordedRequest& request, const std::string& id)
{
    using namespace demo_detail;

    Json product;
    {
        std::lock_guard<std::mutex> guard (state.lock);
        auto* account = state.accountOf (request);
        // Checks run in this order: sign-in (401), product (404), then ownership (403).
        if (account == nullptr)
            return error (401, "Unauthorized");

        auto* found = state.productOf (id);
        if (found == nullptr)
            return error (404, "Product not found");
        if (! state.owns (*account, id))
            return error (403, "You do not own this product");

        product = *found;
    }

    auto platform = request.params.find ("platform");
    // With no "platform" parameter the platform check is skipped.
    if (platform != request.params.end() && ! hasPlatform (product, platform->second))
        return error (404, "No download for this platform");

    auto archive = state.archiveOfProduct.find (id);
    if (archive == state.archiveOfProduct.end())
        return error (404, "No download for this product");

    return archiveReply (archive->second, id + ".zip");
}

ScriptedReply CatalogueRoutes::archiveReply (const std::string& layout, const std::string& fileName)
{
    // An empty path means the layout's archive could not be obtained, which becomes 500.
    auto path = fixtureArchive (layout);
    if (path.empty())
        return demo_detail::error (500, "Archive unavailable");

    auto reply = demo_detail::fileReply (path, "application/zip");
    reply.headers.emplace ("Content-Disposition", "attachment; filename=\"" + fileName + "\"");
    return reply;
}

ScriptedReply CatalogueRoutes::file (const std::string& name)
{
    auto archive = state.archiveOfFile.find (name);
    // Only names listed in archiveOfFile are served; the name itself becomes the download's file
    // name.
    if (archive == state.archiveOfFile.end())
        return demo_detail::error (404, "Not found");

    return archiveReply (archive->second, name);
}

ScriptedReply CatalogueRoutes::image (const std::string& name)
{
    auto path = state.folder + "/images/" + name;
    // The length test requires something before ".png", as in "a.png"; isSafeName rejects
    // separators, so no other folder is reached, and the file is not touched unless the name
    // passes.
    if (! demo_detail::isSafeName (name) || name.size() < 5 || name.substr (name.size() - 4) != ".png"
        || ! demo_detail::isFile (path))
        return demo_detail::error (404, "Not found");

    return demo_detail::fileReply (path, "image/png");
}

} // namespace webservice
