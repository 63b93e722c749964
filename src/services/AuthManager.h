#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>

/** The Hub's client of the web API and holder of the sign-in session: the API
    base address, the bearer token, the signed-in e-mail, the remember-me
    choice and the administrator flag. One instance, owned by MainComponent.

    Every member function runs on the message thread, except that the
    callback of makeRequest runs on the request's worker thread.

    The session is kept in ".session" in the Hub data folder, scrambled with a
    per-machine key and readable by the user only. The token itself goes to
    the desktop's secret store when one answers; only without one does it lie
    in that file, and never when the user declined "remember me". */
class AuthManager
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Called on the message thread after a sign-in, a registration or a
            sign-out, with the state at that moment. */
        virtual void authStateChanged (bool signedIn) = 0;
    };

    /** (result, status): status 0 and a void result when no connection was
        made; a body that is not a JSON object or array arrives as an object
        whose only property "rawResponse" holds the text. */
    using RequestCallback = std::function<void (const juce::var& result, int status)>;
    using LoginCallback = std::function<void (bool success, const juce::String& error)>;
    using RegisterCallback = std::function<void (bool success, const juce::String& error, int status)>;
    using ForgotPasswordCallback = std::function<void (bool success, const juce::String& message)>;

    static constexpr int connectTimeoutMs = 10000;

    AuthManager();
    ~AuthManager();

    AuthManager (const AuthManager&) = delete;
    AuthManager& operator= (const AuthManager&) = delete;

    juce::String getAuthToken() const { return authToken; }
    juce::String getUserEmail() const { return userEmail; }
    bool isSignedIn() const { return authToken.isNotEmpty(); }
    bool isAdmin() const { return adminFlag; }
    bool getRememberMe() const { return rememberMe; }
    juce::String getApiBase() const { return apiBase; }

    /** "Authorization: Bearer <token>" for a request to url, or empty when
        nobody is signed in or url is not on the API origin: the token never
        goes to another host. */
    juce::String getBearerHeaderFor (const juce::String& url) const;

    /** Signs out at once (also when nobody is signed in): clears the token,
        e-mail and administrator flag, deletes the saved session wherever it
        is kept, and tells the listeners. Sends nothing to the web service. */
    void logout();
    void notifyListeners();

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** A request that carried tokenCarried was answered 401: the saved
        session is dead, so sign out, but only while that token is still the
        current one (a late refusal of an earlier sign-in changes nothing).
        Every fetch that sends the bearer token hands its 401s here.
        Message thread. */
    void handleUnauthorized (const juce::String& tokenCarried);

    /** Sends verb to the API base address followed by path (which must begin
        with "/"), with the body's JSON text when body holds an object, and the
        header "Content-Type: application/json\r\nAuthorization: Bearer <token>".
        Returns at once. The callback is called exactly once, never before this
        returns: normally on the request's worker thread; with (void, 0)
        through a posted message when the request could not be started at all.
        A reply 401 to a request that carried the current token signs the user
        out on the message thread before the callback runs. Callers that must
        ignore replies of an earlier sign-in check that themselves. */
    void makeRequest (const juce::String& path, const juce::String& verb, const juce::var& body,
                      RequestCallback callback);

    /** Sign-in; the callback gets (true, "") or (false, failure text) on the
        message thread, after the state, the saved session and the listeners. */
    void login (const juce::String& email, const juce::String& password, bool remember, LoginCallback callback);

    /** Creates an account and signs in; the status lets the caller tell an
        existing account (409) from other failures; 0 means no connection. */
    void registerAccount (const juce::String& email, const juce::String& password, const juce::String& name,
                          bool remember, RegisterCallback callback);

    /** Asks for a password-reset mail; changes no state. */
    void forgotPassword (const juce::String& email, ForgotPasswordCallback callback);

    /** The saved session: ".session" in the Hub data folder. */
    static juce::File getSessionFile();
    void loadSession();
    void saveSession();
    /** Deletes the session file and the token in the secret store. */
    void deleteSessionFile();

    /** The key under which the secret store keeps the session's token. */
    static juce::String getSessionSecretKey();

    /** The per-machine key the session file is scrambled with. */
    static juce::String getSessionKey();
    /** Exclusive-or of every byte with the key's characters in turn; its own inverse. */
    static juce::MemoryBlock scramble (const juce::MemoryBlock& data, const juce::String& key);

    /** Starts a detached worker running the job; false when it could not be
        started. Tests replace it to make thread creation fail. */
    using WorkerLauncher = std::function<bool (std::function<void()> job)>;
    static void setWorkerLauncherForTesting (WorkerLauncher launcher);

private:
    struct RequestJob;
    static void runRequestJob (RequestJob& job);

    void onLoginReply (const juce::var& reply, int status, const juce::String& email, bool remember,
                       const LoginCallback& callback);
    void onRegisterReply (const juce::var& reply, int status, const juce::String& email, bool remember,
                          const RegisterCallback& callback);
    static void onForgotPasswordReply (const juce::var& reply, int status, const ForgotPasswordCallback& callback);

    void applySignIn (const juce::String& token, const juce::String& email, bool remember, bool admin);
    /** The saved session's object; a file that is there but cannot be read
        as one is set aside (signed out). */
    bool readSessionObject (juce::var& session) const;
    static void setSessionFileAside (const juce::String& reason);
    juce::String storeTokenForSession();

    juce::String apiBase;
    juce::String authToken;
    juce::String userEmail;
    bool rememberMe = true;
    bool adminFlag = false;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AuthManager)
};
