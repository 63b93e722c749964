/*
 * Keeps the sign-in state (token, email, admin flag, remember choice) and runs authenticated calls
 * to the web API. makeRequest copies the current token into a job that HttpClient runs on a
 * detached worker thread; login, registerAccount and forgotPassword post each reply to the message
 * thread, where it applies only if the manager still exists. A 401 to a request that carried a
 * token is posted to handleUnauthorized, which signs out only if that token is still current. The
 * session is loaded on construction and saved on destruction and after each sign-in, scrambled
 * with a machine key, its token in the secret store when one accepts it.
 */
#include "services/AuthManager.h"

#include "services/DetachedWorkers.h"
#include "services/JsonFiles.h"

#include "platform/FileOps.h"
#include "platform/JsonReader.h"
#include "platform/MachineIdentity.h"
#include "platform/SecretStore.h"
#include "services/DamagedFile.h"
#include "services/DataFolders.h"
#include "services/HttpClient.h"
#include "services/HubLog.h"
#include "services/HubSettings.h"

#include <atomic>

namespace authmanager_detail
{
// Where the token of a saved session lives when it is not in the file.
constexpr const char* tokenStoreKey = "tokenStore";
// Written under tokenStoreKey when the token lives in the secret store; loadSession compares
// against it to choose where the token is read from.
constexpr const char* tokenStoreSecretService = "secretService";
// A session file above 64 KiB is set aside as damaged without being read.
constexpr size_t maxSessionFileBytes = 64 * 1024;

/** The threads of makeRequest; tests make their start fail. */
DetachedWorkers& requestWorkers()
{
    // Function-local static: one worker set shared by every AuthManager, built on first use.
    static DetachedWorkers workers;
    return workers;
}

juce::var makeRawResponse (const juce::String& text)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("rawResponse", text);
    return juce::var (object);
}

/** The reply the way callers see it: a JSON object or array as parsed, any
    other body wrapped as {"rawResponse": text}. */
juce::var readReplyBody (const HttpResponse& response)
{
    juce::var parsed;
    // A body that parses to a scalar falls through too, so a body of 42 becomes {"rawResponse":
    // "42"}.
    if (parseJsonReply (response.body, parsed) && (parsed.isObject() || parsed.isArray()))
        return parsed;
    return makeRawResponse (response.bodyAsText());
}

bool isScalar (const juce::var& value)
{
    return value.isString() || value.isInt() || value.isInt64() || value.isDouble() || value.isBool();
}

/** The property as text when the reply is an object that has it as a plain
    value (not an object, array or null). */
bool getTextProperty (const juce::var& reply, const char* key, juce::String& text)
{
    auto* object = reply.getDynamicObject();
    if (object == nullptr || ! object->hasProperty (key))
        return false;

    const auto& value = object->getProperty (key);
    // An "error" of null, an object or an array is therefore never used as text.
    if (! isScalar (value))
        return false;

    text = value.toString();
    return true;
}

/** The service's own failure text, when it sent a usable one. */
bool getServiceError (const juce::var& reply, juce::String& text)
{
    // Whitespace-only text counts as no error, so callers fall back to their own message.
    return getTextProperty (reply, "error", text) && text.trim().isNotEmpty();
}

/** True when the text holds a control character (a line break above all). */
bool hasControlCharacter (const juce::String& text)
{
    // Walks code points up to the terminating zero; 0x7f is DEL.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return true;
    return false;
}

/** The token of a successful reply: status 200 and a non-empty text "token".
    The token goes out inside a header line, so one with a line break or other
    control character would add header lines of the sender's choosing: refused. */
bool getToken (const juce::var& reply, int status, juce::String& token)
{
    if (status != 200)
        return false;
    auto* object = reply.getDynamicObject();
    // Only a string token is taken; a number would pass isScalar but not this.
    if (object == nullptr || ! object->getProperty ("token").isString())
        return false;
    token = object->getProperty ("token").toString();
    return token.isNotEmpty() && ! hasControlCharacter (token);
}

bool readAdminFlag (const juce::var& reply)
{
    const auto user = reply.getProperty ("user", {});
    auto* object = user.getDynamicObject();
    if (object == nullptr || ! object->hasProperty ("isAdmin"))
        return false;
    const auto& value = object->getProperty ("isAdmin");
    // A missing user, a missing flag or an object or array value means not admin.
    return isScalar (value) && static_cast<bool> (value);
}

