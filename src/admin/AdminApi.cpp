#include "admin/AdminApi.h"

#include "services/AuthManager.h"
#include "services/HttpClient.h"
#include "services/HubLog.h"
#include "services/HubSettings.h"
#include "services/JsonFiles.h"

#include <juce_events/juce_events.h>

namespace adminapi_detail
{
constexpr const char* logCategory = "admin";

DetachedWorkers& workers()
{
    static DetachedWorkers starter;
    return starter;
}
} // namespace adminapi_detail

struct AdminApi::RequestJob
{
    HttpRequest request;
    /** The address without its query: what the log may show. */
    juce::String addressForLog;
    juce::String tokenCarried;
    Callback callback;
    std::shared_ptr<std::atomic<bool>> alive;
    juce::WeakReference<AuthManager> authManager;   // carried back only
};

struct AdminApi::Result
{
    Callback callback;
    juce::var reply;
    int status = 0;
    std::shared_ptr<std::atomic<bool>> alive;
    juce::String tokenCarried;
    juce::WeakReference<AuthManager> authManager;
};

//==============================================================================
AdminApi::AdminApi (AuthManager* authManagerToUse)
    : authManager (authManagerToUse),
      alive (std::make_shared<std::atomic<bool>> (true))
{
    jassert (authManager != nullptr);
}

AdminApi::~AdminApi()
{
    alive->exchange (false);
}

void AdminApi::setWorkerLauncherForTesting (DetachedWorkers::Launcher launcher)
{
    adminapi_detail::workers().setLauncherForTesting (std::move (launcher));
}

juce::String AdminApi::addressFor (const juce::String& path)
{
    return HubSettings::getApiOrigin() + "/api/admin/" + path;
}

void AdminApi::get (const juce::String& path, Callback callback)
{
    request ("GET", path, {}, std::move (callback));
}

void AdminApi::del (const juce::String& path, Callback callback)
{
    request ("DELETE", path, {}, std::move (callback));
}

void AdminApi::request (const juce::String& method, const juce::String& path, const juce::var& body, Callback callback)
{
    auto job = std::make_shared<RequestJob>();
    job->request.url = addressFor (path);
    job->addressForLog = job->request.url.upToFirstOccurrenceOf ("?", false, false);
    job->request.verb = method;
    job->tokenCarried = authManager->getAuthToken();
    // The same header text with every verb; without a sign-in it ends after "Bearer ".
    job->request.headers = "Content-Type: application/json\r\nAuthorization: Bearer " + job->tokenCarried;
    job->request.connectTimeoutMs = connectTimeoutMs;
    job->request.maxRedirects = maxRedirects;
    // The token and any body stay on the API origin: a redirect elsewhere is not followed.
    job->request.carriesCredentials = true;
    job->callback = std::move (callback);
    job->alive = alive;
    job->authManager = authManager;

    if (body.isObject() || body.isArray())
    {
        const auto text = juce::JSON::toString (body);
        job->request.body = juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    if (adminapi_detail::workers().start ([job] { requestJob (*job); }))
        return;

    // No thread: the request fails as if no connection was made, delivered
    // later so the caller never sees its own reply inline.
    HubLog::getInstance().write (adminapi_detail::logCategory,
                                 method + " " + job->addressForLog + " -> 0 (no worker thread)");
    Result none;
    none.callback = job->callback;
    none.alive = job->alive;
    none.tokenCarried = job->tokenCarried;
    none.authManager = job->authManager;
    juce::MessageManager::callAsync ([none] { deliver (none); });
}

void AdminApi::requestJob (RequestJob& job)
{
    const auto response = HttpClient::perform (job.request);

    Result result;
    result.callback = job.callback;
    result.alive = job.alive;
    result.tokenCarried = job.tokenCarried;
    result.authManager = job.authManager;
    result.status = response.connected ? response.status : 0;

    // Parsed whatever the status, so an "error" text reaches the caller; a
    // body cut short counts as unreadable.
    if (response.connected && response.complete)
        parseJsonReply (response.body, result.reply);

    if (result.status != 200)
        HubLog::getInstance().write (adminapi_detail::logCategory,
                                     job.request.verb + " " + job.addressForLog + " -> " + juce::String (result.status));

    juce::MessageManager::callAsync ([result] { deliver (result); });
}

void AdminApi::deliver (const Result& result)
{
    if (! result.alive->load())
        return;

    // A reply to an earlier sign-in (signed out, or another user since)
    // must not reach the page of the current one.
    auto* manager = result.authManager.get();
    if (manager != nullptr && manager->getAuthToken() != result.tokenCarried)
        return;

    if (result.status == 401 && manager != nullptr)
        manager->handleUnauthorized (result.tokenCarried);

    // Signing out may have hidden the page; it is still alive, so the
    // callback runs (and shows the refusal on the hidden page).
    if (result.alive->load() && result.callback)
        result.callback (result.reply, result.status);
}
