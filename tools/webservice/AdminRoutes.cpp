/*
 * Backs the administrators' catalogue editor and user list on the shared DemoState. Catalogue
 * entries keep camelCase keys with a boolean "active"; the editor sees and sends snake_case keys
 * with "active" as 0 or 1, and adminEntry and saveProduct translate between the two. Every handler
 * holds the state's lock while it checks for an administrator and reads or changes the data.
 * Placeholders for the service's origin in the texts are replaced on the way out.
 */
#include "AdminRoutes.h"
#include "DemoHelpers.h"

namespace webservice
{

using Json = nlohmann::ordered_json;

AdminRoutes::AdminRoutes (DemoState& sharedState)
    : state (sharedState)
{
}

// Missing catalogue keys get defaults: empty texts, price 0 and active 1.
Json AdminRoutes::adminEntry (const Json& product)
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

ScriptedReply AdminRoutes::adminProducts (const RecordedRequest& request, const std::string& origin)
{
    std::lock_guard<std::mutex> guard (state.lock);
    ScriptedReply refusal;
    if (state.administrator (request, refusal) == nullptr)
        return refusal;

    Json list = Json::array();
    for (auto& product : state.catalogue)
        list.push_back (demo_detail::withOrigin (adminEntry (product), origin));

    return demo_detail::jsonReply (200, Json { { "products", list } });
}

ScriptedReply AdminRoutes::saveProduct (const RecordedRequest& request, const std::string& origin)
{
    using namespace demo_detail;

    // Parsing without exceptions gives a non-object for bad JSON, which fails the test below.
    auto body = Json::parse (request.body, nullptr, false);
    // All checks come before the lock and the administrator check, so a malformed body gets 400
    // even without credentials, and nothing is written unless every field is valid.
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

    // An integer of 0 or more; 12.5 or -1 are refused with 400.
    if (body.contains ("price_cents") && (! body["price_cents"].is_number_integer() || body["price_cents"].get<int64_t>() < 0))
        return error (400, "\"price_cents\" must be a whole number of cents, 0 or more");

    if (body.contains ("active") && ! body["active"].is_number_integer() && ! body["active"].is_boolean())
        return error (400, "\"active\" must be 0 or 1");

    // A blank name such as "  " is refused, but a valid name is stored untrimmed.
    if (body.contains ("name") && trim (body["name"].get<std::string>()).empty())
        return error (400, "A product needs a name");

    std::lock_guard<std::mutex> guard (state.lock);
    ScriptedReply refusal;
    if (state.administrator (request, refusal) == nullptr)
        return refusal;

    // Only keys from textKeys, price_cents and active are applied; the id and any other key are
    // never written.
    auto* product = state.productOf (body["id"].get<std::string>());
    if (product == nullptr)
        return error (404, "Product not found");

    for (auto& [key, field] : textKeys)
        if (body.contains (key))
            (*product)[field] = body[key].get<std::string>();

    if (body.contains ("price_cents"))
        (*product)["priceCents"] = body["price_cents"].get<int64_t>();

    // An integer counts as true when it is not zero, so 2 stores true and 0 stores false.
    if (body.contains ("active"))
        (*product)["active"] = body["active"].is_boolean() ? body["active"].get<bool>()
                                                           : body["active"].get<int64_t>() != 0;

    // The reply carries the product as the editor sees it after the change.
    return jsonReply (200, Json { { "success", true }, { "product", withOrigin (adminEntry (*product), origin) } });
}

ScriptedReply AdminRoutes::users (const RecordedRequest& request)
{
    std::lock_guard<std::mutex> guard (state.lock);
    ScriptedReply refusal;
    if (state.administrator (request, refusal) == nullptr)
        return refusal;

    Json list = Json::array();
    for (auto& [email, account] : state.accounts)
        list.push_back (Json { { "email", account.email }, { "name", account.name },
                               { "is_admin", account.isAdmin ? 1 : 0 }, { "is_active", account.isActive ? 1 : 0 } });

    return demo_detail::jsonReply (200, Json { { "users", list } });
}

} // namespace webservice
