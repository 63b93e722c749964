#pragma once

#include "WebServiceFixture.h"

#include <optional>

namespace webservice
{

/** The Hub's own update archives: GET "/files/QuorvelleHub-<...>.zip",
    streamed from the archives that the build makes from the built Hub and
    its signatures (tools/signing). The version document's download address
    names one of them per version mode. Any thread. */
class UpdateRoutes
{
public:
    /** The reply when the request is for an update archive; nothing when the
        request is not for this route. */
    static std::optional<ScriptedReply> answer (const RecordedRequest& request);

    /** Where the build writes the update archives. */
    static std::string archiveFolder();
};

} // namespace webservice
