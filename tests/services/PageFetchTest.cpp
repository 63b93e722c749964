#include <gtest/gtest.h>

#include "services/PageFetch.h"
#include "support/TestEnvironment.h"
#include "WebServiceFixture.h"

#include <memory>
#include <optional>

using webservice::ScriptedReply;
using webservice::WebServiceFixture;

namespace
{
struct Outcome
{
    int calls = 0;
    bool inline_ = false;
    bool onMessageThread = false;
    std::optional<PageFetchReply> reply;
};

std::shared_ptr<Outcome> fetch (PageFetchJob job)
{
    auto outcome = std::make_shared<Outcome>();
    bool returned = false;
    PageFetch::start (std::move (job), [outcome, &returned] (const PageFetchReply& reply)
    {
        ++outcome->calls;
        outcome->inline_ = ! returned;
        outcome->onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        outcome->reply = reply;
    });
    returned = true;
    EXPECT_TRUE (hubtest::pumpUntil ([outcome] { return outcome->calls > 0; }));
    hubtest::pumpPostedMessages();
    EXPECT_EQ (outcome->calls, 1);
    EXPECT_FALSE (outcome->inline_);
    EXPECT_TRUE (outcome->onMessageThread);
    return outcome;
}

PageFetchJob jobFor (const std::string& url, juce::Component* page = nullptr)
{
    PageFetchJob job;
    job.page = page;
    job.request.url = url;
    job.request.headers = "Authorization: Bearer tok";
    job.request.carriesCredentials = true;
    job.tokenCarried = "tok";
    return job;
}
} // namespace

TEST (PageFetch, RepliesAreParsedWholeAndCarryTheirStatusPageAndToken)
{
    WebServiceFixture server;
    ASSERT_TRUE (server.start());
    server.script ("GET", "/ok", ScriptedReply::json (200, R"({"products":[1,2]})"));
    server.script ("GET", "/refused", ScriptedReply::json (401, R"({"error":"no"})"));
    server.script ("GET", "/html", ScriptedReply::text (200, "<html>oops</html>", "text/html"));
    auto cut = ScriptedReply::json (200, R"({"products":[1,2,3,4,5,6,7,8]})");
    cut.truncateAfter = 10;
    server.script ("GET", "/cut", cut);

    juce::Component page;

    auto ok = fetch (jobFor (server.origin() + "/ok", &page));
    EXPECT_TRUE (ok->reply->replyArrived);
    EXPECT_EQ (ok->reply->status, 200);
    EXPECT_EQ (ok->reply->value["products"].size(), 2);
    EXPECT_EQ (ok->reply->page.getComponent(), &page);
    EXPECT_EQ (ok->reply->tokenCarried, "tok");
    ASSERT_EQ (server.requestsTo ("/ok").size(), 1u);
    EXPECT_EQ (server.requestsTo ("/ok")[0].header ("authorization"), "Bearer tok");

    auto refused = fetch (jobFor (server.origin() + "/refused"));
    EXPECT_TRUE (refused->reply->replyArrived);
    EXPECT_EQ (refused->reply->status, 401);
    EXPECT_EQ (refused->reply->value["error"].toString(), "no");

    auto html = fetch (jobFor (server.origin() + "/html"));
    EXPECT_TRUE (html->reply->replyArrived);
    EXPECT_TRUE (html->reply->value.isVoid());

    auto truncated = fetch (jobFor (server.origin() + "/cut"));
    EXPECT_TRUE (truncated->reply->value.isVoid());
}

TEST (PageFetch, NoConnectionAndAWorkerThatCannotStartBothCountAsNoReply)
{
    WebServiceFixture server;
    ASSERT_TRUE (server.start());
    auto closed = fetch (jobFor ("http://127.0.0.1:" + std::to_string (WebServiceFixture::closedPort()) + "/x"));
    EXPECT_FALSE (closed->reply->replyArrived);
    EXPECT_EQ (closed->reply->status, 0);
    EXPECT_TRUE (closed->reply->value.isVoid());

    server.script ("GET", "/ok", ScriptedReply::json (200, "{}"));
    PageFetch::setWorkerLauncherForTesting ([] (std::function<void()>) { return false; });
    auto none = fetch (jobFor (server.origin() + "/ok"));
    PageFetch::setWorkerLauncherForTesting ({});
    EXPECT_FALSE (none->reply->replyArrived);
    EXPECT_EQ (none->reply->status, 0);
    EXPECT_EQ (none->reply->tokenCarried, "tok");
    EXPECT_TRUE (server.requestsTo ("/ok").empty());
}

TEST (PageFetch, APageDestroyedMeanwhileComesBackAsNull)
{
    WebServiceFixture server;
    ASSERT_TRUE (server.start());
    server.script ("GET", "/ok", ScriptedReply::json (200, "{}"));
    auto page = std::make_unique<juce::Component>();
    auto outcome = std::make_shared<Outcome>();
    PageFetch::start (jobFor (server.origin() + "/ok", page.get()), [outcome] (const PageFetchReply& reply)
    {
        ++outcome->calls;
        outcome->reply = reply;
    });
    page.reset();
    ASSERT_TRUE (hubtest::pumpUntil ([outcome] { return outcome->calls > 0; }));
    EXPECT_EQ (outcome->reply->page.getComponent(), nullptr);
}
