/*
 * Builds the one-line log entry for a request: the path, the query with the values of
 * secret-looking keys masked, and the status. Control characters are replaced so that each request
 * stays on one line.
 */
#include "RequestLogLine.h"

#include <algorithm>
#include <cctype>

namespace webservice
{

namespace requestlog_detail
{
    // Matches by substring after lower-casing, so "apiKey", "session_id" and "auth_code" are all
    // masked.
    bool isSecretKey (std::string key)
    {
        std::transform (key.begin(), key.end(), key.begin(),
                        [] (unsigned char c) { return (char) std::tolower (c); });

        for (auto* word : { "token", "password", "secret", "key", "auth", "code", "signature", "session" })
            if (key.find (word) != std::string::npos)
                return true;

        return false;
    }

    /** The raw query with the values of secret keys replaced by "***". */
    std::string maskedQuery (const std::string& query)
    {
        std::string result;
        size_t start = 0;

        while (start <= query.size())
        {
            auto end = query.find ('&', start);
            if (end == std::string::npos)
                end = query.size();

            auto pair = query.substr (start, end - start);
            auto equals = pair.find ('=');

            // Separators are kept as in the raw query, empty pairs included: "&a" stays "&a" and
            // "a=1&" stays "a=1&".
            if (! result.empty() || start > 0)
                result += '&';

            // A pair without '=' has nothing to mask and is kept whole; only the part before the
            // first '=' is tested.
            if (equals != std::string::npos && isSecretKey (pair.substr (0, equals)))
                result += pair.substr (0, equals) + "=***";
            else
                result += pair;

            start = end + 1;
        }

        return result;
    }

    /** Keeps control characters out of the log. */
    std::string printable (std::string text)
    {
        // Bytes above 0x7f are kept, so UTF-8 text survives.
        for (auto& c : text)
            if ((unsigned char) c < 0x20 || c == 0x7f)
                c = '?';
        return text;
    }
}

std::string requestLogLine (const RecordedRequest& request, int status)
{
    using namespace requestlog_detail;

    auto target = request.path;
    if (! request.query.empty())
        target += "?" + maskedQuery (request.query);

    return printable (request.method + " " + target + " -> " + std::to_string (status));
}

} // namespace webservice
