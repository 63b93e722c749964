#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace webservice
{

/** The demo service's messages: what administrators sent, to whom, and who
    has read it. Kept in memory (the service saves document() when it keeps
    its state); guards itself, so any server thread may call. */
class DemoMessageBoard
{
public:
    using Json = nlohmann::ordered_json;

    struct Message
    {
        int64_t id = 0;
        std::string title, body, productId, createdAt;
        std::string audience;              // "all" or "product"
        bool active = true;                // false once withdrawn
        bool sendEmail = false;
        std::set<std::string> recipients;  // lower-case e-mail addresses
        std::set<std::string> readBy;
    };

    /** Reads the "messages" array of the data set's messages.json; false
        when it is not of that shape. */
    bool load (const Json& document);

    /** Every message, withdrawn ones and read marks included, in the shape
        load() reads. */
    Json document() const;

    /** The inbox reply of one account: {"messages": [...], "unread": n},
        newest first, withdrawn messages left out. */
    Json inbox (const std::string& email) const;

    /** Marks every message of the account read, or those with the given
        ids; returns the account's unread count afterwards. */
    int markRead (const std::string& email, bool all, const std::set<int64_t>& ids);

    /** What administrators see: {"messages": [...]} with recipients and
        read counts, newest first, withdrawn ones included. */
    Json sentList (const std::function<std::string (const std::string& productId)>& productName) const;

    /** Stores a new message for the recipients; returns its id. */
    int64_t send (Message message);

    /** False when no message has the id. */
    bool withdraw (int64_t id);

private:
    int unreadCount (const std::string& email) const;

    mutable std::mutex lock;
    std::vector<Message> messages;
    int64_t lastId = 0;
};

} // namespace webservice