bool isTruthValue (const juce::var& value)
{
    // Unlike isScalar, strings are excluded, so {"rememberMe": "no"} is a wrong type rather than a
    // truth value.
    return value.isBool() || value.isInt() || value.isInt64() || value.isDouble();
}


void post (std::function<void()> message)
{
    // Fails only when the message loop is gone (the application is ending).
    juce::MessageManager::callAsync (std::move (message));
}

void noteFileFallbackOnce()
{
    // exchange lets exactly one caller on any thread win, so the line is logged once per process.
    static std::atomic<bool> noted { false };
    if (! noted.exchange (true))
        HubLog::getInstance().write ("hub", "No secret store answered: the sign-in is kept in the private session file");
}
} // namespace authmanager_detail

//==============================================================================
struct AuthManager::RequestJob
{
    // Weak reference: the worker may finish after the manager is gone, and handleUnauthorized is
    // reached only through it.
    juce::WeakReference<AuthManager> owner;
    HttpRequest request;
    // The token as it was when the request was built; compared later so a 401 for an old token
    // leaves a newer sign-in alone.
    juce::String tokenCarried;
    RequestCallback callback;
};

void AuthManager::setWorkerLauncherForTesting (WorkerLauncher newLauncher)
{
    authmanager_detail::requestWorkers().setLauncherForTesting (std::move (newLauncher));
}

//==============================================================================
AuthManager::AuthManager()
    : apiBase (HubSettings::getApiBaseUrl())
{
    loadSession();
}

AuthManager::~AuthManager()
{
    // Saving on destruction writes rememberMe back, so the next load can delete a session that was
    // not remembered.
    saveSession();
}

juce::String AuthManager::getBearerHeaderFor (const juce::String& url) const
{
    // No token, or a URL outside the API origin, yields an empty header, so the token is not sent
    // to another host.
    if (authToken.isEmpty() || ! HubSettings::isApiOriginUrl (url))
        return {};
    return "Authorization: Bearer " + authToken;
}

void AuthManager::logout()
{
    authToken.clear();
    userEmail.clear();
    adminFlag = false;
    // deleteSessionFile also clears the secret-store entry, so a later start finds neither.
    deleteSessionFile();
    notifyListeners();
}

void AuthManager::notifyListeners()
{
    const bool signedIn = isSignedIn();
    // The flag is read once, so every listener gets the same value even if one of them changes the
    // state.
    listeners.call ([signedIn] (Listener& l) { l.authStateChanged (signedIn); });
}

void AuthManager::addListener (Listener* listener) { listeners.add (listener); }
void AuthManager::removeListener (Listener* listener) { listeners.remove (listener); }

//==============================================================================
void AuthManager::makeRequest (const juce::String& path, const juce::String& verb, const juce::var& body,
                               RequestCallback callback)
{
    jassert (callback != nullptr);
    // In release builds a missing callback becomes a no-op, so later code needs no null check.
    if (callback == nullptr)
        callback = [] (const juce::var&, int) {};

    auto job = std::make_shared<RequestJob>();
    job->owner = this;
    job->tokenCarried = authToken;
    job->callback = std::move (callback);

    auto& request = job->request;
    request.url = apiBase + path;
    request.verb = verb;
    request.headers = "Content-Type: application/json\r\nAuthorization: Bearer " + authToken;
    request.connectTimeoutMs = connectTimeoutMs;
    request.carriesCredentials = true;
    // Any other body (void, string, number) sends no body at all.
    if (body.getDynamicObject() != nullptr)  // an array counts as an object to var
    {
        const auto text = juce::JSON::toString (body);
        request.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    // The token goes nowhere but the API's own origin.
    const bool addressOk = path.startsWithChar ('/') && HubSettings::isApiOriginUrl (request.url);

    // When the address check fails or no worker starts, the callback still runs once, posted to
    // the message thread with void and status 0, which callers treat as no connection.
    if (! addressOk || ! authmanager_detail::requestWorkers().start ([job] { runRequestJob (*job); }))
        authmanager_detail::post ([job] { job->callback (juce::var(), 0); });
}

void AuthManager::runRequestJob (RequestJob& job)
{
    juce::var result;
    int status = 0;

    try
    {
        const auto response = HttpClient::perform (job.request);
        // A reply without a connection or with status 0 leaves result void and status 0.
        if (response.connected && response.status > 0)
        {
            status = response.status;
            result = authmanager_detail::readReplyBody (response);
        }
    }
    catch (const std::exception&)
    {
        // Nothing could be sent or read: the same as no connection.
        result = juce::var();
        status = 0;
    }

    // The sign-out is posted before the callback runs, so it reaches the message thread ahead of
    // anything the callback posts itself.
    if (status == 401 && job.tokenCarried.isNotEmpty())
    {
        auto owner = job.owner;
        auto token = job.tokenCarried;
        authmanager_detail::post ([owner, token]
        {
            if (auto* manager = owner.get())
                manager->handleUnauthorized (token);
        });
    }

    // Runs on the worker thread; the public request methods post from here to the message thread.
    job.callback (result, status);
}

void AuthManager::handleUnauthorized (const juce::String& tokenCarried)
{
    // A refusal of an older sign-in's token must not end the current one.
    if (isSignedIn() && authToken == tokenCarried)
    {
        HubLog::getInstance().write ("hub", "The web service no longer accepts this sign-in (HTTP 401): signed out");
        logout();
    }
}

//==============================================================================
void AuthManager::login (const juce::String& email, const juce::String& password, bool remember,
                         LoginCallback callback)
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("email", email);
    body->setProperty ("password", password);

    juce::WeakReference<AuthManager> owner (this);
    makeRequest ("/auth/login.php", "POST", juce::var (body),
                 [owner, email, remember, callback = std::move (callback)] (const juce::var& reply, int status)
                 {
                     // reply, email and callback are copied into the posted message; the manager
                     // is looked up again there because it may have been destroyed while the
                     // request ran.
                     authmanager_detail::post ([owner, reply, status, email, remember, callback]
                     {
                         if (auto* manager = owner.get())
                             manager->onLoginReply (reply, status, email, remember, callback);
                     });
                 });
}

