#pragma once

#include "DemoState.h"
#include "WebServiceFixture.h"

#include <string>

namespace webservice
{

/** The maker's website made from the catalogue (product pages, store pages,
    the store's front page) and the test site's versions of the product
    pages. Any server thread; takes the state's lock itself. */
class WebsiteRoutes
{
public:
    using Json = nlohmann::ordered_json;

    explicit WebsiteRoutes (DemoState& sharedState);

    /** The maker's page of a product, made from its catalogue entry now. */
    ScriptedReply productPage (const std::string& slug, const std::string& origin);

    ScriptedReply storePage (const std::string& slug, const std::string& origin);

    ScriptedReply storeFront (const std::string& origin);

    /** The test site's version of a product page (odd layouts, hostile
        links and scripts), for the tests of the Hub's web view. */
    ScriptedReply page (const std::string& slug);

private:
    /** The catalogue entry whose address field (webUrl, storeUrl) is
        ".../<prefix><slug>/"; an active one before one that is not. Lock held. */
    const Json* productWithSlug (const char* field, const std::string& prefix, const std::string& slug);

    static ScriptedReply htmlReply (const std::string& html);

    DemoState& state;
};

} // namespace webservice
