// The demo server's kept state: what people changed survives a restart of
// the service, saved whole after each change and read back safely.

#include "support/TestEnvironment.h"

#include <DemoStateFile.h>
#include <WebServiceFixture.h>
#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

using webservice::DemoStateFile;
using webservice::WebServiceFixture;
using Json = nlohmann::json;

namespace
{
/** One run of the demo service that keeps its state in a file. */
struct DemoRun
{
    // Starts the server, loads the demo data, then asks it to keep state in the given file. kept
    // records whether that was accepted and note holds the server's explanation. The client is
    // built last because it needs the origin.
    explicit DemoRun (const std::string& stateFile)
    {
        EXPECT_TRUE (server.start());
        server.useDemoData();
        kept = server.keepDemoStateIn (stateFile, note);
        client = std::make_unique<httplib::Client> (server.origin());
    }

    // Builds a Bearer Authorization header, or no headers at all for an empty token.
    httplib::Headers bearer (const std::string& token) const
    {
        return token.empty() ? httplib::Headers() : httplib::Headers { { "Authorization", "Bearer " + token } };
    }

    // "PUT" sends a PUT and any other method name sends a POST. If status is given it receives the
    // HTTP status, or 0 when no reply arrived. The body is parsed without exceptions.
    Json send (const char* method, const std::string& path, const Json& body, const std::string& token = {}, int* status = nullptr)
    {
        httplib::Result reply = std::string (method) == "PUT"
                                    ? client->Put (path.c_str(), bearer (token), body.dump(), "application/json")
                                    : client->Post (path.c_str(), bearer (token), body.dump(), "application/json");
        if (status != nullptr)
            *status = reply ? reply->status : 0;
        return reply ? Json::parse (reply->body, nullptr, false) : Json();
    }

    Json get (const std::string& path, const std::string& token = {}, int* status = nullptr)
    {
        auto reply = client->Get (path.c_str(), bearer (token));
        if (status != nullptr)
            *status = reply ? reply->status : 0;
        return reply ? Json::parse (reply->body, nullptr, false) : Json();
    }

    // Returns the raw body of an anonymous GET, or an empty string when no reply arrived.
    std::string text (const std::string& path)
    {
        auto reply = client->Get (path.c_str());
        return reply ? reply->body : std::string();
    }

    std::string signIn (const std::string& email, const std::string& password)
    {
        return send ("POST", "/api/auth/login.php", { { "email", email }, { "password", password } }).value ("token", "");
    }

