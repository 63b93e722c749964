#pragma once

#include "services/DetachedWorkers.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

class AuthManager;

/** The administration page's web client: every request under the API's
    "/api/admin/" path, each on a detached worker of its own, with the
    signed-in user's bearer token. The reply (parsed JSON, void when it is not
    JSON or nothing came back) and the HTTP status (0: no connection) reach
    the caller's callback on the message thread, at most once, and only while
    the client exists: the client and its requests share an alive flag that
    the destructor clears. Requests are never cancelled; a late one still
    ends on its worker and is dropped.

    A reply is dropped when the sign-in it was made under is no longer the
    current one (its token is not the current token). A 401 to a request
    that carried the current token ends the sign-in
    (AuthManager::handleUnauthorized) before the callback runs.

    Every member function runs on the message thread. */
class AdminApi
{
public:
    using Callback = std::function<void (const juce::var& reply, int status)>;

    static constexpr int connectTimeoutMs = 15000;
    static constexpr int maxRedirects = 5;

    /** The AuthManager is not owned and must outlive the client. */
    explicit AdminApi (AuthManager* authManager);
    ~AdminApi();

    AdminApi (const AdminApi&) = delete;
    AdminApi& operator= (const AdminApi&) = delete;

    void get (const juce::String& path, Callback callback);
    void del (const juce::String& path, Callback callback);

    /** path is relative to "/api/admin/" and may carry a query. A body that
        is a JSON object or array is sent as its JSON text; anything else
        sends no body. */
    void request (const juce::String& method, const juce::String& path, const juce::var& body, Callback callback);

    /** The full address of a path (the query included). */
    static juce::String addressFor (const juce::String& path);

    /** Replaces how the workers start (empty: real threads). Tests only. */
    static void setWorkerLauncherForTesting (DetachedWorkers::Launcher launcher);

private:
    struct RequestJob;
    struct Result;
    static void requestJob (RequestJob& job);
    static void deliver (const Result& result);

    AuthManager* authManager;
    std::shared_ptr<std::atomic<bool>> alive;
};
