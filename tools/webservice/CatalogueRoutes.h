#pragma once

#include "DemoState.h"
#include "WebServiceFixture.h"

#include <string>

namespace webservice
{

/** The catalogue as the Hub fetches it, the downloads of owned products,
    the other fixture archives under "/files/" and the product images. Any
    server thread; takes the state's lock itself. */
class CatalogueRoutes
{
public:
    using Json = nlohmann::ordered_json;

    explicit CatalogueRoutes (DemoState& sharedState);

    /** GET "/api/products": the active products ("all=1": every one), each
        marked whether the signed-in account owns it. */
    ScriptedReply products (const RecordedRequest& request, const std::string& origin);

    /** GET "/api/downloads/<id>": the product's archive for its owner. */
    ScriptedReply download (const RecordedRequest& request, const std::string& id);

    /** GET "/files/<name>". */
    ScriptedReply file (const std::string& name);

    /** GET "/images/<name>.png" from the data set's images folder. */
    ScriptedReply image (const std::string& name);

private:
    static bool hasPlatform (const Json& product, const std::string& platform);
    static ScriptedReply archiveReply (const std::string& layout, const std::string& fileName);

    DemoState& state;
};

} // namespace webservice