    WebServiceFixture server;
    std::unique_ptr<httplib::Client> client;
    bool kept = false;
    std::string note;
};

std::string readWhole (const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

// Returns the priceCents of the product with that id, or -1 when the id or the field is missing.
int64_t priceOf (const Json& products, const std::string& id)
{
    for (auto& p : products)
        if (p.value ("id", "") == id)
            return p.value ("priceCents", (int64_t) -1);
    return -1;
}
} // namespace

TEST (DemoState, SignInsAccountsPricesAndMessagesOutliveARestart)
{
    hubtest::ScopedFolderRoot root;
    const auto stateFile = root.getRoot().getChildFile ("demo/webservice-state.json");
    // The state file sits in a subfolder, so the folder is created first.
    ASSERT_TRUE (stateFile.getParentDirectory().createDirectory());
    const auto path = stateFile.getFullPathName().toStdString();

    std::string userToken, adminToken;
    {
        // The first run lives in its own scope, so its server is destroyed before the second run
        // opens the same file.
        DemoRun first (path);
        ASSERT_TRUE (first.kept) << first.note;
        // Starting the service writes nothing; the file appears only after a change.
        EXPECT_FALSE (stateFile.exists()) << "nothing changed yet";

        userToken = first.signIn ("demo@quorvelle.test", "demo-password");
        adminToken = first.signIn ("admin@quorvelle.test", "admin-password");
        ASSERT_FALSE (userToken.empty());
        ASSERT_FALSE (adminToken.empty());
        // Signing in counts as a change, so the file exists afterwards. It must not contain the
        // token text itself.
        EXPECT_TRUE (stateFile.existsAsFile());
        EXPECT_EQ (readWhole (stateFile).find (userToken), std::string::npos) << "tokens are kept hashed";

        int status = 0;
        first.send ("POST", "/api/auth/register.php", { { "email", "new@example.com" }, { "password", "new-password" },
                                                        { "name", "New Person" } }, {}, &status);
        ASSERT_EQ (status, 200);
        first.send ("PUT", "/api/admin/products.php", { { "id", "005" }, { "price_cents", 2500 } }, adminToken, &status);
        ASSERT_EQ (status, 200);
        first.send ("POST", "/api/admin/messages.php", { { "title", "Kept" }, { "body", "Still here after a restart." },
                                                         { "audience", "all" }, { "productId", "" } }, adminToken, &status);
        ASSERT_EQ (status, 200);
        first.send ("POST", "/api/messages/read.php", { { "all", true } }, userToken, &status);
        ASSERT_EQ (status, 200);
        EXPECT_EQ (first.get ("/api/messages/", userToken)["unread"], 0);

        // Every save leaves a whole file behind and no temporary one.
        EXPECT_TRUE (DemoStateFile::parse (readWhole (stateFile)).is_object());
        // A successful save leaves no ".part" file beside the state file.
        EXPECT_FALSE (juce::File (stateFile.getFullPathName() + ".part").exists());
    }

    DemoRun second (path);
    ASSERT_TRUE (second.kept) << second.note;

    // The saved sign-ins still count.
    int status = 0;
    // The token issued by the first run is accepted by the second, and the read marks and the
    // "Kept" message survived the restart.
    const auto inbox = second.get ("/api/messages/", userToken, &status);
    ASSERT_EQ (status, 200);
    EXPECT_EQ (inbox["unread"], 0);
    ASSERT_FALSE (inbox["messages"].empty());
    EXPECT_EQ (inbox["messages"][0].value ("title", ""), "Kept");
    // The administrator's session also survived, since whoami still answers 200.
    second.get ("/api/admin/whoami.php", adminToken, &status);
    EXPECT_EQ (status, 200);

    // The new account signs in; the price holds in the catalogue and on the pages.
    EXPECT_FALSE (second.signIn ("new@example.com", "new-password").empty());
    EXPECT_EQ (priceOf (second.get ("/api/products/?platform=win")["products"], "005"), 2500);
    // The saved price of 2500 cents appears on the product page as "Buy $25.00".
    EXPECT_NE (second.text ("/products/halvard/").find ("Buy $25.00"), std::string::npos);

    // A message sent now follows the kept ones instead of reusing their ids.
    const auto sent = second.send ("POST", "/api/admin/messages.php", { { "title", "Next" }, { "body", "b" }, { "audience", "all" } },
                                   adminToken, &status);
    ASSERT_EQ (status, 200);
    // The new id must be greater than the kept message's id, so numbering continues from the saved
    // state.
    EXPECT_GT (sent.value ("id", 0), inbox["messages"][0].value ("id", 0));
}

TEST (DemoState, AnUnreadableFileIsSetAsideAndTheDataSetServes)
{
    hubtest::ScopedFolderRoot root;
    const auto stateFile = root.getRoot().getChildFile ("webservice-state.json");
    const auto bad = juce::File (stateFile.getFullPathName() + ".bad");
    const auto path = stateFile.getFullPathName().toStdString();

    // Forty nested arrays inside an object are too deep for the state parser, as the nesting test
    // below shows for depths past maxDepth.
    const std::string deep = std::string (40, '[') + std::string (40, ']');
    // Each content is refused: a truncated object, text that is not JSON, an array at the top
    // level, and nesting that is too deep.
    const std::string unreadable[] = { "{\"sessions\": {", "not json", "[1, 2]", "{\"a\": " + deep + "}" };

    for (const auto& content : unreadable)
    {
        // Removing the previous iteration's ".bad" file makes the check below read this
        // iteration's content.
        bad.deleteFile();
        ASSERT_TRUE (stateFile.replaceWithText (content));

        DemoRun run (path);
        // The unreadable file is moved to ".bad" with its content unchanged, the note names it,
        // and no state is kept from it.
        EXPECT_FALSE (run.kept) << content;
        EXPECT_NE (run.note.find (".bad"), std::string::npos) << run.note;
        EXPECT_FALSE (stateFile.exists()) << content;
        EXPECT_EQ (readWhole (bad), content);

        // The data set answers, and the next change saves afresh beside the kept file.
        EXPECT_EQ (priceOf (run.get ("/api/products/?platform=win")["products"], "005"), 1900);
        EXPECT_FALSE (run.signIn ("demo@quorvelle.test", "demo-password").empty());
        // A sign-in writes a fresh, parseable state file while the ".bad" file stays untouched.
        EXPECT_TRUE (DemoStateFile::parse (readWhole (stateFile)).is_object());
        EXPECT_EQ (readWhole (bad), content);
        // Deleting the state file lets the next iteration start from that content alone.
        stateFile.deleteFile();
    }
}

TEST (DemoState, ParseTakesObjectsUpToTheNestingLimit)
{
    auto nested = [] (int depth)
    {
        // The object itself is one level of depth and holds depth-1 nested arrays. For example,
        // depth 3 gives {"a":[[]]}.
        return "{\"a\":" + std::string ((size_t) depth - 1, '[') + std::string ((size_t) depth - 1, ']') + "}";
    };
    EXPECT_TRUE (DemoStateFile::parse (nested (DemoStateFile::maxDepth)).is_object());
    // One level past maxDepth is discarded, and so is a depth of 10000.
    EXPECT_TRUE (DemoStateFile::parse (nested (DemoStateFile::maxDepth + 1)).is_discarded());
    EXPECT_TRUE (DemoStateFile::parse (nested (10000)).is_discarded());
    EXPECT_TRUE (DemoStateFile::parse ("{}").is_object());
    // A top-level array and text trailing after a valid object are both discarded, because the
    // state must be a single JSON object.
    EXPECT_TRUE (DemoStateFile::parse ("[]").is_discarded());
    EXPECT_TRUE (DemoStateFile::parse ("{\"a\":1} trailing").is_discarded());
}
