/*
 * Holds the small routines the demo routes share: file access, text handling, SHA-256 and random
 * tokens, and building JSON and file replies. OpenSSL supplies the hashing, the random bytes and
 * the timing-independent comparison. The JSON helpers turn request bodies into objects without
 * throwing and replace the origin placeholder throughout reply values. None of them keep state
 * beyond constants.
 */
#include "DemoHelpers.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace webservice
{

namespace demo_detail
{
    const std::string originPlaceholder = "${ORIGIN}";

    std::string readFile (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        // An unreadable file and an empty one both give an empty text.
        if (! in)
            return {};

        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    bool isFile (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        return (bool) in;
    }

    std::string replaceAll (std::string text, const std::string& what, const std::string& with)
    {
        // The search resumes after the inserted text, so a replacement that contains the searched
        // text is not replaced again.
        for (size_t at = text.find (what); at != std::string::npos; at = text.find (what, at + with.size()))
            text.replace (at, what.size(), with);
        return text;
    }

    std::string toLower (std::string text)
    {
        std::transform (text.begin(), text.end(), text.begin(),
                        [] (unsigned char c) { return (char) std::tolower (c); });
        return text;
    }

    std::string trim (const std::string& text)
    {
        auto start = text.find_first_not_of (" \t\r\n");
        if (start == std::string::npos)
            return {};
        auto end = text.find_last_not_of (" \t\r\n");
        // For "  a b \n" start is 2 and end is 4, giving "a b".
        return text.substr (start, end - start + 1);
    }

    std::string hex (const unsigned char* bytes, size_t size)
    {
        static const char* digits = "0123456789abcdef";
        std::string text;
        for (size_t i = 0; i < size; ++i)
        {
            // Each byte becomes two lower-case digits, high nibble first: 0x3f gives "3f".
            text += digits[bytes[i] >> 4];
            text += digits[bytes[i] & 15];
        }
        return text;
    }

    std::string sha256Hex (const std::string& text)
    {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256 ((const unsigned char*) text.data(), text.size(), digest);
        // Always 64 hex characters.
        return hex (digest, sizeof (digest));
    }

    std::string randomToken()
    {
        unsigned char bytes[32];
        // A failure of the random generator gives an empty token, which callers must treat as no
        // token.
        if (RAND_bytes (bytes, sizeof (bytes)) != 1)
            return {};
        return hex (bytes, sizeof (bytes));
    }

    /** Compares two texts in time that depends only on their lengths. */
    bool sameSecret (const std::string& a, const std::string& b)
    {
        // Different lengths return at once; only texts of equal length are compared byte by byte.
        return a.size() == b.size() && CRYPTO_memcmp (a.data(), b.data(), a.size()) == 0;
    }

    /** Only layout names and product ids reach file names. */
    bool isSafeName (const std::string& name)
    {
        // "." and ".." consist only of allowed characters, so they are refused by name here.
        if (name.empty() || name == "." || name == "..")
            return false;

        return std::all_of (name.begin(), name.end(), [] (unsigned char c)
        {
            return std::isalnum (c) || c == '.' || c == '_' || c == '-';
        });
    }

    ScriptedReply jsonReply (int status, const Json& body)
    {
        // The body is indented by two spaces.
        return ScriptedReply::json (status, body.dump (2));
    }

    ScriptedReply error (int status, const std::string& text)
    {
        return jsonReply (status, Json { { "error", text } });
    }

    ScriptedReply fileReply (const std::string& path, const std::string& contentType)
    {
        ScriptedReply reply;
        // The reply names the file to send rather than carrying its bytes.
        reply.bodyFile = path;
        reply.headers.emplace ("Content-Type", contentType);
        return reply;
    }

    /** The request body as a JSON object; an empty object when it is none. */
    Json bodyObject (const RecordedRequest& request)
    {
        auto body = Json::parse (request.body, nullptr, false);
        return body.is_object() ? body : Json::object();
    }

    std::string textField (const Json& object, const char* key)
    {
        auto found = object.find (key);
        // A field that is missing or not a string gives an empty text, so a numeric password
        // counts as no password.
        return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
    }

    /** The value with the origin placeholder in its texts replaced. */
    Json withOrigin (Json value, const std::string& origin)
    {
        if (value.is_string())
            return replaceAll (value.get<std::string>(), originPlaceholder, origin);

        // Arrays and objects are walked recursively; object keys are left unchanged, only values
        // are replaced.
        if (value.is_structured())
            for (auto& item : value)
                item = withOrigin (item, origin);

        return value;
    }

    std::string bearerToken (const RecordedRequest& request)
    {
        auto value = trim (request.header ("authorization"));
        // The scheme is matched without regard to case, so "bearer  abc " gives "abc"; anything
        // shorter than "Bearer " gives no token.
        if (value.size() < 7 || toLower (value.substr (0, 7)) != "bearer ")
            return {};
        return trim (value.substr (7));
    }
}

} // namespace webservice
