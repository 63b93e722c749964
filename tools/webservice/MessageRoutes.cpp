/*
 * HTTP handlers for the demo's message board: reading one's inbox, marking messages read, and an
 * administrator's list, send and withdraw. Every handler shares one DemoState and holds its lock
 * while it reads accounts or products. signedInEmail releases the lock before the inbox and
 * read-mark calls to the board. Administrator routes keep the lock across the check, the recipient
 * count and the board call. Replies are JSON, and errors come back through demo_detail::error with
 * 400, 401 or 404.
 */
#include "MessageRoutes.h"
#include "DemoHelpers.h"

#include <cstdlib>

namespace webservice
{

using Json = nlohmann::ordered_json;

// Keeps a reference only, so sharedState must outlive these routes.
MessageRoutes::MessageRoutes (DemoState& sharedState)
    : state (sharedState)
{
}

std::optional<std::string> MessageRoutes::signedInEmail (const RecordedRequest& request)
{
    // The account's email is copied out, so the caller works with it after this lock is released.
    std::lock_guard<std::mutex> guard (state.lock);
    if (auto* account = state.accountOf (request))
        return account->email;
    return std::nullopt;
}

ScriptedReply MessageRoutes::messageList (const RecordedRequest& request, const std::string& origin)
{
    const auto email = signedInEmail (request);
    if (! email)
        return demo_detail::error (401, "Unauthorized");

    return demo_detail::jsonReply (200, demo_detail::withOrigin (state.board.inbox (*email), origin));
}

ScriptedReply MessageRoutes::markRead (const RecordedRequest& request)
{
    // Ids may come as an "ids" array, a single "id" or both. Non-integers are ignored and
    // duplicates collapse: {"ids": [3, "x", 3], "id": 5} gives {3, 5}.
    auto body = demo_detail::bodyObject (request);

    std::set<int64_t> ids;
    for (auto& id : body.value ("ids", Json::array()))
        if (id.is_number_integer())
            ids.insert (id.get<int64_t>());
    if (body.contains ("id") && body["id"].is_number_integer())
        ids.insert (body["id"].get<int64_t>());

    const auto email = signedInEmail (request);
    if (! email)
        return demo_detail::error (401, "Unauthorized");

    // With "all" true the id list may be empty; otherwise at least one integer id is needed.
    auto all = body.value ("all", false);
    if (! all && ids.empty())
        return demo_detail::error (400, "Nothing to mark");

    auto unread = state.board.markRead (*email, all, ids);
    return demo_detail::jsonReply (200, Json { { "success", true }, { "unread", unread } });
}

// Expects state.lock held, as every caller holds it. Adds to recipients without clearing it.
// Inactive accounts are skipped; owns is only consulted for "product", whose id must name a known
// product.
bool MessageRoutes::recipientsOf (const std::string& audience, const std::string& productId, std::set<std::string>& recipients)
{
    if (audience != "all" && audience != "product")
        return false;
    if (audience == "product" && state.productOf (productId) == nullptr)
        return false;

    for (auto& [email, account] : state.accounts)
        if (account.isActive && (audience == "all" || state.owns (account, productId)))
            recipients.insert (email);

    return true;
}

ScriptedReply MessageRoutes::sentMessages (const RecordedRequest& request)
{
    std::lock_guard<std::mutex> guard (state.lock);
    ScriptedReply refusal;
    if (state.administrator (request, refusal) == nullptr)
        return refusal;

    // The presence of "audience_count" alone selects counting mode; a missing audience is counted
    // as "all".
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

    // Runs under state.lock; a product no longer in the catalogue is shown with an empty name.
    return demo_detail::jsonReply (200, state.board.sentList ([this] (const std::string& id)
    {
        auto* product = state.productOf (id);
        return product != nullptr ? product->value ("name", "") : std::string();
    }));
}

ScriptedReply MessageRoutes::sendMessage (const RecordedRequest& request)
{
    using namespace demo_detail;

    auto body = bodyObject (request);

    DemoMessageBoard::Message message;
    message.title = trim (textField (body, "title"));
    message.body = textField (body, "body");
    message.audience = textField (body, "audience");
    message.productId = textField (body, "productId");
    // A present but non-boolean "sendEmail" is refused instead of being read as false.
    if (body.contains ("sendEmail") && ! body["sendEmail"].is_boolean())
        return error (400, "\"sendEmail\" must be true or false");
    message.sendEmail = body.value ("sendEmail", false);

    // The title is stored trimmed; the body is checked on its trimmed form but stored as sent.
    if (message.title.empty())
        return error (400, "Give it a title.");
    if (trim (message.body).empty())
        return error (400, "Give it something to say.");

    std::lock_guard<std::mutex> guard (state.lock);
    ScriptedReply refusal;
    if (state.administrator (request, refusal) == nullptr)
        return refusal;

    // For everyone the product id is dropped, so the stored message names no product.
    if (message.audience == "all")
        message.productId.clear();

    if (! recipientsOf (message.audience, message.productId, message.recipients))
        return error (400, "Choose everyone or the owners of a product");
    if (message.recipients.empty())
        return error (400, "Nobody would receive this message");

    // Taken before the move, since message is not read after send.
    auto sentTo = (int64_t) message.recipients.size();
    auto id = state.board.send (std::move (message));
    return jsonReply (200, Json { { "success", true }, { "id", id }, { "sentTo", sentTo } });
}

ScriptedReply MessageRoutes::withdrawMessage (const RecordedRequest& request)
{
    std::lock_guard<std::mutex> guard (state.lock);
    ScriptedReply refusal;
    if (state.administrator (request, refusal) == nullptr)
        return refusal;

    auto id = request.params.find ("id");
    char* end = nullptr;
    // The parse result is used only once the checks below pass. Those checks short-circuit on a
    // missing id before reading end. "12x" and an empty value are both refused.
    auto value = id != request.params.end() ? std::strtoll (id->second.c_str(), &end, 10) : 0;
    if (id == request.params.end() || id->second.empty() || *end != '\0')
        return demo_detail::error (400, "A message id is required");

    if (! state.board.withdraw (value))
        return demo_detail::error (404, "Message not found");

    return demo_detail::jsonReply (200, Json { { "success", true } });
}

} // namespace webservice
