/*
 * Answers the website's account and support pages with fixed HTML and takes diagnostic reports
 * posted as JSON. Each valid report is stored in memory under the class's lock. Any other request
 * yields nothing and is left to other routes.
 */
#include "SupportRoutes.h"

#include <nlohmann/json.hpp>

namespace webservice
{

namespace
{
const char* const accountPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Your Quorvelle account</title></head>"
    "<body><h1>Your account</h1><p>Change your password or e-mail address here.</p></body></html>";

const char* const supportPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Quorvelle support</title></head>"
    "<body><h1>Support</h1><p>Write to us and we will help.</p></body></html>";

ScriptedReply failure (const std::string& text)
{
    return ScriptedReply::json (400, nlohmann::json ({ { "error", text } }).dump());
}
} // namespace

std::optional<ScriptedReply> SupportRoutes::answer (const RecordedRequest& request)
{
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (get && request.path == "/account/")
        return ScriptedReply::text (200, accountPage, "text/html; charset=utf-8");
    if (get && request.path == "/support/")
        return ScriptedReply::text (200, supportPage, "text/html; charset=utf-8");

    // Other methods on the report path, such as GET, also yield nothing.
    if (request.path != "/api/support/report.php" || request.method != "POST")
        return std::nullopt;

    // Parses without exceptions: malformed JSON gives a discarded value, which is not an object,
    // so it gets the 400 below.
    const auto body = nlohmann::json::parse (request.body, nullptr, false);
    if (! body.is_object())
        return failure ("The report must be a JSON object");

    Report report;
    // Fields are checked in this order, and the first missing or non-text one is named in the
    // error; extra keys are ignored.
    for (auto [key, field] : { std::pair { "version", &report.version }, std::pair { "platform", &report.platform },
                               std::pair { "email", &report.email }, std::pair { "report", &report.report } })
    {
        if (! body.contains (key) || ! body[key].is_string())
            return failure (std::string ("\"") + key + "\" must be a text");
        *field = body[key].get<std::string>();
    }

    {
        std::lock_guard<std::mutex> guard (lock);
        reports.push_back (std::move (report));
    }
    return ScriptedReply::json (200, R"({"success": true})");
}

std::vector<SupportRoutes::Report> SupportRoutes::receivedReports() const
{
    // Returns a copy, so callers can read it while new reports arrive.
    std::lock_guard<std::mutex> guard (lock);
    return reports;
}

} // namespace webservice
