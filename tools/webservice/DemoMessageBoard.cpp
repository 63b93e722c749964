/*
 * Keeps the demo service's sent messages in memory behind one mutex, loading them from and saving
 * them to a JSON document of the same shape. Messages stay sorted newest first by id: load sorts
 * them descending and send puts each new, higher id at the front, which inbox and sentList rely
 * on. Recipients and read marks are sets of lower-case addresses, so an address must be passed in
 * lower case to match. A withdrawn message is only marked inactive and is kept.
 */
#include "DemoMessageBoard.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace webservice
{

namespace messageboard_detail
{
    std::string toLower (std::string text)
    {
        std::transform (text.begin(), text.end(), text.begin(),
                        [] (unsigned char c) { return (char) std::tolower (c); });
        return text;
    }

    // A list that is not an array, and items that are not strings, are skipped; duplicates that
    // differ only in case collapse into one.
    std::set<std::string> addresses (const nlohmann::ordered_json& list)
    {
        std::set<std::string> result;
        if (list.is_array())
            for (auto& item : list)
                if (item.is_string())
                    result.insert (toLower (item.get<std::string>()));
        return result;
    }

    std::string nowText()
    {
        // Formatted in UTC as "YYYY-MM-DD HH:MM:SS", 19 characters, well inside the buffer.
        auto now = std::time (nullptr);
        std::tm parts {};
        gmtime_r (&now, &parts);
        char text[32];
        std::strftime (text, sizeof (text), "%Y-%m-%d %H:%M:%S", &parts);
        return text;
    }
}

bool DemoMessageBoard::load (const Json& document)
{
    using namespace messageboard_detail;

    // The shape is checked before the lock is taken or anything is cleared.
    if (! document.is_object() || ! document.contains ("messages") || ! document["messages"].is_array())
        return false;

    std::lock_guard<std::mutex> guard (lock);
    messages.clear();

    for (auto& entry : document["messages"])
    {
        if (! entry.is_object())
            return false;

        Message m;
        m.id = entry.value ("id", (int64_t) 0);
        m.title = entry.value ("title", "");
        m.body = entry.value ("body", "");
        m.productId = entry.value ("productId", "");
        m.createdAt = entry.value ("createdAt", "");
        // A missing audience defaults to "all", a missing id to 0, and a message counts as active
        // unless it says otherwise.
        m.audience = entry.value ("audience", "all");
        m.active = entry.value ("active", true);
        m.sendEmail = entry.value ("sendEmail", false);
        m.recipients = addresses (entry.value ("recipients", Json::array()));
        m.readBy = addresses (entry.value ("readBy", Json::array()));

        // Keeps the highest id seen, so send numbers new messages above every loaded one.
        lastId = std::max (lastId, m.id);
        messages.push_back (std::move (m));
    }

    // Sorted by descending id so the list reads newest first.
    std::sort (messages.begin(), messages.end(), [] (const Message& a, const Message& b) { return a.id > b.id; });
    return true;
}

DemoMessageBoard::Json DemoMessageBoard::document() const
{
    std::lock_guard<std::mutex> guard (lock);
    auto list = Json::array();

    for (auto& m : messages)
        list.push_back (Json { { "id", m.id }, { "title", m.title }, { "body", m.body },
                               { "productId", m.productId }, { "createdAt", m.createdAt },
                               { "audience", m.audience }, { "active", m.active }, { "sendEmail", m.sendEmail },
                               { "recipients", m.recipients }, { "readBy", m.readBy } });

    return Json { { "messages", list } };
}

// Takes no lock itself: inbox and markRead call it while already holding the non-recursive mutex,
// and locking again would deadlock. Withdrawn messages never count as unread.
int DemoMessageBoard::unreadCount (const std::string& email) const
{
    int unread = 0;
    for (auto& m : messages)
        if (m.active && m.recipients.count (email) > 0 && m.readBy.count (email) == 0)
            ++unread;
    return unread;
}

DemoMessageBoard::Json DemoMessageBoard::inbox (const std::string& email) const
{
    std::lock_guard<std::mutex> guard (lock);
    auto list = Json::array();

    // Only active messages addressed to the account are listed, in the stored newest-first order.
    for (auto& m : messages)
        if (m.active && m.recipients.count (email) > 0)
            list.push_back (Json { { "id", m.id }, { "title", m.title }, { "body", m.body },
                                   { "productId", m.productId }, { "createdAt", m.createdAt },
                                   { "read", m.readBy.count (email) > 0 } });

    return Json { { "messages", list }, { "unread", unreadCount (email) } };
}

int DemoMessageBoard::markRead (const std::string& email, bool all, const std::set<int64_t>& ids)
{
    std::lock_guard<std::mutex> guard (lock);

    // Only messages addressed to the account are marked; ids of other messages are ignored.
    // Withdrawn messages are marked too, though they no longer count.
    for (auto& m : messages)
        if (m.recipients.count (email) > 0 && (all || ids.count (m.id) > 0))
            m.readBy.insert (email);

    return unreadCount (email);
}

DemoMessageBoard::Json DemoMessageBoard::sentList (const std::function<std::string (const std::string&)>& productName) const
{
    std::lock_guard<std::mutex> guard (lock);
    auto list = Json::array();

    for (auto& m : messages)
        list.push_back (Json { { "id", m.id }, { "title", m.title }, { "active", m.active },
                               { "sentTo", (int64_t) m.recipients.size() }, { "readCount", (int64_t) m.readBy.size() },
                               { "audience", m.audience }, { "productId", m.productId },
                               { "productName", m.productId.empty() ? std::string() : productName (m.productId) },
                               { "createdAt", m.createdAt } });

    return Json { { "messages", list } };
}

int64_t DemoMessageBoard::send (Message message)
{
    std::lock_guard<std::mutex> guard (lock);
    // The caller's id, date, active flag and read marks are overwritten: with lastId 7 the message
    // gets id 8.
    message.id = ++lastId;
    message.createdAt = messageboard_detail::nowText();
    message.active = true;
    message.readBy.clear();
    // Putting the new, highest id at the front keeps the list newest first.
    messages.insert (messages.begin(), std::move (message));
    return lastId;
}

bool DemoMessageBoard::withdraw (int64_t id)
{
    std::lock_guard<std::mutex> guard (lock);
    for (auto& m : messages)
    {
        if (m.id == id)
        {
            // The message stays stored and in document(); inbox leaves it out and sentList shows
            // it as inactive.
            m.active = false;
            return true;
        }
    }
    return false;
}

} // namespace webservice
