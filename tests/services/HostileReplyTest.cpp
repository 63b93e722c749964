// Replies that are not UTF-8, read through the real client on worker
// threads: the framework's loose decoding once turned stray continuation
// bytes into quotes and digits, so these crashed a worker or wrapped a size.

#include "AuthTestSupport.h"

#include "services/PageFetch.h"
#include "services/VersionCheck.h"

#include <juce_events/juce_events.h>

#include <memory>

using namespace authtest;

namespace
{
struct Hostile
{
    const char* label;
    std::string body;
};

std::vector<Hostile> hostileReplies()
{
    return {
        { "stray quote byte before deep nesting", std::string ("[\"\xa2,") + std::string (100000, '[') },
        { "continuation bytes as digits", std::string ("{\"downloadSize\": 9") + std::string (20, '\xb9') + "}" },
        { "one lead byte", std::string ("\xc9") },
    };
}

std::optional<PageFetchReply> fetchPage (const std::string& url)
{
    auto reply = std::make_shared<std::optional<PageFetchReply>>();
    PageFetchJob job;
    job.request.url = url;
    PageFetch::start (std::move (job), [reply] (const PageFetchReply& r) { *reply = r; });
    EXPECT_TRUE (hubtest::pumpUntil ([reply] { return reply->has_value(); }));
    return *reply;
}
} // namespace

TEST (HostileReplies, PageFetchAuthManagerAndVersionCheckRefuseThemAsNotJson)
{
    ApiFixture api;
    const auto hostile = hostileReplies();
    for (size_t i = 0; i < hostile.size(); ++i)
    {
        const auto path = "/api/hostile" + std::to_string (i) + ".php";
        for (const auto* verb : { "GET", "POST" })
            api.server.script (verb, path, webservice::ScriptedReply::json (200, hostile[i].body));
    }
    // The same route with a sound body: the size does come through there.
    api.server.script ("GET", "/api/sound.php", webservice::ScriptedReply::json (200, R"({"downloadSize": 9})"));
    api.server.script ("POST", "/api/sound.php", webservice::ScriptedReply::json (200, R"({"downloadSize": 9})"));

    const auto sound = fetchPage (api.server.origin() + "/api/sound.php");
    ASSERT_TRUE (sound.has_value());
    EXPECT_EQ ((juce::int64) sound->value.getProperty ("downloadSize", {}), 9);

    AuthManager manager;
    for (size_t i = 0; i < hostile.size(); ++i)
    {
        const auto& c = hostile[i];
        SCOPED_TRACE (c.label);
        const auto path = "/hostile" + std::to_string (i) + ".php";

        // The page fetch: a reply arrived, but it holds no value at all.
        const auto page = fetchPage (api.server.origin() + "/api" + path);
        ASSERT_TRUE (page.has_value());
        EXPECT_TRUE (page->replyArrived);
        EXPECT_EQ (page->status, 200);
        EXPECT_TRUE (page->value.isVoid());

        // The web API client: not JSON, so handed on as raw text, its bad
        // bytes shown as replacement characters and no number read from it.
        CapturedReply captured;
        manager.makeRequest (juce::String (path), "POST", juce::var(), captured.callback());
        ASSERT_TRUE (captured.wait());
        std::lock_guard<std::mutex> guard (captured.lock);
        EXPECT_EQ (captured.status, 200);
        auto* object = captured.result.getDynamicObject();
        ASSERT_NE (object, nullptr);
        EXPECT_FALSE (object->hasProperty ("downloadSize"));
        const auto raw = object->getProperty ("rawResponse").toString();
        EXPECT_TRUE (raw.containsChar (0xfffd)) << raw.substring (0, 40);
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (raw.toRawUTF8(), (int) raw.getNumBytesAsUTF8()));

        // The version document: no document at all.
        EXPECT_FALSE (VersionCheck::fetchVersionInfoJob (juce::String (api.server.origin() + "/api" + path), "0.1.196").ok);
    }

    CapturedReply control;
    manager.makeRequest ("/sound.php", "POST", juce::var(), control.callback());
    ASSERT_TRUE (control.wait());
    std::lock_guard<std::mutex> guard (control.lock);
    EXPECT_EQ ((juce::int64) control.result.getProperty ("downloadSize", {}), 9);
}
