/*
 * Builds the demo website's HTML replies from the shared DemoState. Product and store pages are
 * found by matching the slug in a catalogue entry's address field, the front page lists active
 * products, and test-site pages come from files in the data folder's pages directory. The
 * catalogue routes hold the state's lock while finding and rendering, and an unknown slug gives a
 * 404 reply.
 */
#include "WebsiteRoutes.h"
#include "DemoHelpers.h"
#include "DemoWebsite.h"

namespace webservice
{

using Json = nlohmann::ordered_json;

WebsiteRoutes::WebsiteRoutes (DemoState& sharedState)
    : state (sharedState)
{
}

const Json* WebsiteRoutes::productWithSlug (const char* field, const std::string& prefix, const std::string& slug)
{
    const Json* found = nullptr;
    for (auto& product : state.catalogue)
    {
        // Entries without the field, or with a non-string value, cannot match.
        auto address = product.find (field);
        if (address == product.end() || ! address->is_string()
            || DemoWebsite::slugOf (address->get<std::string>(), prefix) != slug)
            continue;
        // An active match returns at once, while the first inactive match is kept as a fallback;
        // inactive A then active B with the same slug gives B.
        if (product.value ("active", true))
            return &product;
        if (found == nullptr)
            found = &product;
    }
    return found;
}

ScriptedReply WebsiteRoutes::htmlReply (const std::string& html)
{
    return ScriptedReply::text (200, html, "text/html; charset=utf-8");
}

ScriptedReply WebsiteRoutes::productPage (const std::string& slug, const std::string& origin)
{
    // The lock stays held through rendering because the pointer returned refers into
    // state.catalogue.
    std::lock_guard<std::mutex> guard (state.lock);
    auto* product = productWithSlug ("webUrl", "/products/", slug);
    if (product == nullptr)
        return demo_detail::error (404, "Not found");
    return htmlReply (DemoWebsite::productPage (demo_detail::withOrigin (*product, origin)));
}

ScriptedReply WebsiteRoutes::storePage (const std::string& slug, const std::string& origin)
{
    std::lock_guard<std::mutex> guard (state.lock);
    auto* product = productWithSlug ("storeUrl", "/store/", slug);
    if (product == nullptr)
        return demo_detail::error (404, "Not found");
    return htmlReply (DemoWebsite::storePage (demo_detail::withOrigin (*product, origin)));
}

ScriptedReply WebsiteRoutes::storeFront (const std::string& origin)
{
    std::lock_guard<std::mutex> guard (state.lock);
    Json listed = Json::array();
    // An entry without an "active" key counts as active.
    for (auto& product : state.catalogue)
        if (product.value ("active", true))
            listed.push_back (demo_detail::withOrigin (product, origin));
    return htmlReply (DemoWebsite::storeFront (listed));
}

ScriptedReply WebsiteRoutes::page (const std::string& slug)
{
    auto found = state.pageOfSlug.find (slug);
    // The name the slug maps to must pass isSafeName before it is joined onto the folder path.
    if (found == state.pageOfSlug.end() || ! demo_detail::isSafeName (found->second))
        return demo_detail::error (404, "Not found");

    auto path = state.folder + "/pages/" + found->second;
    if (! demo_detail::isFile (path))
        return demo_detail::error (404, "Not found");

    return demo_detail::fileReply (path, "text/html; charset=utf-8");
}

} // namespace webservice
