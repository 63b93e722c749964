/*
 * Serves the demo service's account endpoints (sign-in, registration, the forgotten-password
 * request and the administrator check) against one shared DemoState. Each handler reads the JSON
 * body through the demo_detail helpers, rejects bad input before taking the state's lock, and then
 * holds that lock for every lookup and change of accounts and sessions. Passwords are stored as
 * the SHA-256 hex of a per-account salt followed by the password. Sign-in and registration both
 * end by asking the state for a session token and returning it with the public user fields.
 */
#include "AccountRoutes.h"
#include "DemoHelpers.h"

namespace webservice
{

using Json = nlohmann::ordered_json;

AccountRoutes::AccountRoutes (DemoState& sharedState)
    : state (sharedState)
{
}

namespace
{
    // The user fields every sign-in and registration reply shares; salt, hash and owned products
    // are never part of it.
    Json userJson (const DemoState::Account& account)
    {
        return Json { { "email", account.email }, { "name", account.name }, { "isAdmin", account.isAdmin } };
    }
}

ScriptedReply AccountRoutes::login (const RecordedRequest& request)
{
    using namespace demo_detail;

    auto body = bodyObject (request);
    auto email = toLower (trim (textField (body, "email")));
    auto password = textField (body, "password");

    if (email.empty() || password.empty())
        return error (400, "Email and password are required");

    std::lock_guard<std::mutex> guard (state.lock);
    auto found = state.accounts.find (email);

    // Unknown addresses cost the same hashing as known ones.
    static const DemoState::Account nobody { "", "", false, false, "no-account", std::string (64, '0'), {} };
    // The nobody record only evens out the work; the found test below still refuses it whatever
    // the comparison gives.
    const auto& account = found != state.accounts.end() ? found->second : nobody;
    auto matches = sameSecret (sha256Hex (account.salt + password), account.passwordHash);

    if (found == state.accounts.end() || ! matches)
        return error (401, "Invalid email or password");
    // Checked only after the password matched, so the disabled state is told only to someone who
    // knows the password.
    if (! account.isActive)
        return error (403, "This account has been disabled");

    auto token = state.startSession (account);
    if (token.empty())
        return error (500, "Could not start a session");

    return jsonReply (200, Json { { "token", token }, { "user", userJson (account) } });
}

ScriptedReply AccountRoutes::registerAccount (const RecordedRequest& request)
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

    std::lock_guard<std::mutex> guard (state.lock);
    if (state.accounts.count (email) > 0)
        return error (409, "An account with this email already exists");

    DemoState::Account account;
    account.email = email;
    account.name = name;
    // 16 hex characters, which is 8 of randomToken's 32 random bytes.
    account.salt = randomToken().substr (0, 16);
    account.passwordHash = sha256Hex (account.salt + password);

    // New accounts start with the free products.
    for (auto& product : state.catalogue)
        if (product.value ("priceCents", 0) == 0 && product.value ("active", true))
            account.owns.insert (product.value ("id", ""));

    // Stored before the session starts, so the session refers to the map entry and not the local
    // copy.
    auto& stored = state.accounts[email] = account;
    state.registered.insert (email);
    auto token = state.startSession (stored);
    return jsonReply (200, Json { { "token", token }, { "user", userJson (stored) } });
}

ScriptedReply AccountRoutes::forgotPassword (const RecordedRequest& request)
{
    using namespace demo_detail;

    // Nothing in the state is read or changed, so no lock is taken.
    auto email = trim (textField (bodyObject (request), "email"));
    if (email.empty())
        return error (400, "Email is required");

    // The same answer whether or not the account exists.
    return jsonReply (200, Json { { "message", "If an account exists for that email, a reset link has been sent." } });
}

ScriptedReply AccountRoutes::whoami (const RecordedRequest& request)
{
    std::lock_guard<std::mutex> guard (state.lock);
    ScriptedReply refusal;
    // When no administrator signs the request, administrator() fills refusal with the reply to
    // send back.
    auto* admin = state.administrator (request, refusal);
    if (admin == nullptr)
        return refusal;

    return demo_detail::jsonReply (200, Json { { "email", admin->email }, { "isAdmin", true } });
}

} // namespace webservice