void AuthManager::onLoginReply (const juce::var& reply, int status, const juce::String& email, bool remember,
                                const LoginCallback& callback)
{
    juce::String token;
    // On success the admin flag comes from the reply's user object; registerAccount always sets it
    // false.
    if (authmanager_detail::getToken (reply, status, token))
    {
        applySignIn (token, email, remember, authmanager_detail::readAdminFlag (reply));
        if (callback)
            callback (true, {});
        return;
    }

    // With no usable service text, status 401 means bad credentials, 0 no connection, any other
    // status a generic failure.
    juce::String error;
    if (! authmanager_detail::getServiceError (reply, error))
        error = status == 401 ? "Invalid email or password"
              : status == 0   ? "Could not connect to server"
                              : "Login failed";
    if (callback)
        callback (false, error);
}

void AuthManager::registerAccount (const juce::String& email, const juce::String& password, const juce::String& name,
                                   bool remember, RegisterCallback callback)
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("email", email);
    body->setProperty ("password", password);
    body->setProperty ("name", name);

    juce::WeakReference<AuthManager> owner (this);
    makeRequest ("/auth/register.php", "POST", juce::var (body),
                 [owner, email, remember, callback = std::move (callback)] (const juce::var& reply, int status)
                 {
                     authmanager_detail::post ([owner, reply, status, email, remember, callback]
                     {
                         if (auto* manager = owner.get())
                             manager->onRegisterReply (reply, status, email, remember, callback);
                     });
                 });
}

void AuthManager::onRegisterReply (const juce::var& reply, int status, const juce::String& email, bool remember,
                                   const RegisterCallback& callback)
{
    juce::String token;
    if (authmanager_detail::getToken (reply, status, token))
    {
        applySignIn (token, email, remember, false);
        if (callback)
            callback (true, {}, status);
        return;
    }

    // Registration has no 401 case; the status is passed on so the caller can tell failures apart.
    juce::String error;
    if (! authmanager_detail::getServiceError (reply, error))
        error = status == 0 ? "Could not connect to server" : "Registration failed";
    if (callback)
        callback (false, error, status);
}

void AuthManager::forgotPassword (const juce::String& email, ForgotPasswordCallback callback)
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("email", email);

    juce::WeakReference<AuthManager> owner (this);
    makeRequest ("/auth/forgot-password.php", "POST", juce::var (body),
                 [owner, callback = std::move (callback)] (const juce::var& reply, int status)
                 {
                     authmanager_detail::post ([owner, reply, status, callback]
                     {
                         // The manager is only checked to be alive; the reply handler is static
                         // and uses no state.
                         if (owner.get() != nullptr)
                             onForgotPasswordReply (reply, status, callback);
                     });
                 });
}

