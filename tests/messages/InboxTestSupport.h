#pragma once

// Shared set-up of the inbox tests: a web-service fixture the API origin
// points at, a signed-in AuthManager, and an inbox that counts its changes.

#include "messages/MessageInbox.h"
#include "services/AuthManager.h"
#include "services/AuthTestSupport.h"
#include "services/HubLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>

namespace inboxtest
{

inline const std::string messagesPath = "/api/messages/";
inline const std::string readPath = "/api/messages/read.php";

/** A messages reply body: each entry is (id, read, createdAt). */
struct Entry
{
    int id;
    bool read;
    std::string createdAt = "2024-03-05 14:30:00";
};

inline std::string messagesBody (const std::vector<Entry>& entries, int unread)
{
    std::string list;
    for (const auto& e : entries)
    {
        if (! list.empty())
            list += ",";
        list += "{\"id\":" + std::to_string (e.id) + ",\"title\":\"Title " + std::to_string (e.id)
              + "\",\"body\":\"Body <b>" + std::to_string (e.id) + "</b>\",\"productId\":\"00"
              + std::to_string (e.id % 10) + "\",\"createdAt\":\"" + e.createdAt + "\",\"read\":"
              + (e.read ? "true" : "false") + "}";
    }
    return "{\"messages\":[" + list + "],\"unread\":" + std::to_string (unread) + "}";
}

/** Counts the lines of the hub log that contain the text. */
inline int logLinesContaining (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (HubLog::getInstance().getRecentText());
    int count = 0;
    for (const auto& line : lines)
        if (line.contains (text))
            ++count;
    return count;
}

/** Launches workers on threads of its own and counts those that have
    finished (and so have posted their reply). */
struct CountingLauncher
{
    std::shared_ptr<std::atomic<int>> finished = std::make_shared<std::atomic<int>> (0);

    CountingLauncher()
    {
        auto counter = finished;
        MessageInbox::setWorkerLauncherForTesting ([counter] (std::function<void()> job)
        {
            std::thread ([job = std::move (job), counter]
            {
                job();
                ++*counter;
            }).detach();
            return true;
        });
    }

    ~CountingLauncher() { MessageInbox::setWorkerLauncherForTesting ({}); }
};

/** Signed in with token "token-a" against a fresh fixture. */
class SignedInInbox : public ::testing::Test
{
protected:
    authtest::ApiFixture api;
    std::unique_ptr<AuthManager> auth;
    std::unique_ptr<MessageInbox> inbox;
    std::shared_ptr<int> changes = std::make_shared<int> (0);

    void SetUp() override
    {
        auth = std::make_unique<AuthManager>();
        ASSERT_TRUE (authtest::signIn (api, *auth, "token-a"));
        inbox = std::make_unique<MessageInbox> (auth.get());
        auto counter = changes;
        inbox->onChange = [counter] { ++*counter; };
    }

    void TearDown() override
    {
        inbox.reset();
        api.server.release();
        auth.reset();
    }

    void scriptMessages (int status, const std::string& body, bool hold = false)
    {
        auto reply = webservice::ScriptedReply::json (status, body);
        reply.hold = hold;
        api.server.script ("GET", messagesPath, reply);
    }

    void scriptRead (int status, const std::string& body, bool hold = false)
    {
        auto reply = webservice::ScriptedReply::json (status, body);
        reply.hold = hold;
        api.server.script ("POST", readPath, reply);
    }

    /** Refreshes and runs the message loop until the reply was delivered. */
    bool refreshAndWait()
    {
        inbox->refresh();
        return inbox->isLoading() && hubtest::pumpUntil ([this] { return ! inbox->isLoading(); });
    }

    /** A state of two messages, one unread, applied through a real reply. */
    void loadTwoMessages()
    {
        scriptMessages (200, messagesBody ({ { 1, false }, { 2, true } }, 1));
        ASSERT_TRUE (refreshAndWait());
        ASSERT_EQ (inbox->getMessages().size(), 2u);
        ASSERT_EQ (inbox->getUnreadCount(), 1);
        *changes = 0;
    }

};

} // namespace inboxtest
