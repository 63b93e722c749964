#pragma once

// Shared helpers of the sign-in and session tests: a web-service fixture that
// the API origin points at, reply capture, and reading the session file the
// way the Hub writes it.

#include "services/AuthManager.h"
#include "support/TestEnvironment.h"
#include "WebServiceFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace authtest
{

using ScopedEnv = hubtest::ScopedEnvironmentVariable;

/** One started fixture with the API origin pointed at it and a fresh folder root. */
struct ApiFixture
{
    hubtest::ScopedFolderRoot root;
    webservice::WebServiceFixture server;
    std::unique_ptr<ScopedEnv> origin;

    ApiFixture()
    {
        EXPECT_TRUE (server.start());
        origin = std::make_unique<ScopedEnv> ("QUORVELLE_API_ORIGIN", juce::String (server.origin()));
    }

    ~ApiFixture() { server.release(); }

    void scriptJson (const std::string& path, int status, const std::string& body)
    {
        server.script ("POST", "/api" + path, webservice::ScriptedReply::json (status, body));
    }
};

/** What one makeRequest callback received. */
struct CapturedReply
{
    std::atomic<int> calls { 0 };
    std::mutex lock;
    juce::var result;
    int status = -1;
    bool onMessageThread = false;

    AuthManager::RequestCallback callback()
    {
        return [this] (const juce::var& r, int s)
        {
            {
                std::lock_guard<std::mutex> guard (lock);
                result = r;
                status = s;
                onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            }
            ++calls;
        };
    }

    bool wait()
    {
        return hubtest::pumpUntil ([this] { return calls.load() > 0; });
    }
};

/** Records the listener calls with what the listener could see at that moment. */
struct RecordingListener : AuthManager::Listener
{
    explicit RecordingListener (AuthManager& m) : manager (m) { manager.addListener (this); }
    ~RecordingListener() override { manager.removeListener (this); }

    void authStateChanged (bool signedIn) override
    {
        calls.push_back (signedIn);
        tokenSeen.push_back (manager.getAuthToken());
        sessionFileSeen.push_back (AuthManager::getSessionFile().existsAsFile());
        if (onCall)
            onCall (signedIn);
    }

    AuthManager& manager;
    std::vector<bool> calls;
    std::vector<juce::String> tokenSeen;
    std::vector<bool> sessionFileSeen;
    std::function<void (bool)> onCall;
};

/** The session file's JSON object as the Hub wrote it (unscrambled). */
inline juce::var readSessionFile()
{
    juce::MemoryBlock raw;
    if (! AuthManager::getSessionFile().loadFileAsData (raw))
        return {};
    const auto plain = AuthManager::scramble (raw, AuthManager::getSessionKey());
    return juce::JSON::parse (plain.toString());
}

/** Writes a session file of the given JSON text, scrambled with the key. */
inline void writeSessionFile (const juce::String& json, const juce::String& key = AuthManager::getSessionKey())
{
    const auto bytes = AuthManager::scramble (juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()), key);
    auto file = AuthManager::getSessionFile();
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

/** Every file under the folder whose bytes contain the text. */
inline juce::StringArray filesContaining (const juce::File& folder, const juce::String& text)
{
    juce::StringArray found;
    const juce::MemoryBlock needle (text.toRawUTF8(), text.getNumBytesAsUTF8());
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock data;
        if (! entry.getFile().loadFileAsData (data))
            continue;
        const auto* begin = static_cast<const char*> (data.getData());
        const auto* end = begin + data.getSize();
        if (std::search (begin, end, static_cast<const char*> (needle.getData()),
                         static_cast<const char*> (needle.getData()) + needle.getSize()) != end)
            found.add (entry.getFile().getFullPathName());
    }
    return found;
}

/** Signs in through the fixture with the given token; true when it worked. */
inline bool signIn (ApiFixture& api, AuthManager& manager, const std::string& token, bool remember = true,
                    const juce::String& email = "user@example.com", bool admin = false)
{
    api.scriptJson ("/auth/login.php", 200,
                    "{\"token\":\"" + token + "\",\"user\":{\"isAdmin\":" + (admin ? "true" : "false") + "}}");
    bool done = false, ok = false;
    manager.login (email, "secret-password", remember, [&] (bool success, const juce::String&)
    {
        done = true;
        ok = success;
    });
    return hubtest::pumpUntil ([&] { return done; }) && ok;
}

} // namespace authtest
