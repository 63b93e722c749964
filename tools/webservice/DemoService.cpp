#include "DemoService.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace webservice
{

using Json = nlohmann::ordered_json;

namespace demo_detail
{
    const std::string originPlaceholder = "${ORIGIN}";

    std::string readFile (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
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
        return text.substr (start, end - start + 1);
    }

    std::string hex (const unsigned char* bytes, size_t size)
    {
        static const char* digits = "0123456789abcdef";
        std::string text;
        for (size_t i = 0; i < size; ++i)
        {
            text += digits[bytes[i] >> 4];
            text += digits[bytes[i] & 15];
        }
        return text;
    }

    std::string sha256Hex (const std::string& text)
    {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256 ((const unsigned char*) text.data(), text.size(), digest);
        return hex (digest, sizeof (digest));
    }

    std::string randomToken()
    {
        unsigned char bytes[32];
        if (RAND_bytes (bytes, sizeof (bytes)) != 1)
            return {};
        return hex (bytes, sizeof (bytes));
    }

    /** Compares two texts in time that depends only on their lengths. */
    bool sameSecret (const std::string& a, const std::string& b)
    {
        return a.size() == b.size() && CRYPTO_memcmp (a.data(), b.data(), a.size()) == 0;
    }

    /** Only layout names and product ids reach file names. */
    bool isSafeName (const std::string& name)
    {
        if (name.empty() || name == "." || name == "..")
            return false;

        return std::all_of (name.begin(), name.end(), [] (unsigned char c)
        {
            return std::isalnum (c) || c == '.' || c == '_' || c == '-';
        });
    }

    ScriptedReply jsonReply (int status, const Json& body)
    {
        return ScriptedReply::json (status, body.dump (2));
    }

    ScriptedReply error (int status, const std::string& text)
    {
        return jsonReply (status, Json { { "error", text } });
    }

    ScriptedReply fileReply (const std::string& path, const std::string& contentType)
    {
        ScriptedReply reply;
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
        return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
    }

    std::string bearerToken (const RecordedRequest& request)
    {
        auto value = trim (request.header ("authorization"));
        if (value.size() < 7 || toLower (value.substr (0, 7)) != "bearer ")
            return {};
        return trim (value.substr (7));
    }
}

//==============================================================================
struct DemoService::Impl
{
    struct Account
    {
        std::string email;          // lower-case
        std::string name;
        bool isAdmin = false;
        std::string salt;
        std::string passwordHash;   // SHA-256 of salt followed by the password, hex
        std::set<std::string> owns;
    };

    std::string folder;
    VersionMode versionMode = VersionMode::current;
    bool usable = false;

    // Read once; addresses still hold the origin placeholder.
    std::string productsText;
    std::string versionText;
    std::map<std::string, std::string> archiveOfProduct;
    std::map<std::string, std::string> archiveOfFile;
    std::map<std::string, std::string> companionOf;     // "006" -> "001"
    std::map<std::string, std::string> pageOfSlug;

    std::mutex lock;
    std::map<std::string, Account> accounts;            // by lower-case e-mail
    std::map<std::string, std::string> sessions;        // SHA-256 of a token -> e-mail
    std::map<std::string, Json> messages;               // e-mail -> array of messages

    //==========================================================================
    bool load()
    {
        using namespace demo_detail;

        productsText = readFile (folder + "/products.json");
        versionText = readFile (folder + "/version.json");

        auto products = Json::parse (productsText, nullptr, false);
        auto version = Json::parse (versionText, nullptr, false);
        auto accountList = Json::parse (readFile (folder + "/accounts.json"), nullptr, false);
        auto downloads = Json::parse (readFile (folder + "/downloads.json"), nullptr, false);
        auto messageList = Json::parse (readFile (folder + "/messages.json"), nullptr, false);

        if (! products.is_object() || ! products["products"].is_array()
            || ! version.is_object() || ! accountList.is_object() || ! downloads.is_object()
            || ! messageList.is_object())
            return false;

        for (auto& entry : accountList.value ("accounts", Json::array()))
        {
            Account account;
            account.email = toLower (entry.value ("email", ""));
            account.name = entry.value ("name", "");
            account.isAdmin = entry.value ("isAdmin", false);
            account.salt = entry.value ("salt", "");
            account.passwordHash = entry.value ("passwordSha256", "");
            for (auto& id : entry.value ("owns", Json::array()))
                if (id.is_string())
                    account.owns.insert (id.get<std::string>());

            if (! account.email.empty())
                accounts[account.email] = account;
        }

        auto readMap = [&downloads] (const char* key, std::map<std::string, std::string>& into)
        {
            auto object = downloads.value (key, Json::object());
            for (auto& [name, value] : object.items())
                if (value.is_string())
                    into[name] = value.get<std::string>();
        };

        readMap ("products", archiveOfProduct);
        readMap ("files", archiveOfFile);
        readMap ("companions", companionOf);
        readMap ("pages", pageOfSlug);

        auto lists = messageList.value ("messages", Json::object());
        for (auto& [email, list] : lists.items())
            if (list.is_array())
                messages[toLower (email)] = list;

        return true;
    }

    //==========================================================================
    const Account* accountOf (const RecordedRequest& request)
    {
        auto token = demo_detail::bearerToken (request);
        if (token.empty())
            return nullptr;

        auto found = sessions.find (demo_detail::sha256Hex (token));
        if (found == sessions.end())
            return nullptr;

        auto account = accounts.find (found->second);
        return account != accounts.end() ? &account->second : nullptr;
    }

    bool owns (const Account& account, const std::string& id) const
    {
        if (account.owns.count (id) > 0)
            return true;

        auto owner = companionOf.find (id);
        return owner != companionOf.end() && account.owns.count (owner->second) > 0;
    }

    Json products (const std::string& origin) const
    {
        auto parsed = Json::parse (demo_detail::replaceAll (productsText, demo_detail::originPlaceholder, origin),
                                   nullptr, false);
        return parsed.is_object() ? parsed["products"] : Json::array();
    }

    std::string startSession (const Account& account)
    {
        auto token = demo_detail::randomToken();
        if (! token.empty())
            sessions[demo_detail::sha256Hex (token)] = account.email;
        return token;
    }

    static Json userJson (const Account& account)
    {
        return Json { { "email", account.email }, { "name", account.name }, { "isAdmin", account.isAdmin } };
    }

    //==========================================================================
    ScriptedReply login (const RecordedRequest& request)
    {
        using namespace demo_detail;

        auto body = bodyObject (request);
        auto email = toLower (trim (textField (body, "email")));
        auto password = textField (body, "password");

        if (email.empty() || password.empty())
            return error (400, "Email and password are required");

        std::lock_guard<std::mutex> guard (lock);
        auto found = accounts.find (email);

        // Unknown addresses cost the same hashing as known ones.
        static const Account nobody { "", "", false, "no-account", std::string (64, '0'), {} };
        const auto& account = found != accounts.end() ? found->second : nobody;
        auto matches = sameSecret (sha256Hex (account.salt + password), account.passwordHash);

        if (found == accounts.end() || ! matches)
            return error (401, "Invalid email or password");

        auto token = startSession (account);
        if (token.empty())
            return error (500, "Could not start a session");

        return jsonReply (200, Json { { "token", token }, { "user", userJson (account) } });
    }

    ScriptedReply registerAccount (const RecordedRequest& request, const std::string& origin)
    {
        using namespace demo_detail;

        auto body = bodyObject (request);
        auto email = toLower (trim (textField (body, "email")));
        auto password = textField (body, "password");
        auto name = trim (textField (body, "name"));

        if (email.empty() || password.empty())
            return error (400, "Email and password are required");
        if (email.find ('@') == std::string::npos)
            return error (400, "Please enter a valid email address");
        if (password.size() < 8)
            return error (400, "Password must be at least 8 characters");

        std::lock_guard<std::mutex> guard (lock);
        if (accounts.count (email) > 0)
            return error (409, "An account with this email already exists");

        Account account;
        account.email = email;
        account.name = name;
        account.salt = randomToken().substr (0, 16);
        account.passwordHash = sha256Hex (account.salt + password);

        // New accounts start with the free products.
        for (auto& product : products (origin))
            if (product.value ("priceCents", 0) == 0 && product.value ("active", true))
                account.owns.insert (product.value ("id", ""));

        auto& stored = accounts[email] = account;
        auto token = startSession (stored);
        return jsonReply (200, Json { { "token", token }, { "user", userJson (stored) } });
    }

    ScriptedReply forgotPassword (const RecordedRequest& request)
    {
        using namespace demo_detail;

        auto email = trim (textField (bodyObject (request), "email"));
        if (email.empty())
            return error (400, "Email is required");

        // The same answer whether or not the account exists.
        return jsonReply (200, Json { { "message", "If an account exists for that email, a reset link has been sent." } });
    }

    ScriptedReply whoami (const RecordedRequest& request)
    {
        std::lock_guard<std::mutex> guard (lock);
        auto* account = accountOf (request);

        if (account == nullptr)
            return demo_detail::error (401, "Unauthorized");
        if (! account->isAdmin)
            return demo_detail::error (403, "Forbidden");

        return demo_detail::jsonReply (200, Json { { "email", account->email }, { "isAdmin", true } });
    }

    //==========================================================================
    ScriptedReply catalogue (const RecordedRequest& request, const std::string& origin)
    {
        auto all = request.params.count ("all") > 0 && request.params.find ("all")->second == "1";

        std::lock_guard<std::mutex> guard (lock);
        auto* account = accountOf (request);

        Json listed = Json::array();
        for (auto& product : products (origin))
        {
            if (! all && ! product.value ("active", true))
                continue;

            product["isOwned"] = account != nullptr && owns (*account, product.value ("id", ""));
            listed.push_back (product);
        }

        return demo_detail::jsonReply (200, Json { { "products", listed } });
    }

    static bool hasPlatform (const Json& product, const std::string& platform)
    {
        for (auto& p : product.value ("platforms", Json::array()))
            if (p.is_string() && demo_detail::toLower (p.get<std::string>()) == demo_detail::toLower (platform))
                return true;
        return false;
    }

    ScriptedReply download (const RecordedRequest& request, const std::string& id, const std::string& origin)
    {
        using namespace demo_detail;

        Json product;
        {
            std::lock_guard<std::mutex> guard (lock);
            auto* account = accountOf (request);
            if (account == nullptr)
                return error (401, "Unauthorized");

            for (auto& p : products (origin))
                if (p.value ("id", "") == id)
                    product = p;

            if (product.is_null())
                return error (404, "Product not found");
            if (! owns (*account, id))
                return error (403, "You do not own this product");
        }

        auto platform = request.params.find ("platform");
        if (platform != request.params.end() && ! hasPlatform (product, platform->second))
            return error (404, "No download for this platform");

        auto archive = archiveOfProduct.find (id);
        if (archive == archiveOfProduct.end())
            return error (404, "No download for this product");

        return archiveReply (archive->second, id + ".zip");
    }

    static ScriptedReply archiveReply (const std::string& layout, const std::string& fileName)
    {
        auto path = fixtureArchive (layout);
        if (path.empty())
            return demo_detail::error (500, "Archive unavailable");

        auto reply = demo_detail::fileReply (path, "application/zip");
        reply.headers.emplace ("Content-Disposition", "attachment; filename=\"" + fileName + "\"");
        return reply;
    }

    ScriptedReply file (const std::string& name)
    {
        auto archive = archiveOfFile.find (name);
        if (archive == archiveOfFile.end())
            return demo_detail::error (404, "Not found");

        return archiveReply (archive->second, name);
    }

    ScriptedReply image (const std::string& name)
    {
        auto path = folder + "/images/" + name;
        if (! demo_detail::isSafeName (name) || name.size() < 5 || name.substr (name.size() - 4) != ".png"
            || ! demo_detail::isFile (path))
            return demo_detail::error (404, "Not found");

        return demo_detail::fileReply (path, "image/png");
    }

    ScriptedReply page (const std::string& slug)
    {
        auto found = pageOfSlug.find (slug);
        if (found == pageOfSlug.end() || ! demo_detail::isSafeName (found->second))
            return demo_detail::error (404, "Not found");

        auto path = folder + "/pages/" + found->second;
        if (! demo_detail::isFile (path))
            return demo_detail::error (404, "Not found");

        return demo_detail::fileReply (path, "text/html; charset=utf-8");
    }

    //==========================================================================
    static int unreadCount (const Json& list)
    {
        int unread = 0;
        for (auto& message : list)
            if (! message.value ("read", false))
                ++unread;
        return unread;
    }

    ScriptedReply messageList (const RecordedRequest& request)
    {
        std::lock_guard<std::mutex> guard (lock);
        auto* account = accountOf (request);
        if (account == nullptr)
            return demo_detail::error (401, "Unauthorized");

        auto& list = messages[account->email];
        if (! list.is_array())
            list = Json::array();

        return demo_detail::jsonReply (200, Json { { "messages", list }, { "unread", unreadCount (list) } });
    }

    ScriptedReply markRead (const RecordedRequest& request)
    {
        auto body = demo_detail::bodyObject (request);

        std::set<int64_t> ids;
        for (auto& id : body.value ("ids", Json::array()))
            if (id.is_number_integer())
                ids.insert (id.get<int64_t>());
        if (body.contains ("id") && body["id"].is_number_integer())
            ids.insert (body["id"].get<int64_t>());

        auto all = body.value ("all", false);
        if (! all && ids.empty())
            return demo_detail::error (400, "Nothing to mark");

        std::lock_guard<std::mutex> guard (lock);
        auto* account = accountOf (request);
        if (account == nullptr)
            return demo_detail::error (401, "Unauthorized");

        auto& list = messages[account->email];
        if (! list.is_array())
            list = Json::array();

        for (auto& message : list)
            if (all || ids.count (message.value ("id", (int64_t) -1)) > 0)
                message["read"] = true;

        return demo_detail::jsonReply (200, Json { { "success", true }, { "unread", unreadCount (list) } });
    }

    //==========================================================================
    ScriptedReply version (const std::string& origin) const
    {
        static const char* keys[] = { "current", "newer", "mandatory" };
        auto parsed = Json::parse (demo_detail::replaceAll (versionText, demo_detail::originPlaceholder, origin),
                                   nullptr, false);
        auto document = parsed.is_object() ? parsed.value (keys[(int) versionMode], Json()) : Json();

        if (! document.is_object())
            return demo_detail::error (500, "Version document missing");

        return demo_detail::jsonReply (200, document);
    }
};

//==============================================================================
bool DemoService::parseVersionMode (const std::string& text, VersionMode& mode)
{
    if (text == "current")   { mode = VersionMode::current;   return true; }
    if (text == "newer")     { mode = VersionMode::newer;     return true; }
    if (text == "mandatory") { mode = VersionMode::mandatory; return true; }
    return false;
}

DemoService::DemoService (const std::string& dataFolder, VersionMode mode)
    : impl (std::make_unique<Impl>())
{
    impl->folder = dataFolder;
    impl->versionMode = mode;
    try
    {
        impl->usable = impl->load();
    }
    catch (const std::exception&)
    {
        impl->usable = false;     // a file of the wrong shape
    }
}

DemoService::~DemoService() = default;

bool DemoService::isUsable() const
{
    return impl->usable;
}

ScriptedReply DemoService::answer (const RecordedRequest& request, const std::string& origin)
{
    try
    {
        return route (request, origin);
    }
    catch (const std::exception&)
    {
        return demo_detail::error (500, "Internal error");
    }
}

ScriptedReply DemoService::route (const RecordedRequest& request, const std::string& origin)
{
    using namespace demo_detail;

    const auto& path = request.path;
    const auto method = request.method == "HEAD" ? std::string ("GET") : request.method;

    auto isGet = method == "GET";
    auto isPost = method == "POST";

    auto suffixAfter = [&path] (const std::string& prefix) -> std::string
    {
        return path.size() > prefix.size() && path.compare (0, prefix.size(), prefix) == 0
                 ? path.substr (prefix.size()) : std::string();
    };

    if (path == "/api/version.php" && isGet)                return impl->version (origin);
    if (path == "/api/auth/login.php" && isPost)            return impl->login (request);
    if (path == "/api/auth/register.php" && isPost)         return impl->registerAccount (request, origin);
    if (path == "/api/auth/forgot-password.php" && isPost)  return impl->forgotPassword (request);
    if (path == "/api/admin/whoami.php" && isGet)           return impl->whoami (request);
    if ((path == "/api/products/" || path == "/api/products") && isGet)
        return impl->catalogue (request, origin);
    if ((path == "/api/messages/" || path == "/api/messages") && isGet)
        return impl->messageList (request);
    if (path == "/api/messages/read.php" && isPost)         return impl->markRead (request);

    if (isGet)
    {
        auto id = suffixAfter ("/api/downloads/");
        if (! id.empty() && isSafeName (id))
            return impl->download (request, id, origin);

        auto file = suffixAfter ("/files/");
        if (! file.empty() && isSafeName (file))
            return impl->file (file);

        auto image = suffixAfter ("/images/");
        if (! image.empty())
            return impl->image (image);

        auto slug = suffixAfter ("/products/");
        if (! slug.empty() && slug.back() == '/')
            slug.pop_back();
        if (! slug.empty() && isSafeName (slug))
            return impl->page (slug);
    }

    static const char* knownPaths[] = {
        "/api/version.php", "/api/auth/login.php", "/api/auth/register.php", "/api/auth/forgot-password.php",
        "/api/admin/whoami.php", "/api/products/", "/api/messages/", "/api/messages/read.php"
    };

    for (auto* known : knownPaths)
        if (path == known)
            return error (405, "Method not allowed");

    return error (404, "Not found");
}

} // namespace webservice
