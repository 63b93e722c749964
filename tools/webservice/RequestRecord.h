#pragma once

#include "WebServiceFixture.h"

#include <httplib.h>

namespace webservice
{

/** The record of one request as the fixture keeps it: method, path, raw
    query, decoded query parameters, lower-case header names and body. */
RecordedRequest recordRequest (const httplib::Request& req);

} // namespace webservice