void AuthManager::onForgotPasswordReply (const juce::var& reply, int status, const ForgotPasswordCallback& callback)
{
    if (! callback)
        return;

    juce::String message;
    // Success needs status 200 and a plain "message" value; 200 without one falls to the error
    // text below.
    if (status == 200 && authmanager_detail::getTextProperty (reply, "message", message))
    {
        callback (true, message);
        return;
    }

    if (status == 0)
    {
        callback (false, "Could not connect to server");
        return;
    }

    juce::String error;
    if (! authmanager_detail::getServiceError (reply, error))
        error = "Request failed";
    callback (false, error);
}

void AuthManager::applySignIn (const juce::String& token, const juce::String& email, bool remember, bool admin)
{
    authToken = token;
    userEmail = email;
    rememberMe = remember;
    adminFlag = admin;
    // The session is written before listeners hear, so the file matches the state they see.
    saveSession();
    notifyListeners();
}

//==============================================================================
juce::File AuthManager::getSessionFile()
{
    return getHubDataFolder().getChildFile (".session");
}

juce::String AuthManager::getSessionSecretKey()
{
    // Tied to the file's path, so a second data folder (a demo, a test) has its own.
    return "Quorvelle Hub session " + getSessionFile().getFullPathName();
}

juce::String AuthManager::getSessionKey()
{
    // The same key reads and writes the file; it changes with the machine key alone, not with the
    // data folder.
    return "qvh-session:" + platform::MachineIdentity::getMachineKey();
}

// XOR with the low byte of each key character, the key repeated over the data: key "ab" on three
// bytes uses a, b, a. Applying it twice returns the input, so one function both scrambles and
// unscrambles; an empty key leaves the data unchanged.
juce::MemoryBlock AuthManager::scramble (const juce::MemoryBlock& data, const juce::String& key)
{
    juce::MemoryBlock result (data);
    const int keyLength = key.length();
    if (keyLength == 0)
        return result;

    auto* bytes = static_cast<juce::uint8*> (result.getData());
    auto keyChars = key.getCharPointer();
    for (size_t i = 0; i < result.getSize(); ++i)
    {
        if (keyChars.isEmpty())
            keyChars = key.getCharPointer();
        bytes[i] ^= (juce::uint8) (keyChars.getAndAdvance() & 0xff);
    }
    return result;
}

bool AuthManager::readSessionObject (juce::var& session) const
{
    const auto file = getSessionFile();
    // Checked without following links, so a dangling link at the file's name is still found and
    // set aside as not a file.
    if (! platform::FileOps::existsWithoutFollowing (file))
        return false;

    juce::String damage;
    juce::MemoryBlock raw;
    // The checks run in order and the first failure names the damage: not a file, over 64 KiB,
    // unreadable, empty, then the content.
    if (! file.existsAsFile())
        damage = "not a file";
    else if ((size_t) file.getSize() > authmanager_detail::maxSessionFileBytes)
        damage = "larger than " + juce::String ((int) authmanager_detail::maxSessionFileBytes) + " bytes";
    else if (! file.loadFileAsData (raw))
        damage = "could not be read";
    else if (raw.getSize() == 0)
        damage = "empty";
    else
    {
        const auto plain = scramble (raw, getSessionKey());
        juce::MemoryOutputStream text;
        const auto* bytes = static_cast<const char*> (plain.getData());
        for (size_t i = 0; i < plain.getSize(); ++i)
            if (bytes[i] != 0)
                text.writeByte (bytes[i]);

        // A file from another machine, or a damaged one, does not unscramble
        // to an object.
        const auto parsed = platform::JsonReader::parse (text.getData(), text.getDataSize());
        // An array also has a DynamicObject inside a var, so isArray is needed to refuse it.
        if (! parsed.ok())
            damage = DamagedFile::describe (parsed);
        else if (parsed.value.getDynamicObject() == nullptr || parsed.value.isArray())
            damage = "not a JSON object";
        else
            session = parsed.value;
    }

    // Any damage sets the file aside and reports no session, so the manager starts signed out.
    if (damage.isEmpty())
        return true;

    setSessionFileAside (damage);
    return false;
}

void AuthManager::setSessionFileAside (const juce::String& reason)
{
    // Signed out; the file is kept for support, never read into the log.
    DamagedFile::setAside (getSessionFile(), "auth", "saved session: " + reason);
}

