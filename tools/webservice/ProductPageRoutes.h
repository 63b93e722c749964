#pragma once

#include "WebServiceFixture.h"

#include <optional>

namespace webservice
{

/** The test site around the test versions of the product pages (under
    "/test-site/"), for the tests of the Hub's embedded web view: a second
    page, a redirect to it, a redirect loop, the page's audio and a frame
    page served under either loopback name. Files come from the demo data
    folder (tools/demo). Any thread. */
class ProductPageRoutes
{
public:
    /** The reply when the request is for one of these routes; nothing else. */
    static std::optional<ScriptedReply> answer (const RecordedRequest& request);
};

} // namespace webservice
