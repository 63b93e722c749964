/*
 * Copies an httplib request into the fixture's RecordedRequest: method and path as given, the raw
 * query taken from the target after the first '?', and the body. The query is also decoded into a
 * multimap of parameters, and header names are lower-cased. Form bodies are not parsed into
 * parameters.
 */
#include "RequestRecord.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

namespace webservice
{

namespace
{
    int hexDigit (char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    /** Percent-decoding as in a query: '+' is a space, a broken escape stays as it is. */
    std::string decodeQueryPart (const std::string& text)
    {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i)
        {
            // '+' becomes a space and a valid %XX escape becomes one byte: "a%2Bb+c" decodes to
            // "a+b c", while "%zz" or a trailing "%4" stays as written.
            if (text[i] == '+')
                out += ' ';
            else if (text[i] == '%' && i + 2 < text.size()
                     && hexDigit (text[i + 1]) >= 0 && hexDigit (text[i + 2]) >= 0)
            {
                out += (char) (hexDigit (text[i + 1]) * 16 + hexDigit (text[i + 2]));
                i += 2;
            }
            else
                out += text[i];
        }
        return out;
    }

    /** The query's keys and values, decoded; form bodies are not mixed in. */
    std::multimap<std::string, std::string> decodeQuery (const std::string& query)
    {
        std::multimap<std::string, std::string> params;
        size_t start = 0;

        // Empty pairs are skipped, a key without '=' gets an empty value, and only the first '='
        // splits: "a=1&&b&x=y=z" gives a=1, b="" and x="y=z". Duplicate keys are all kept.
        while (start < query.size())
        {
            auto end = query.find ('&', start);
            if (end == std::string::npos)
                end = query.size();

            auto pair = query.substr (start, end - start);
            if (! pair.empty())
            {
                auto equals = pair.find ('=');
                if (equals == std::string::npos)
                    params.emplace (decodeQueryPart (pair), std::string());
                else
                    params.emplace (decodeQueryPart (pair.substr (0, equals)), decodeQueryPart (pair.substr (equals + 1)));
            }
            start = end + 1;
        }
        return params;
    }
}

std::string lowerCaseHeaderName (std::string name)
{
    std::transform (name.begin(), name.end(), name.begin(),
                    [] (unsigned char c) { return (char) std::tolower (c); });
    return name;
}

RecordedRequest recordRequest (const httplib::Request& req)
{
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;

    // Only the first '?' splits the target, so "?a=1?b" keeps "a=1?b" as the raw query.
    auto question = req.target.find ('?');
    if (question != std::string::npos)
        rec.query = req.target.substr (question + 1);

    rec.params = decodeQuery (rec.query);

    for (auto& [name, value] : req.headers)
        rec.headers.emplace (lowerCaseHeaderName (name), value);

    rec.body = req.body;
    return rec;
}

} // namespace webservice
