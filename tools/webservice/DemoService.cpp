#include "DemoService.h"
#include "SupportRoutes.h"
#include "UpdateRoutes.h"
#include "GeneratedCatalogue.h"
#include "ProductPageRoutes.h"

#include "DemoMessageBoard.h"
#include "DemoStateFile.h"
#include "DemoWebsite.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iostream>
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

    /** The value with the origin placeholder in its texts replaced. */
    Json withOrigin (Json value, const std::string& origin)
    {
        if (value.is_string())
            return replaceAll (value.get<std::string>(), originPlaceholder, origin);

        if (value.is_structured())
            for (auto& item : value)
                item = withOrigin (item, origin);

        return value;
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
        bool isActive = true;
        std::string salt;
        std::string passwordHash;   // SHA-256 of salt followed by the password, hex
        std::set<std::string> owns;
    };

    std::string folder;
    VersionMode versionMode = VersionMode::current;
    SupportRoutes support;
    bool usable = false;

    // Fixed after loading.
    Json versionDocument;
    std::map<std::string, std::string> archiveOfProduct;
    std::map<std::string, std::string> archiveOfFile;
    std::map<std::string, std::string> companionOf;     // "006" -> "001"
    std::map<std::string, std::string> pageOfSlug;      // the test site's pages
    std::set<std::string> dataSetIds;
    std::atomic<int> generatedCount { 0 };              // products "g0001" … of the generated catalogue

    // Changed by requests; addresses keep the origin placeholder.
    std::mutex lock;
    Json catalogue = Json::array();
    std::map<std::string, Account> accounts;            // by lower-case e-mail
    std::map<std::string, std::string> sessions;        // SHA-256 of a token -> e-mail
    std::set<std::string> registered;                   // accounts made by registration
    DemoMessageBoard board;

    // Where changes are kept across restarts; empty: in memory only.
    std::string statePath;
    std::mutex saveLock;

    //==========================================================================
    bool load()
    {
        using namespace demo_detail;

        auto products = Json::parse (readFile (folder + "/products.json"), nullptr, false);
        versionDocument = Json::parse (readFile (folder + "/version.json"), nullptr, false);
        auto accountList = Json::parse (readFile (folder + "/accounts.json"), nullptr, false);
        auto downloads = Json::parse (readFile (folder + "/downloads.json"), nullptr, false);
        auto messages = Json::parse (readFile (folder + "/messages.json"), nullptr, false);

        if (! products.is_object() || ! products.contains ("products") || ! products["products"].is_array()
            || ! versionDocument.is_object() || ! accountList.is_object() || ! downloads.is_object()
            || ! board.load (messages))
            return false;

        catalogue = products["products"];
        for (auto& product : catalogue)
            dataSetIds.insert (product.value ("id", ""));

        for (auto& entry : accountList.value ("accounts", Json::array()))
        {
            Account account;
            account.email = toLower (entry.value ("email", ""));
            account.name = entry.value ("name", "");
            account.isAdmin = entry.value ("isAdmin", false);
            account.isActive = entry.value ("active", true);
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
        return true;
    }

    //==========================================================================
    // Called with the lock held.

    Account* accountOf (const RecordedRequest& request)
    {
        auto token = demo_detail::bearerToken (request);
        if (token.empty())
            return nullptr;

        auto found = sessions.find (demo_detail::sha256Hex (token));
        if (found == sessions.end())
            return nullptr;

        auto account = accounts.find (found->second);
        return account != accounts.end() && account->second.isActive ? &account->second : nullptr;
    }

    bool owns (const Account& account, const std::string& id) const
    {
        if (account.owns.count (id) > 0)
            return true;

        auto owner = companionOf.find (id);
        return owner != companionOf.end() && account.owns.count (owner->second) > 0;
    }

    Json* productOf (const std::string& id)
    {
        for (auto& p : catalogue)
            if (p.value ("id", "") == id)
                return &p;
        return nullptr;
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

    /** The administrator behind the request, or the refusal to send. */
    const Account* administrator (const RecordedRequest& request, ScriptedReply& refusal)
    {
        auto* account = accountOf (request);

        if (account == nullptr)
            refusal = demo_detail::error (401, "Unauthorized");
        else if (! account->isAdmin)
            refusal = demo_detail::error (403, "Administrators only");

        return account != nullptr && account->isAdmin ? account : nullptr;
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
        static const Account nobody { "", "", false, false, "no-account", std::string (64, '0'), {} };
        const auto& account = found != accounts.end() ? found->second : nobody;
        auto matches = sameSecret (sha256Hex (account.salt + password), account.passwordHash);

        if (found == accounts.end() || ! matches)
            return error (401, "Invalid email or password");
        if (! account.isActive)
            return error (403, "This account has been disabled");

        auto token = startSession (account);
        if (token.empty())
            return error (500, "Could not start a session");

        return jsonReply (200, Json { { "token", token }, { "user", userJson (account) } });
    }

    ScriptedReply registerAccount (const RecordedRequest& request)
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
        for (auto& product : catalogue)
            if (product.value ("priceCents", 0) == 0 && product.value ("active", true))
                account.owns.insert (product.value ("id", ""));

        auto& stored = accounts[email] = account;
        registered.insert (email);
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
        ScriptedReply refusal;
        auto* admin = administrator (request, refusal);
        if (admin == nullptr)
            return refusal;

        return demo_detail::jsonReply (200, Json { { "email", admin->email }, { "isAdmin", true } });
    }

    //==========================================================================
    ScriptedReply products (const RecordedRequest& request, const std::string& origin)
    {
        auto all = request.params.count ("all") > 0 && request.params.find ("all")->second == "1";

        std::lock_guard<std::mutex> guard (lock);
        auto* account = accountOf (request);

        Json listed = Json::array();
        for (auto product : catalogue)
        {
            if (! all && ! product.value ("active", true))
                continue;

            product["isOwned"] = account != nullptr && owns (*account, product.value ("id", ""));
            listed.push_back (demo_detail::withOrigin (product, origin));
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

    ScriptedReply download (const RecordedRequest& request, const std::string& id)
    {
        using namespace demo_detail;

        Json product;
        {
            std::lock_guard<std::mutex> guard (lock);
            auto* account = accountOf (request);
            if (account == nullptr)
                return error (401, "Unauthorized");

            auto* found = productOf (id);
            if (found == nullptr)
                return error (404, "Product not found");
            if (! owns (*account, id))
                return error (403, "You do not own this product");

            product = *found;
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

    /** The catalogue entry whose address field (webUrl, storeUrl) is
        ".../<prefix><slug>/"; an active one before one that is not. Lock held. */
    const Json* productWithSlug (const char* field, const std::string& prefix, const std::string& slug)
    {
        const Json* found = nullptr;
        for (auto& product : catalogue)
        {
            auto address = product.find (field);
            if (address == product.end() || ! address->is_string()
                || DemoWebsite::slugOf (address->get<std::string>(), prefix) != slug)
                continue;
            if (product.value ("active", true))
                return &product;
            if (found == nullptr)
                found = &product;
        }
        return found;
    }

    static ScriptedReply htmlReply (const std::string& html)
    {
        return ScriptedReply::text (200, html, "text/html; charset=utf-8");
    }

    /** The maker's page of a product, made from its catalogue entry now. */
    ScriptedReply productPage (const std::string& slug, const std::string& origin)
    {
        std::lock_guard<std::mutex> guard (lock);
        auto* product = productWithSlug ("webUrl", "/products/", slug);
        if (product == nullptr)
            return demo_detail::error (404, "Not found");
        return htmlReply (DemoWebsite::productPage (demo_detail::withOrigin (*product, origin)));
    }

    ScriptedReply storePage (const std::string& slug, const std::string& origin)
    {
        std::lock_guard<std::mutex> guard (lock);
        auto* product = productWithSlug ("storeUrl", "/store/", slug);
        if (product == nullptr)
            return demo_detail::error (404, "Not found");
        return htmlReply (DemoWebsite::storePage (demo_detail::withOrigin (*product, origin)));
    }

    ScriptedReply storeFront (const std::string& origin)
    {
        std::lock_guard<std::mutex> guard (lock);
        Json listed = Json::array();
        for (auto& product : catalogue)
            if (product.value ("active", true))
                listed.push_back (demo_detail::withOrigin (product, origin));
        return htmlReply (DemoWebsite::storeFront (listed));
    }

    /** The test site's version of a product page (odd layouts, hostile
        links and scripts), for the tests of the Hub's web view. */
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
    ScriptedReply messageList (const RecordedRequest& request)
    {
        std::string email;
        {
            std::lock_guard<std::mutex> guard (lock);
            auto* account = accountOf (request);
            if (account == nullptr)
                return demo_detail::error (401, "Unauthorized");
            email = account->email;
        }

        return demo_detail::jsonReply (200, board.inbox (email));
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

        std::string email;
        {
            std::lock_guard<std::mutex> guard (lock);
            auto* account = accountOf (request);
            if (account == nullptr)
                return demo_detail::error (401, "Unauthorized");
            email = account->email;
        }

        auto all = body.value ("all", false);
        if (! all && ids.empty())
            return demo_detail::error (400, "Nothing to mark");

        auto unread = board.markRead (email, all, ids);
        return demo_detail::jsonReply (200, Json { { "success", true }, { "unread", unread } });
    }

    //==========================================================================
    ScriptedReply version (const std::string& origin) const
    {
        static const char* keys[] = { "current", "newer", "mandatory", "newer-unsigned", "newer-badsig" };
        auto document = versionDocument.value (keys[(int) versionMode], Json());

        if (! document.is_object())
            return demo_detail::error (500, "Version document missing");

        return demo_detail::jsonReply (200, demo_detail::withOrigin (document, origin));
    }

    //==========================================================================
    // Administration: the catalogue editor, the user list and sent messages.

    static Json adminEntry (const Json& product)
    {
        return Json {
            { "id", product.value ("id", "") },
            { "name", product.value ("name", "") },
            { "version", product.value ("version", "") },
            { "category", product.value ("category", "") },
            { "price_cents", product.value ("priceCents", 0) },
            { "active", product.value ("active", true) ? 1 : 0 },
            { "accent_color", product.value ("accentColor", "") },
            { "web_url", product.value ("webUrl", "") },
            { "manual_url", product.value ("manualUrl", "") },
            { "image_url", product.value ("imageUrl", "") },
            { "description", product.value ("description", "") },
        };
    }

    ScriptedReply adminProducts (const RecordedRequest& request, const std::string& origin)
    {
        std::lock_guard<std::mutex> guard (lock);
        ScriptedReply refusal;
        if (administrator (request, refusal) == nullptr)
            return refusal;

        Json list = Json::array();
        for (auto& product : catalogue)
            list.push_back (demo_detail::withOrigin (adminEntry (product), origin));

        return demo_detail::jsonReply (200, Json { { "products", list } });
    }

    ScriptedReply saveProduct (const RecordedRequest& request, const std::string& origin)
    {
        using namespace demo_detail;

        auto body = Json::parse (request.body, nullptr, false);
        if (! body.is_object() || ! body.contains ("id") || ! body["id"].is_string())
            return error (400, "A product id is required");

        // Editor key -> catalogue key; texts only, then the two numbers.
        static const std::pair<const char*, const char*> textKeys[] = {
            { "name", "name" }, { "version", "version" }, { "category", "category" },
            { "accent_color", "accentColor" }, { "web_url", "webUrl" }, { "manual_url", "manualUrl" },
            { "image_url", "imageUrl" }, { "description", "description" },
        };

        for (auto& [key, field] : textKeys)
            if (body.contains (key) && ! body[key].is_string())
                return error (400, std::string ("\"") + key + "\" must be text");

        if (body.contains ("price_cents") && (! body["price_cents"].is_number_integer() || body["price_cents"].get<int64_t>() < 0))
            return error (400, "\"price_cents\" must be a whole number of cents, 0 or more");

        if (body.contains ("active") && ! body["active"].is_number_integer() && ! body["active"].is_boolean())
            return error (400, "\"active\" must be 0 or 1");

        if (body.contains ("name") && trim (body["name"].get<std::string>()).empty())
            return error (400, "A product needs a name");

        std::lock_guard<std::mutex> guard (lock);
        ScriptedReply refusal;
        if (administrator (request, refusal) == nullptr)
            return refusal;

        auto* product = productOf (body["id"].get<std::string>());
        if (product == nullptr)
            return error (404, "Product not found");

        for (auto& [key, field] : textKeys)
            if (body.contains (key))
                (*product)[field] = body[key].get<std::string>();

        if (body.contains ("price_cents"))
            (*product)["priceCents"] = body["price_cents"].get<int64_t>();

        if (body.contains ("active"))
            (*product)["active"] = body["active"].is_boolean() ? body["active"].get<bool>()
                                                               : body["active"].get<int64_t>() != 0;

        return jsonReply (200, Json { { "success", true }, { "product", withOrigin (adminEntry (*product), origin) } });
    }

    ScriptedReply users (const RecordedRequest& request)
    {
        std::lock_guard<std::mutex> guard (lock);
        ScriptedReply refusal;
        if (administrator (request, refusal) == nullptr)
            return refusal;

        Json list = Json::array();
        for (auto& [email, account] : accounts)
            list.push_back (Json { { "email", account.email }, { "name", account.name },
                                   { "is_admin", account.isAdmin ? 1 : 0 }, { "is_active", account.isActive ? 1 : 0 } });

        return demo_detail::jsonReply (200, Json { { "users", list } });
    }

    /** The accounts a message to this audience reaches; false for an
        audience or product that does not exist. Lock held. */
    bool recipientsOf (const std::string& audience, const std::string& productId, std::set<std::string>& recipients)
    {
        if (audience != "all" && audience != "product")
            return false;
        if (audience == "product" && productOf (productId) == nullptr)
            return false;

        for (auto& [email, account] : accounts)
            if (account.isActive && (audience == "all" || owns (account, productId)))
                recipients.insert (email);

        return true;
    }

    ScriptedReply sentMessages (const RecordedRequest& request)
    {
        std::lock_guard<std::mutex> guard (lock);
        ScriptedReply refusal;
        if (administrator (request, refusal) == nullptr)
            return refusal;

        if (request.params.count ("audience_count") > 0)
        {
            auto audience = request.params.find ("audience");
            auto product = request.params.find ("product_id");

            std::set<std::string> recipients;
            if (! recipientsOf (audience != request.params.end() ? audience->second : "all",
                                product != request.params.end() ? product->second : "", recipients))
                return demo_detail::error (400, "Unknown audience");

            return demo_detail::jsonReply (200, Json { { "count", (int64_t) recipients.size() } });
        }

        return demo_detail::jsonReply (200, board.sentList ([this] (const std::string& id)
        {
            auto* product = productOf (id);
            return product != nullptr ? product->value ("name", "") : std::string();
        }));
    }

    ScriptedReply sendMessage (const RecordedRequest& request)
    {
        using namespace demo_detail;

        auto body = bodyObject (request);

        DemoMessageBoard::Message message;
        message.title = trim (textField (body, "title"));
        message.body = textField (body, "body");
        message.audience = textField (body, "audience");
        message.productId = textField (body, "productId");
        if (body.contains ("sendEmail") && ! body["sendEmail"].is_boolean())
            return error (400, "\"sendEmail\" must be true or false");
        message.sendEmail = body.value ("sendEmail", false);

        if (message.title.empty())
            return error (400, "Give it a title.");
        if (trim (message.body).empty())
            return error (400, "Give it something to say.");

        std::lock_guard<std::mutex> guard (lock);
        ScriptedReply refusal;
        if (administrator (request, refusal) == nullptr)
            return refusal;

        if (message.audience == "all")
            message.productId.clear();

        if (! recipientsOf (message.audience, message.productId, message.recipients))
            return error (400, "Choose everyone or the owners of a product");
        if (message.recipients.empty())
            return error (400, "Nobody would receive this message");

        auto sentTo = (int64_t) message.recipients.size();
        auto id = board.send (std::move (message));
        return jsonReply (200, Json { { "success", true }, { "id", id }, { "sentTo", sentTo } });
    }

    ScriptedReply withdrawMessage (const RecordedRequest& request)
    {
        std::lock_guard<std::mutex> guard (lock);
        ScriptedReply refusal;
        if (administrator (request, refusal) == nullptr)
            return refusal;

        auto id = request.params.find ("id");
        char* end = nullptr;
        auto value = id != request.params.end() ? std::strtoll (id->second.c_str(), &end, 10) : 0;
        if (id == request.params.end() || id->second.empty() || *end != '\0')
            return demo_detail::error (400, "A message id is required");

        if (! board.withdraw (value))
            return demo_detail::error (404, "Message not found");

        return demo_detail::jsonReply (200, Json { { "success", true } });
    }
};

//==============================================================================
// What people changed, kept across restarts of the demo server.

namespace demo_detail
{
    // The catalogue fields an administrator can change.
    const char* const editableFields[] = { "name", "version", "category", "accentColor", "webUrl",
                                           "manualUrl", "imageUrl", "description", "priceCents", "active" };
}

DemoService::Json DemoService::stateSnapshot()
{
    Json state = Json::object();
    {
        std::lock_guard<std::mutex> guard (impl->lock);

        state["sessions"] = impl->sessions;

        auto newAccounts = Json::array();
        for (auto& email : impl->registered)
        {
            auto found = impl->accounts.find (email);
            if (found == impl->accounts.end())
                continue;
            auto& a = found->second;
            newAccounts.push_back (Json { { "email", a.email }, { "name", a.name }, { "salt", a.salt },
                                          { "passwordSha256", a.passwordHash }, { "owns", a.owns } });
        }
        state["accounts"] = newAccounts;

        auto products = Json::object();
        for (auto& product : impl->catalogue)
        {
            auto id = product.value ("id", "");
            if (impl->dataSetIds.count (id) == 0)   // the generated catalogue is made afresh
                continue;
            auto& fields = products[id] = Json::object();
            for (auto* field : demo_detail::editableFields)
                if (product.contains (field))
                    fields[field] = product[field];
        }
        state["products"] = products;
    }
    state["messages"] = impl->board.document()["messages"];
    return state;
}

void DemoService::restore (const Json& state)
{
    std::lock_guard<std::mutex> guard (impl->lock);

    for (auto& entry : state.value ("accounts", Json::array()))
    {
        Impl::Account account;
        account.email = demo_detail::toLower (demo_detail::textField (entry, "email"));
        account.name = demo_detail::textField (entry, "name");
        account.salt = demo_detail::textField (entry, "salt");
        account.passwordHash = demo_detail::textField (entry, "passwordSha256");
        for (auto& id : entry.value ("owns", Json::array()))
            if (id.is_string())
                account.owns.insert (id.get<std::string>());

        if (! account.email.empty() && ! account.passwordHash.empty() && impl->accounts.count (account.email) == 0)
        {
            impl->accounts[account.email] = account;
            impl->registered.insert (account.email);
        }
    }

    const auto sessions = state.value ("sessions", Json::object());
    for (auto& [hash, email] : sessions.items())
        if (email.is_string() && impl->accounts.count (email.get<std::string>()) > 0)
            impl->sessions[hash] = email.get<std::string>();

    const auto products = state.value ("products", Json::object());
    for (auto& [id, fields] : products.items())
    {
        auto* product = impl->productOf (id);
        if (product == nullptr || ! fields.is_object())
            continue;
        // A value keeps the type the data set gives the field.
        for (auto* field : demo_detail::editableFields)
            if (fields.contains (field) && product->contains (field)
                && fields[field].type() == (*product)[field].type())
                (*product)[field] = fields[field];
    }

    if (state.contains ("messages") && state["messages"].is_array())
        impl->board.load (Json { { "messages", state["messages"] } });
}

bool DemoService::keepStateIn (const std::string& path, std::string& note)
{
    Json state;
    const auto outcome = DemoStateFile::read (path, state, note);
    if (outcome == DemoStateFile::Outcome::read)
        restore (state);

    std::lock_guard<std::mutex> guard (impl->saveLock);
    impl->statePath = path;
    return outcome != DemoStateFile::Outcome::unreadable;
}

void DemoService::saveState()
{
    std::lock_guard<std::mutex> guard (impl->saveLock);
    if (impl->statePath.empty())
        return;

    // Taken and written under one lock, so saves land in the order of the changes.
    if (! DemoStateFile::save (impl->statePath, stateSnapshot()))
        std::cerr << "quorvelle-webservice: could not save " << impl->statePath << "\n";
}

//==============================================================================
bool DemoService::parseVersionMode (const std::string& text, VersionMode& mode)
{
    if (text == "current")   { mode = VersionMode::current;   return true; }
    if (text == "newer")     { mode = VersionMode::newer;     return true; }
    if (text == "mandatory") { mode = VersionMode::mandatory; return true; }
    if (text == "newer-unsigned") { mode = VersionMode::newerUnsigned; return true; }
    if (text == "newer-badsig")   { mode = VersionMode::newerBadSignature; return true; }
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

bool DemoService::addGeneratedProducts (int count, const std::string& ownerEmail)
{
    if (count < 1 || count > GeneratedCatalogue::maxProducts)
        return false;

    auto list = Json::parse (GeneratedCatalogue::catalogueJson (count), nullptr, false);
    if (! list.is_array())
        return false;

    std::lock_guard<std::mutex> guard (impl->lock);
    auto owner = impl->accounts.find (demo_detail::toLower (ownerEmail));
    if (owner == impl->accounts.end() || impl->generatedCount > 0)
        return false;

    for (auto& product : list)
    {
        owner->second.owns.insert (product.value ("id", ""));
        impl->catalogue.push_back (product);
    }

    impl->generatedCount = count;
    return true;
}

bool DemoService::isUsable() const
{
    return impl->usable;
}

ScriptedReply DemoService::answer (const RecordedRequest& request, const std::string& origin)
{
    try
    {
        auto reply = route (request, origin);
        // Every change comes by POST, PUT or DELETE; what it changed is kept.
        if (reply.status == 200 && request.method != "GET" && request.method != "HEAD")
            saveState();
        return reply;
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

    auto suffixAfter = [&path] (const std::string& prefix) -> std::string
    {
        return path.size() > prefix.size() && path.compare (0, prefix.size(), prefix) == 0
                 ? path.substr (prefix.size()) : std::string();
    };

    struct Route
    {
        const char* method;
        const char* path;
        std::function<ScriptedReply()> answer;
    };

    const Route routes[] = {
        { "GET",    "/api/version.php",               [&] { return impl->version (origin); } },
        { "POST",   "/api/auth/login.php",            [&] { return impl->login (request); } },
        { "POST",   "/api/auth/register.php",         [&] { return impl->registerAccount (request); } },
        { "POST",   "/api/auth/forgot-password.php",  [&] { return impl->forgotPassword (request); } },
        { "GET",    "/api/admin/whoami.php",          [&] { return impl->whoami (request); } },
        { "GET",    "/api/products/",                 [&] { return impl->products (request, origin); } },
        { "GET",    "/api/products",                  [&] { return impl->products (request, origin); } },
        { "GET",    "/api/messages/",                 [&] { return impl->messageList (request); } },
        { "GET",    "/api/messages",                  [&] { return impl->messageList (request); } },
        { "POST",   "/api/messages/read.php",         [&] { return impl->markRead (request); } },
        { "GET",    "/api/admin/products.php",        [&] { return impl->adminProducts (request, origin); } },
        { "PUT",    "/api/admin/products.php",        [&] { return impl->saveProduct (request, origin); } },
        { "GET",    "/api/admin/users.php",           [&] { return impl->users (request); } },
        { "GET",    "/api/admin/messages.php",        [&] { return impl->sentMessages (request); } },
        { "POST",   "/api/admin/messages.php",        [&] { return impl->sendMessage (request); } },
        { "DELETE", "/api/admin/messages.php",        [&] { return impl->withdrawMessage (request); } },
    };

    if (auto update = UpdateRoutes::answer (request))
        return *update;
    if (auto support = impl->support.answer (request))
        return *support;
    if (auto website = ProductPageRoutes::answer (request))
        return *website;

    if (auto generated = GeneratedCatalogue::answer (request, impl->generatedCount))
        return *generated;

    // A route is its method and path together: anything else is not found.
    for (auto& r : routes)
        if (path == r.path && method == r.method)
            return r.answer();

    if (method == "GET")
    {
        auto id = suffixAfter ("/api/downloads/");
        if (! id.empty() && isSafeName (id))
            return impl->download (request, id);

        auto file = suffixAfter ("/files/");
        if (! file.empty() && isSafeName (file))
            return impl->file (file);

        auto image = suffixAfter ("/images/");
        if (! image.empty())
            return impl->image (image);

        auto trailing = [] (std::string slug)
        {
            if (! slug.empty() && slug.back() == '/')
                slug.pop_back();
            return isSafeName (slug) ? slug : std::string();
        };

        if (auto slug = trailing (suffixAfter ("/test-site/products/")); ! slug.empty())
            return impl->page (slug);
        if (auto slug = trailing (suffixAfter ("/products/")); ! slug.empty())
            return impl->productPage (slug, origin);
        if (auto slug = trailing (suffixAfter ("/store/")); ! slug.empty())
            return impl->storePage (slug, origin);
        if (path == "/" || path == "/store/" || path == "/store")
            return impl->storeFront (origin);
    }

    return error (404, "Not found");
}

} // namespace webservice
