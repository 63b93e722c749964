#pragma once

#include "WebServiceFixture.h"

#include <httplib.h>

#include <string>

namespace webservice
{

/** The record of one request as the fixture keeps it: method, path, raw
    query, decoded query parameters, lower-case header names and body. */
RecordedRequest recordRequest (const httplib::Request& req);

/** A header name as the record keeps it (HTTP header names ignore case). */
std::string lowerCaseHeaderName (std::string name);

} // namespace webservice
