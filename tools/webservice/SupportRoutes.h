#pragma once

#include "WebServiceFixture.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace webservice
{

/** Support: POST "/api/support/report.php" takes a diagnostic report, and
    GET "/account/" and "/support/" are the website's plain account and
    support pages. Reports are kept in memory only. Any thread. */
class SupportRoutes
{
public:
    struct Report
    {
        std::string version, platform, email, report;
    };

    /** The reply when the request is for one of these routes; nothing
        otherwise. */
    std::optional<ScriptedReply> answer (const RecordedRequest& request);

    std::vector<Report> receivedReports() const;

private:
    mutable std::mutex lock;
    std::vector<Report> reports;
};

} // namespace webservice
