/*
 * Loads the demo data set from five JSON files in folder and provides the lookups the routes
 * share: the account behind a bearer token, ownership including companions, a product by id, new
 * sessions and the administrator check. snapshot and restore turn what requests changed into a
 * JSON document and back. Only registered accounts, sessions, editable fields of the data set's
 * products and the messages go into that document, and restore never replaces an account that
 * already exists. The lookups expect the caller to hold lock; snapshot and restore take it
 * themselves.
 */
#include "DemoState.h"
#include "DemoHelpers.h"

namespace webservice
{

using Json = nlohmann::ordered_json;

bool DemoState::load()
{
    using namespace demo_detail;

    // With exceptions off, text that is not JSON becomes a discarded value, which the is_object
    // checks below turn into false.
    auto products = Json::parse (readFile (folder + "/products.json"), nullptr, false);
    versionDocument = Json::parse (readFile (folder + "/version.json"), nullptr, false);
    auto accountList = Json::parse (readFile (folder + "/accounts.json"), nullptr, false);
    auto downloads = Json::parse (readFile (folder + "/downloads.json"), nullptr, false);
    auto messages = Json::parse (readFile (folder + "/messages.json"), nullptr, false);

    // The board's messages are only loaded when every earlier check passes, because of
    // short-circuit evaluation.
    if (! products.is_object() || ! products.contains ("products") || ! products["products"].is_array()
        || ! versionDocument.is_object() || ! accountList.is_object() || ! downloads.is_object()
        || ! board.load (messages))
        return false;

    catalogue = products["products"];
    // Records which ids came from the data set; snapshot saves edits for these ids only.
    for (auto& product : catalogue)
        dataSetIds.insert (product.value ("id", ""));

    for (auto& entry : accountList.value ("accounts", Json::array()))
    {
        Account account;
        account.email = toLower (entry.value ("email", ""));
        account.name = entry.value ("name", "");
        account.isAdmin = entry.value ("isAdmin", false);
        // A missing "active" counts as active, and a missing "isAdmin" counts as not an
        // administrator.
        account.isActive = entry.value ("active", true);
        account.salt = entry.value ("salt", "");
        account.passwordHash = entry.value ("passwordSha256", "");
        for (auto& id : entry.value ("owns", Json::array()))
            if (id.is_string())
                account.owns.insert (id.get<std::string>());

        // Entries without an e-mail are dropped, and a later entry with the same e-mail replaces
        // an earlier one.
        if (! account.email.empty())
            accounts[account.email] = account;
    }

    auto readMap = [&downloads] (const char* key, std::map<std::string, std::string>& into)
    {
        // A missing key reads as an empty object, and values that are not strings are skipped.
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

DemoState::Account* DemoState::accountOf (const RecordedRequest& request)
{
    auto token = demo_detail::bearerToken (request);
    if (token.empty())
        return nullptr;

    // Sessions are keyed by the SHA-256 of the token, so a token is looked up through its hash and
    // is never stored itself.
    auto found = sessions.find (demo_detail::sha256Hex (token));
    if (found == sessions.end())
        return nullptr;

    auto account = accounts.find (found->second);
    // A session whose account is inactive or no longer exists yields nullptr, just as an unknown
    // token does.
    return account != accounts.end() && account->second.isActive ? &account->second : nullptr;
}

bool DemoState::owns (const Account& account, const std::string& id) const
{
    if (account.owns.count (id) > 0)
        return true;

    auto owner = companionOf.find (id);
    // Looks up a single level only: with "006" -> "001", an owner of "001" owns "006", but a
    // companion of "006" is not covered.
    return owner != companionOf.end() && account.owns.count (owner->second) > 0;
}

Json* DemoState::productOf (const std::string& id)
{
    // A linear scan that returns the first match; the pointer points into catalogue and becomes
    // invalid if catalogue grows and reallocates.
    for (auto& p : catalogue)
        if (p.value ("id", "") == id)
            return &p;
    return nullptr;
}

std::string DemoState::startSession (const Account& account)
{
    auto token = demo_detail::randomToken();
    // An empty token is not recorded, so the caller receives "" and no session is made.
    if (! token.empty())
        sessions[demo_detail::sha256Hex (token)] = account.email;
    return token;
}

const DemoState::Account* DemoState::administrator (const RecordedRequest& request, ScriptedReply& refusal)
{
    auto* account = accountOf (request);

    // refusal is written only on failure: 401 when nobody is signed in, 403 for an account that is
    // not an administrator.
    if (account == nullptr)
        refusal = demo_detail::error (401, "Unauthorized");
    else if (! account->isAdmin)
        refusal = demo_detail::error (403, "Administrators only");

    return account != nullptr && account->isAdmin ? account : nullptr;
}

//==============================================================================
// What people changed, kept across restarts of the demo server.

namespace demo_detail
{
    // The catalogue fields an administrator can change.
    const char* const editableFields[] = { "name", "version", "category", "accentColor", "webUrl",
                                           "manualUrl", "imageUrl", "description", "priceCents", "active" };
}

Json DemoState::snapshot()
{
    Json state = Json::object();
    {
        std::lock_guard<std::mutex> guard (lock);

        state["sessions"] = sessions;

        auto newAccounts = Json::array();
        // Only accounts made by registration are saved; isAdmin and isActive are left out, so
        // restored accounts get the defaults (not an administrator, active).
        for (auto& email : registered)
        {
            auto found = accounts.find (email);
            if (found == accounts.end())
                continue;
            auto& a = found->second;
            newAccounts.push_back (Json { { "email", a.email }, { "name", a.name }, { "salt", a.salt },
                                          { "passwordSha256", a.passwordHash }, { "owns", a.owns } });
        }
        state["accounts"] = newAccounts;

        auto products = Json::object();
        for (auto& product : catalogue)
        {
            auto id = product.value ("id", "");
            if (dataSetIds.count (id) == 0)   // the generated catalogue is made afresh
                continue;
            auto& fields = products[id] = Json::object();
            for (auto* field : demo_detail::editableFields)
                if (product.contains (field))
                    fields[field] = product[field];
        }
        state["products"] = products;
    }
    state["messages"] = board.document()["messages"];
    return state;
}

void DemoState::restore (const Json& state)
{
    std::lock_guard<std::mutex> guard (lock);

    for (auto& entry : state.value ("accounts", Json::array()))
    {
        Account account;
        account.email = demo_detail::toLower (demo_detail::textField (entry, "email"));
        account.name = demo_detail::textField (entry, "name");
        account.salt = demo_detail::textField (entry, "salt");
        account.passwordHash = demo_detail::textField (entry, "passwordSha256");
        for (auto& id : entry.value ("owns", Json::array()))
            if (id.is_string())
                account.owns.insert (id.get<std::string>());

        // An entry needs an e-mail and a password hash, and it never replaces an account of the
        // data set or one restored earlier.
        if (! account.email.empty() && ! account.passwordHash.empty() && accounts.count (account.email) == 0)
        {
            accounts[account.email] = account;
            registered.insert (account.email);
        }
    }

    // Comes after the accounts, so that sessions for registered accounts find their account; a
    // session for an unknown e-mail is dropped.
    const auto keptSessions = state.value ("sessions", Json::object());
    for (auto& [hash, email] : keptSessions.items())
        if (email.is_string() && accounts.count (email.get<std::string>()) > 0)
            sessions[hash] = email.get<std::string>();

    const auto products = state.value ("products", Json::object());
    for (auto& [id, fields] : products.items())
    {
        auto* product = productOf (id);
        // Saved ids that are no longer in the catalogue are ignored.
        if (product == nullptr || ! fields.is_object())
            continue;
        // A value keeps the type the data set gives the field.
        for (auto* field : demo_detail::editableFields)
            if (fields.contains (field) && product->contains (field)
                && fields[field].type() == (*product)[field].type())
                (*product)[field] = fields[field];
    }

    // The board is replaced only when "messages" is an array; otherwise the data set's messages
    // stay.
    if (state.contains ("messages") && state["messages"].is_array())
        board.load (Json { { "messages", state["messages"] } });
}

} // namespace webservice
