#pragma once

#include "WebServiceFixture.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace webservice
{

/** Small helpers shared by the demo service's routes: files, text, tokens
    and JSON replies. Pure functions; any thread. */
namespace demo_detail
{
    using Json = nlohmann::ordered_json;

    std::string readFile (const std::string& path);
    bool isFile (const std::string& path);

    std::string replaceAll (std::string text, const std::string& what, const std::string& with);
    std::string toLower (std::string text);
    std::string trim (const std::string& text);

    std::string hex (const unsigned char* bytes, size_t size);
    std::string sha256Hex (const std::string& text);
    std::string randomToken();

    /** Compares two texts in time that depends only on their lengths. */
    bool sameSecret (const std::string& a, const std::string& b);

    /** Only layout names and product ids reach file names. */
    bool isSafeName (const std::string& name);

    ScriptedReply jsonReply (int status, const Json& body);
    ScriptedReply error (int status, const std::string& text);
    ScriptedReply fileReply (const std::string& path, const std::string& contentType);

    /** The request body as a JSON object; an empty object when it is none. */
    Json bodyObject (const RecordedRequest& request);

    std::string textField (const Json& object, const char* key);

    /** The value with the origin placeholder in its texts replaced. */
    Json withOrigin (Json value, const std::string& origin);

    std::string bearerToken (const RecordedRequest& request);
}

} // namespace webservice
