#include "messages/MessageInbox.h"

#include "services/DetachedWorkers.h"
#include "services/JsonFiles.h"

#include "catalogue/JsonScalars.h"
#include "services/AuthManager.h"
#include "services/HttpClient.h"
#include "services/HubLog.h"
#include "services/HubSettings.h"

#include <juce_events/juce_events.h>

#include <unordered_map>


namespace messageinbox_detail
{
constexpr const char* logCategory = "messages";

/** The threads of the inbox's requests; tests make their start fail. */
DetachedWorkers& requestWorkers()
{
    static DetachedWorkers workers;
    return workers;
}

bool isSuccessStatus (int status) { return status >= 200 && status < 300; }

/** A JSON object; the framework counts arrays as objects too. */
bool isJsonObject (const juce::var& value) { return value.getDynamicObject() != nullptr; }

InboxMessage readMessage (const juce::var& element)
{
    InboxMessage message;
    // Out of range counts as missing, as in every record the service sends.
    message.id = readJsonInt (element, "id");
    message.title = element.getProperty ("title", {}).toString();
    message.body = element.getProperty ("body", {}).toString();
    message.productId = element.getProperty ("productId", {}).toString();
    message.createdAt = element.getProperty ("createdAt", {}).toString();
    message.read = static_cast<bool> (element.getProperty ("read", {}));
    message.highlight = ! message.read;
    return message;
}
} // namespace messageinbox_detail

//==============================================================================
struct MessageInbox::Reply
{
    juce::var value;          // void when nothing readable came back
    int status = 0;           // 0: no connection
    juce::uint64 generation = 0;
    juce::String tokenCarried;
};

struct MessageInbox::RequestJob
{
    MessageInbox* inbox = nullptr;   // carried back only, never used on the worker
    std::shared_ptr<std::atomic<bool>> alive;
    juce::uint64 generation = 0;
    juce::String tokenCarried;
    HttpRequest request;
    ReplyHandler handler = nullptr;
};

void MessageInbox::setWorkerLauncherForTesting (WorkerLauncher newLauncher)
{
    messageinbox_detail::requestWorkers().setLauncherForTesting (std::move (newLauncher));
}

//==============================================================================
MessageInbox::MessageInbox (AuthManager* authManagerToUse)
    : authManager (authManagerToUse),
      alive (std::make_shared<std::atomic<bool>> (true))
{
    jassert (authManager != nullptr);
}

MessageInbox::~MessageInbox()
{
    alive->exchange (false);
}

void MessageInbox::refresh()
{
    if (! authManager->isSignedIn() || loading)
        return;

    loading = true;
    const auto url = HubSettings::getApiBaseUrl() + "/messages/";
    startJob (makeJob (url, authManager->getBearerHeaderFor (url), &MessageInbox::deliverReply), &MessageInbox::fetchJob);
}

void MessageInbox::markAllRead()
{
    if (! authManager->isSignedIn() || unreadCount == 0)
        return;

    for (auto& message : messages)
        message.read = true;
    unreadCount = 0;

    if (onChange)
        onChange();

    postMarkRead();
}

void MessageInbox::postMarkRead()
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("all", true);
    const auto bodyText = juce::JSON::toString (juce::var (body));

    const auto url = HubSettings::getApiBaseUrl() + "/messages/read.php";
    auto job = makeJob (url, "Content-Type: application/json\r\n" + authManager->getBearerHeaderFor (url),
                        &MessageInbox::deliverUnreadReply);
    job->request.verb = "POST";
    job->request.body = juce::MemoryBlock (bodyText.toRawUTF8(), bodyText.getNumBytesAsUTF8());
    startJob (std::move (job), &MessageInbox::markReadJob);
}

void MessageInbox::clearForSignOut()
{
    ++signInGeneration;

    const bool hadSomething = ! messages.empty() || unreadCount != 0;
    messages.clear();
    unreadCount = 0;
    loaded = false;
    loading = false;

    if (hadSomething && onChange)
        onChange();
}

//==============================================================================
std::unique_ptr<MessageInbox::RequestJob> MessageInbox::makeJob (const juce::String& url, const juce::String& headers,
                                                                 ReplyHandler handler)
{
    auto job = std::make_unique<RequestJob>();
    job->inbox = this;
    job->alive = alive;
    job->generation = signInGeneration;
    job->tokenCarried = authManager->getAuthToken();
    job->handler = handler;
    job->request.url = url;
    job->request.headers = headers;
    job->request.connectTimeoutMs = connectTimeoutMs;
    job->request.maxRedirects = maxRedirects;
    job->request.carriesCredentials = true;
    return job;
}