void AuthManager::loadSession()
{
    using namespace authmanager_detail;

    juce::var session;
    if (! readSessionObject (session))
        return;

    auto* object = session.getDynamicObject();
    const auto& remember = object->getProperty ("rememberMe");
    // A stored rememberMe of false deletes the file and the secret entry, so a session not
    // remembered does not outlast the process that made it.
    if (object->hasProperty ("rememberMe") && isTruthValue (remember) && ! static_cast<bool> (remember))
    {
        deleteSessionFile();
        return;
    }

    // A field of the wrong type means the file is not ours: start signed out.
    const auto& token = object->getProperty ("authToken");
    const auto& email = object->getProperty ("userEmail");
    const auto& admin = object->getProperty ("isAdmin");
    const auto& store = object->getProperty (tokenStoreKey);
    // Each field may be missing; only a present field of the wrong type fails, so {} passes and
    // changes nothing but rememberMe.
    const bool typesOk = (! object->hasProperty ("rememberMe") || isTruthValue (remember))
                         && (! object->hasProperty ("authToken") || token.isString())
                         && (! object->hasProperty ("userEmail") || email.isString())
                         && (! object->hasProperty ("isAdmin") || isTruthValue (admin))
                         && (! object->hasProperty (tokenStoreKey) || store.isString());
    if (! typesOk)
    {
        setSessionFileAside ("a field of the wrong type");
        return;
    }

    juce::String restoredToken = token.toString();
    // With the store named, the file's authToken is ignored: the token starts empty and only the
    // lookup can fill it.
    if (store.toString() == tokenStoreSecretService)
    {
        restoredToken.clear();
        platform::SecretStore::lookup (getSessionSecretKey(), restoredToken);
    }

    // A missing rememberMe counts as true.
    rememberMe = object->hasProperty ("rememberMe") ? static_cast<bool> (remember) : true;
    // The token is set whenever either field is present, so a store entry with no authToken field
    // still restores it.
    if (object->hasProperty ("authToken") || object->hasProperty (tokenStoreKey))
        authToken = restoredToken;
    if (object->hasProperty ("userEmail"))
        userEmail = email.toString();
    if (object->hasProperty ("isAdmin"))
        adminFlag = static_cast<bool> (admin);
}

juce::String AuthManager::storeTokenForSession()
{
    // Returns where the token went: the secret store's name, or empty when
    // the token (if any) belongs in the file itself. One availability check
    // first, so a store that does not answer costs one time-out, not several.
    using namespace authmanager_detail;
    const auto key = getSessionSecretKey();
    const bool available = platform::SecretStore::isAvailable();

    // No token or not remembered: any stored secret is removed and the file gets no token either.
    if (authToken.isEmpty() || ! rememberMe)
    {
        if (available)
            platform::SecretStore::clear (key);
        return {};
    }

    if (available && platform::SecretStore::store (key, "Quorvelle Hub sign-in", authToken))
        return tokenStoreSecretService;

    // A store that is up but refused the token is cleared so no older token stays there; the token
    // then goes in the file.
    if (available)
        platform::SecretStore::clear (key);
    noteFileFallbackOnce();
    return {};
}

void AuthManager::saveSession()
{
    using namespace authmanager_detail;

    const auto store = storeTokenForSession();
    // Remembered and stored: the file holds an empty authToken plus tokenStore. Remembered without
    // a store: the token is in the file. Not remembered: neither holds it.
    const bool tokenInFile = store.isEmpty() && rememberMe;

    auto* object = new juce::DynamicObject();
    object->setProperty ("authToken", tokenInFile ? authToken : juce::String());
    object->setProperty ("userEmail", userEmail);
    object->setProperty ("rememberMe", rememberMe);
    object->setProperty ("isAdmin", adminFlag);
    if (store.isNotEmpty())
        object->setProperty (tokenStoreKey, store);

    const auto text = juce::JSON::toString (juce::var (object));
    const auto bytes = scramble (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), getSessionKey());

    const auto result = platform::FileOps::replaceFileAtomically (getSessionFile(), bytes.getData(), bytes.getSize(),
                                                                  platform::FileOps::Mode::privateToUser);
    // If the file was not written, the secret just stored is removed, since no file names the
    // store to look in.
    if (! result && store.isNotEmpty())
        platform::SecretStore::clear (getSessionSecretKey());  // no file refers to it
}

void AuthManager::deleteSessionFile()
{
    const auto file = getSessionFile();
    // The secret entry is cleared even when no file exists, so a lost file does not leave a stored
    // token behind.
    platform::SecretStore::clear (getSessionSecretKey());
    if (file.existsAsFile())
        file.deleteFile();
}
