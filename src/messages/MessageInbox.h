#pragma once

#include "messages/InboxMessage.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class AuthManager;

/** The signed-in user's inbox: the messages the web service holds for them,
    the service's unread count, and the read mark sent when the user has seen
    them. Owned by MainComponent, which shows the count on the bell and the
    list in the message panel.

    Every member function runs on the message thread. Each request runs on a
    detached worker thread of its own; its reply is applied on the message
    thread only while the inbox exists (a shared alive flag) and only when it
    belongs to the current sign-in (a generation number and the token the
    request carried), so one user's messages never reach the next user. A
    401 to a request is handed to the AuthManager with the token it carried:
    a dead saved session then ends on the sign-in page. */
class MessageInbox
{
public:
    /** The AuthManager is not owned and must outlive the inbox. */
    explicit MessageInbox (AuthManager* authManager);
    ~MessageInbox();

    MessageInbox (const MessageInbox&) = delete;
    MessageInbox& operator= (const MessageInbox&) = delete;

    /** Called after every change of the list or the unread count; may be empty. */
    std::function<void()> onChange;

    /** Fetches the inbox when a user is signed in and no fetch is running. */
    void refresh();

    /** When signed in and the unread count is not 0: marks every message
        read, sets the count to 0, calls onChange, then tells the service. The
        service's count comes back later and calls onChange again. */
    void markAllRead();

    /** Called at sign-out: forgets the list, the count, the loaded and
        loading state and every highlight, and drops the replies of requests
        still running. Calls onChange when anything was shown before. */
    void clearForSignOut();

    const std::vector<InboxMessage>& getMessages() const noexcept { return messages; }
    int getUnreadCount() const noexcept { return unreadCount; }
    bool isLoaded() const noexcept { return loaded; }
    bool isLoading() const noexcept { return loading; }

    /** Applies the reply of the messages request. status is the HTTP status,
        0 when no connection was made; anything but a 2xx JSON object is
        logged and leaves the inbox as it was. */
    void applyReply (const juce::var& reply, int status);

    /** Takes the unread count from a 2xx reply object of the read mark. */
    void applyUnreadReply (const juce::var& reply, int status);

    static constexpr int connectTimeoutMs = 10000;
    static constexpr int maxRedirects = 5;

    /** Starts a detached worker running the job; false when it could not be
        started. Tests replace it to make thread creation fail. */
    using WorkerLauncher = std::function<bool (std::function<void()> job)>;
    static void setWorkerLauncherForTesting (WorkerLauncher launcher);

private:
    struct RequestJob;
    struct Reply;
    using ReplyHandler = void (MessageInbox::*) (const Reply&);

    using Worker = void (*) (RequestJob& job);
    /** The workers of the two requests (worker threads). */
    static void fetchJob (RequestJob& job);
    static void markReadJob (RequestJob& job);
    static void performAndPost (RequestJob& job);
    void startJob (std::unique_ptr<RequestJob> job, Worker worker);
    std::unique_ptr<RequestJob> makeJob (const juce::String& url, const juce::String& headers, ReplyHandler handler);
    void postMarkRead();

    void handleRefusedSession (const Reply& reply);
    void deliverReply (const Reply& reply);
    void deliverUnreadReply (const Reply& reply);
    bool isCurrent (const Reply& reply) const;

    AuthManager* authManager;
    std::vector<InboxMessage> messages;
    int unreadCount = 0;
    bool loaded = false;
    bool loading = false;
    /** Raised at every sign-out; a reply of an older generation is dropped. */
    juce::uint64 signInGeneration = 0;
    std::shared_ptr<std::atomic<bool>> alive;
};