void MessageInbox::startJob (std::unique_ptr<RequestJob> job, Worker worker)
{
    auto shared = std::shared_ptr<RequestJob> (std::move (job));
    if (messageinbox_detail::requestWorkers().start ([shared, worker] { worker (*shared); }))
        return;

    // No thread: the request fails like an unreachable server, delivered
    // later so the caller never sees its own reply inline.
    HubLog::getInstance().write (messageinbox_detail::logCategory, "could not start a request thread");
    juce::MessageManager::callAsync ([shared]
    {
        if (! shared->alive->load())
            return;
        Reply reply;
        reply.generation = shared->generation;
        reply.tokenCarried = shared->tokenCarried;
        (shared->inbox->*(shared->handler)) (reply);
    });
}

void MessageInbox::fetchJob (RequestJob& job)    { performAndPost (job); }
void MessageInbox::markReadJob (RequestJob& job) { performAndPost (job); }

void MessageInbox::performAndPost (RequestJob& job)
{
    const auto response = HttpClient::perform (job.request);

    auto reply = std::make_shared<Reply>();
    reply->generation = job.generation;
    reply->tokenCarried = job.tokenCarried;
    reply->status = response.connected ? response.status : 0;
    // A body cut short counts as unreadable even if its start parses.
    if (response.connected && response.complete)
        parseJsonReply (response.body, reply->value);

    auto* inbox = job.inbox;
    auto alive = job.alive;
    auto handler = job.handler;
    juce::MessageManager::callAsync ([inbox, alive, handler, reply]
    {
        if (alive->load())
            (inbox->*handler) (*reply);
    });
}

bool MessageInbox::isCurrent (const Reply& reply) const
{
    return reply.generation == signInGeneration && reply.tokenCarried == authManager->getAuthToken();
}

void MessageInbox::handleRefusedSession (const Reply& reply)
{
    // The token this request carried is dead: the AuthManager signs out when
    // it is still the current one (its listeners then clear this inbox); a
    // refusal of an earlier sign-in's token changes nothing.
    if (reply.status == 401)
        authManager->handleUnauthorized (reply.tokenCarried);
}

void MessageInbox::deliverReply (const Reply& reply)
{
    handleRefusedSession (reply);

    // A reply from before the last sign-out: its loading state is gone with it.
    if (reply.generation != signInGeneration)
        return;

    loading = false;
    if (isCurrent (reply))
        applyReply (reply.value, reply.status);
}

void MessageInbox::deliverUnreadReply (const Reply& reply)
{
    handleRefusedSession (reply);

    if (isCurrent (reply))
        applyUnreadReply (reply.value, reply.status);
}

//==============================================================================
void MessageInbox::applyReply (const juce::var& reply, int status)
{
    using namespace messageinbox_detail;
    auto& log = HubLog::getInstance();

    if (status != 0 && ! isSuccessStatus (status))
    {
        log.write (logCategory, "could not read messages (HTTP " + juce::String (status) + ")");
        return;
    }
    if (status == 0 || ! isJsonObject (reply))
    {
        log.write (logCategory, "could not read messages (server unreachable or unparseable)");
        return;
    }

    std::vector<InboxMessage> fresh;
    if (const auto* list = reply.getProperty ("messages", {}).getArray())
    {
        // Looked up by id, not by walking the old list for each message: a
        // long list would make every refresh quadratic. Of two known
        // messages with one id, the later one counts.
        std::unordered_map<juce::int32, bool> knownHighlight;
        knownHighlight.reserve (messages.size());
        for (const auto& known : messages)
            knownHighlight[known.id] = known.highlight;

        fresh.reserve ((size_t) list->size());
        for (const auto& element : *list)
        {
            auto message = readMessage (element);
            if (const auto known = knownHighlight.find (message.id); known != knownHighlight.end())
                message.highlight = known->second;
            fresh.push_back (std::move (message));
        }
    }

    messages = std::move (fresh);
    unreadCount = readJsonInt (reply, "unread");
    loaded = true;

    log.write (logCategory, juce::String ((int) messages.size()) + " message(s), " + juce::String (unreadCount) + " unread");

    if (onChange)
        onChange();
}

void MessageInbox::applyUnreadReply (const juce::var& reply, int status)
{
    using namespace messageinbox_detail;

    if (status != 0 && ! isSuccessStatus (status))
    {
        HubLog::getInstance().write (logCategory, "could not mark messages read (HTTP " + juce::String (status) + ")");
        return;
    }
    // No connection or no object: the local state already shows everything read.
    if (status == 0 || ! isJsonObject (reply))
        return;

    unreadCount = readJsonInt (reply, "unread");

    if (onChange)
        onChange();
}
