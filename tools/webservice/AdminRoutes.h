#pragma once

#include "DemoState.h"
#include "WebServiceFixture.h"

#include <string>

namespace webservice
{

/** Administration: the catalogue editor and the user list (sent messages
    are with the other messages). Administrators only. Any server thread;
    takes the state's lock itself. */
class AdminRoutes
{
public:
    using Json = nlohmann::ordered_json;

    explicit AdminRoutes (DemoState& sharedState);

    /** GET "/api/admin/products.php": every product in the editor's fields. */
    ScriptedReply adminProducts (const RecordedRequest& request, const std::string& origin);

    /** PUT "/api/admin/products.php": changes the given fields of one product. */
    ScriptedReply saveProduct (const RecordedRequest& request, const std::string& origin);

    /** GET "/api/admin/users.php". */
    ScriptedReply users (const RecordedRequest& request);

private:
    static Json adminEntry (const Json& product);

    DemoState& state;
};

} // namespace webservice
