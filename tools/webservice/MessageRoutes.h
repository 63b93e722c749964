#pragma once

#include "DemoState.h"
#include "WebServiceFixture.h"

#include <optional>
#include <set>
#include <string>

namespace webservice
{

/** Messages: a member's inbox and read marks, and what administrators
    send, count the audience of, list and withdraw. Any server thread;
    takes the state's lock itself. */
class MessageRoutes
{
public:
    explicit MessageRoutes (DemoState& sharedState);

    /** GET "/api/messages": the signed-in account's inbox; links written
        "${ORIGIN}/..." lead to this server's own website. */
    ScriptedReply messageList (const RecordedRequest& request, const std::string& origin);

    /** POST "/api/messages/read.php": "all", "ids" or "id". */
    ScriptedReply markRead (const RecordedRequest& request);

    /** GET "/api/admin/messages.php": the sent messages, or with
        "audience_count" the number a message would reach. */
    ScriptedReply sentMessages (const RecordedRequest& request);

    /** POST "/api/admin/messages.php". */
    ScriptedReply sendMessage (const RecordedRequest& request);

    /** DELETE "/api/admin/messages.php?id=N". */
    ScriptedReply withdrawMessage (const RecordedRequest& request);

private:
    /** The email of the request's signed-in account; none without a valid
        session. Takes the lock. */
    std::optional<std::string> signedInEmail (const RecordedRequest& request);

    /** The accounts a message to this audience reaches; false for an
        audience or product that does not exist. Lock held. */
    bool recipientsOf (const std::string& audience, const std::string& productId, std::set<std::string>& recipients);

    DemoState& state;
};

} // namespace webservice
