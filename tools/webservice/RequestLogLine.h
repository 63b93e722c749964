#pragma once

#include "WebServiceFixture.h"

#include <string>

namespace webservice
{

/** One line for the request log: method, path, query and status. Values of
    query keys that may carry secrets are masked; bodies and headers (with
    their passwords and bearer tokens) are never part of it. */
std::string requestLogLine (const RecordedRequest& request, int status);

} // namespace webservice
