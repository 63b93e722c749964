// The demo data set as the fixture (and the demo server) answers it.

#include "RawHttp.h"
#include "support/TestEnvironment.h"

#include <WebServiceFixture.h>
#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>

using webservice::WebServiceFixture;
using Json = nlohmann::json;

namespace
{
    struct DemoFixture : ::testing::Test
    {
        // SetUp must start the server before loading the demo data and before building the client,
        // because the client is aimed at server.origin(). A fatal failure here makes googletest
        // skip the test body.
        void SetUp() override
        {
            ASSERT_TRUE (server.start());
            server.useDemoData();
            client = std::make_unique<httplib::Client> (server.origin());
        }

        // Sends the body as serialized JSON with the application/json type. A non-empty token adds
        // a Bearer Authorization header, and an empty token sends the request with no credentials
        // at all.
        httplib::Result post (const std::string& path, const Json& body, const std::string& token = {})
        {
            httplib::Headers headers;
            if (! token.empty())
                headers.emplace ("Authorization", "Bearer " + token);
            return client->Post (path.c_str(), headers, body.dump(), "application/json");
        }

        // Follows the same header rule as post, for GET requests that carry no body.
        httplib::Result get (const std::string& path, const std::string& token = {})
        {
            httplib::Headers headers;
            if (! token.empty())
                headers.emplace ("Authorization", "Bearer " + token);
            return client->Get (path.c_str(), headers);
        }

        // Parses with exceptions turned off, so a body that is not JSON yields a discarded value
        // and a failed transport yields a null value, instead of a parse exception.
        static Json json (const httplib::Result& result)
        {
            return result ? Json::parse (result->body, nullptr, false) : Json();
        }

        // Returns the token field of the login reply, or an empty string when the reply has none.
        // This lets a refused sign-in show up as an empty token in the tests.
        std::string signIn (const std::string& email, const std::string& password)
        {
            auto reply = json (post ("/api/auth/login.php", { { "email", email }, { "password", password } }));
            return reply.value ("token", "");
        }

        // The query is appended verbatim after "?". For example, "all=1&platform=win" asks for the
        // full list, which includes products that the plain store list leaves out. Only the
        // products array of the reply is returned.
        Json catalogue (const std::string& query, const std::string& token = {})
        {
            return json (get ("/api/products/?" + query, token))["products"];
        }

        // Does a linear search by the id field. It returns a pointer into products, valid only
        // while that Json lives, or nullptr when no entry has the id.
        static const Json* find (const Json& products, const std::string& id)
        {
            for (auto& p : products)
                if (p.value ("id", "") == id)
                    return &p;
            return nullptr;
        }

        // Each TEST_F creates a new fixture, so every test gets its own server and demo data.
        WebServiceFixture server;
        std::unique_ptr<httplib::Client> client;
    };

    // Gives the demo folder under the source tree, which is passed to useDemoData when a test
    // picks a mode explicitly.
    std::string demoFolder()
    {
        return hubtest::sourceDir().getChildFile ("tools/demo").getFullPathName().toStdString();
    }

    const std::string demoEmail = "demo@quorvelle.test";
    const std::string adminEmail = "admin@quorvelle.test";
}

// Each row gives credentials, the expected status, the admin flag and the error text. The second
// row shows that the email is matched after trimming surrounding spaces and without regard to
// case.
TEST_F (DemoFixture, SignInAnswersAsTheHubExpects)
{
    struct Case { std::string email, password; int status; bool admin; const char* error; };
    const Case cases[] = {
        { demoEmail, "demo-password", 200, false, nullptr },
        { "  DEMO@Quorvelle.test ", "demo-password", 200, false, nullptr },
        { adminEmail, "admin-password", 200, true, nullptr },
        { demoEmail, "admin-password", 401, false, "Invalid email or password" },
        { demoEmail, "demo-passwor", 401, false, "Invalid email or password" },
        { "nobody@quorvelle.test", "demo-password", 401, false, "Invalid email or password" },
        { demoEmail, "", 400, false, "Email and password are required" },
    };

    for (const auto& c : cases)
    {
        auto reply = post ("/api/auth/login.php", { { "email", c.email }, { "password", c.password } });
        ASSERT_TRUE (reply) << c.email;
        // The streamed email and password name the failing row in the test output.
        EXPECT_EQ (reply->status, c.status) << c.email << " / " << c.password;

        auto body = json (reply);
        if (c.status == 200)
        {
            // A token must be 64 characters long. Reading isAdmin with the opposite of the
            // expected value as its default makes a missing field fail the check rather than pass
            // it.
            EXPECT_EQ (body.value ("token", "").size(), 64u);
            EXPECT_EQ (body["user"].value ("isAdmin", ! c.admin), c.admin);
            EXPECT_FALSE (body.contains ("error"));
        }
        else
        {
            // A wrong password, a password one character short and an unknown email all give the
            // same message, so the reply never tells which part was wrong. An empty password gives
            // 400 with its own message.
            EXPECT_EQ (body.value ("error", ""), c.error);
            EXPECT_FALSE (body.contains ("token"));
        }
    }

    // A body that is not JSON is refused like missing fields.
    auto garbage = client->Post ("/api/auth/login.php", "email=x", "application/x-www-form-urlencoded");
    ASSERT_TRUE (garbage);
    EXPECT_EQ (garbage->status, 400);

    // Two sign-ins with the same credentials must give different tokens, so each login starts a
    // new session.
    EXPECT_NE (signIn (demoEmail, "demo-password"), signIn (demoEmail, "demo-password"));
}

// The whoami route answers 200 for an administrator token and 403 for a valid non-admin token. It
// answers 401 for no token and for a well-formed 64-character token that belongs to no session.
TEST_F (DemoFixture, AdministratorCheckTellsAdministratorsApart)
{
    auto admin = signIn (adminEmail, "admin-password");
    auto user = signIn (demoEmail, "demo-password");

    struct Case { std::string token; int status; };
    for (const auto& c : { Case { admin, 200 }, Case { user, 403 }, Case { "", 401 }, Case { std::string (64, 'a'), 401 } })
    {
        auto reply = get ("/api/admin/whoami.php", c.token);
        ASSERT_TRUE (reply);
        EXPECT_EQ (reply->status, c.status) << c.token;
    }

    // The scheme is matched without regard to case; a token alone is no bearer.
    EXPECT_EQ (client->Get ("/api/admin/whoami.php", { { "Authorization", "bearer " + admin } })->status, 200);
    // A raw token without the "Bearer " scheme is refused with 401, as if no credentials were
    // sent.
    EXPECT_EQ (client->Get ("/api/admin/whoami.php", { { "Authorization", admin } })->status, 401);
}

TEST_F (DemoFixture, RegistrationAndPasswordReset)
{
    // The password "long-enough" has eleven characters, which passes the length rule. The
    // five-character password further down does not.
    Json account { { "email", "new@quorvelle.test" }, { "password", "long-enough" }, { "name", "New" } };
    auto made = post ("/api/auth/register.php", account);
    ASSERT_TRUE (made);
    EXPECT_EQ (made->status, 200);
    // Registering returns a token straight away, so the account can read the catalogue without a
    // separate sign-in.
    auto token = json (made).value ("token", "");
    EXPECT_FALSE (token.empty());

    // The new account signs in and starts with the free products.
    EXPECT_FALSE (signIn ("new@quorvelle.test", "long-enough").empty());
    auto owned = catalogue ("all=1&platform=win", token);
    // A new account owns "003" from the start and does not own "001".
    EXPECT_TRUE ((*find (owned, "003"))["isOwned"].get<bool>());
    EXPECT_FALSE ((*find (owned, "001"))["isOwned"].get<bool>());

    // Registering an email that already has an account gives 409 with a fixed message. The demo
    // account's email is refused the same way even with an empty name.
    auto again = post ("/api/auth/register.php", account);
    EXPECT_EQ (again->status, 409);
    EXPECT_EQ (json (again).value ("error", ""), "An account with this email already exists");

    EXPECT_EQ (post ("/api/auth/register.php", { { "email", demoEmail }, { "password", "whatever-1" }, { "name", "" } })->status, 409);
    EXPECT_EQ (post ("/api/auth/register.php", { { "email", "short@quorvelle.test" }, { "password", "short" } })->status, 400);

    // Forgot-password answers 200 with a message for an address that has no account. Only an empty
    // email is refused with 400 and an error field.
    auto reset = post ("/api/auth/forgot-password.php", { { "email", "anyone@quorvelle.test" } });
    EXPECT_EQ (reset->status, 200);
    EXPECT_FALSE (json (reset).value ("message", "").empty());

    auto emptyReset = post ("/api/auth/forgot-password.php", { { "email", "" } });
    EXPECT_EQ (emptyReset->status, 400);
    EXPECT_TRUE (json (emptyReset).contains ("error"));
}

TEST_F (DemoFixture, CatalogueListsProductsWithOwnershipPerAccount)
{
    // In the anonymous store view every product must report isOwned false. The default of true
    // makes a missing field fail the check.
    auto store = catalogue ("platform=win");
    ASSERT_TRUE (store.is_array());
    EXPECT_EQ (find (store, "006"), nullptr);       // companions only in the full list
    for (auto& p : store)
        EXPECT_FALSE (p.value ("isOwned", true)) << p.value ("id", "");

    auto user = signIn (demoEmail, "demo-password");
    // With all=1 and a signed-in account, the list holds exactly the six ids, including the
    // inactive "006".
    auto library = catalogue ("all=1&platform=win", user);

    std::set<std::string> ids;
    for (auto& p : library)
        ids.insert (p.value ("id", ""));
    EXPECT_EQ (ids, (std::set<std::string> { "001", "002", "003", "004", "005", "006" }));

    auto* soundLibrary = find (library, "006");
    ASSERT_NE (soundLibrary, nullptr);
    // "006" is listed even though it is inactive, and the default of true makes a missing active
    // field fail.
    EXPECT_FALSE (soundLibrary->value ("active", true));
    EXPECT_TRUE (soundLibrary->value ("isOwned", false));   // through its instrument "001"

    EXPECT_TRUE (find (library, "001")->value ("isOwned", false));
    // The demo account does not own "005"; later tests show that only the administrator owns it.
    EXPECT_FALSE (find (library, "005")->value ("isOwned", true));
    // Platform lists: "004" is mac only and "002" is win only. The download test below relies on
    // "004" having no Windows build.
    EXPECT_EQ ((*find (library, "004"))["platforms"], Json::array ({ "mac" }));
    EXPECT_EQ ((*find (library, "002"))["platforms"], Json::array ({ "win" }));

    // Every address points at this server; images are PNG files.
    auto* instrument = find (library, "001");
    // The image address must begin with the server origin. The rest of it is then requested as a
    // path on the same client.
    auto imageUrl = instrument->value ("imageUrl", "");
    ASSERT_EQ (imageUrl.rfind (server.origin(), 0), 0u) << imageUrl;

    auto image = get (imageUrl.substr (server.origin().size()));
    ASSERT_TRUE (image);
    EXPECT_EQ (image->status, 200);
    EXPECT_EQ (image->get_header_value ("Content-Type"), "image/png");
    // The first eight bytes must be the PNG file signature, so the reply is a real image and not
    // an error page labelled as one.
    EXPECT_EQ (image->body.substr (0, 8), std::string ("\x89PNG\r\n\x1a\n", 8));

    // The product page address is requested the same way. Finding the "--glow-a" marker in the
    // body checks that the page content itself was served.
    auto page = get (instrument->value ("webUrl", "").substr (server.origin().size()));
    ASSERT_TRUE (page);
    EXPECT_EQ (page->status, 200);
    EXPECT_NE (page->body.find ("--glow-a"), std::string::npos);
}

TEST_F (DemoFixture, DownloadsNeedAnOwnerAndAWindowsBuild)
{
    auto user = signIn (demoEmail, "demo-password");

    struct Case { std::string target; std::string token; int status; };
    // Owned Windows builds give 200, and "003" answers without an arch. No token gives 401 and an
    // unowned product gives 403. A mac-only product, an unknown id and a ".." id all give 404.
    const Case cases[] = {
        { "/api/downloads/001?platform=win&arch=x64", user, 200 },
        { "/api/downloads/006?platform=win&arch=x64", user, 200 },
        { "/api/downloads/003?platform=win", user, 200 },
        { "/api/downloads/001?platform=win&arch=x64", "", 401 },
        { "/api/downloads/005?platform=win&arch=x64", user, 403 },
        { "/api/downloads/004?platform=win&arch=x64", user, 404 },
        { "/api/downloads/999?platform=win", user, 404 },
        { "/api/downloads/..?platform=win", user, 404 },
    };

    for (const auto& c : cases)
    {
        // The raw request takes extra header lines as text, each ending in CRLF. The string is
        // empty when the row has no token.
        auto header = c.token.empty() ? std::string() : "Authorization: Bearer " + c.token + "\r\n";
        auto reply = rawhttp::get (server.port(), c.target, header);
        EXPECT_EQ (reply.status, c.status) << c.target;

        if (c.status == 200)
        {
            EXPECT_EQ (reply.header ("Content-Type"), "application/zip") << c.target;
            // Content-Length must equal the number of bytes received, so the archive is neither
            // cut short nor padded. The body must also start with the zip local-header bytes.
            EXPECT_EQ (reply.header ("Content-Length"), std::to_string (reply.body.size())) << c.target;
            EXPECT_EQ (reply.body.substr (0, 4), "PK\x03\x04") << c.target;
        }
    }

    // "001" is the bundle archive of the instrument, byte for byte.
    auto reply = rawhttp::get (server.port(), "/api/downloads/001?platform=win", "Authorization: Bearer " + user + "\r\n");
    // The reply must match the fixture archive named "instrument-bundle" exactly. That file is
    // read in binary mode into a string so the comparison covers every byte.
    std::ifstream in (webservice::fixtureArchive ("instrument-bundle"), std::ios::binary);
    std::string expected ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    EXPECT_EQ (reply.body, expected);

    // A product's own download address is served without a token.
    auto brasswick = find (catalogue ("platform=win"), "002")->value ("downloadUrl", "");
    ASSERT_EQ (brasswick.rfind (server.origin(), 0), 0u);
    auto own = rawhttp::get (server.port(), brasswick.substr (server.origin().size()) + "?platform=win&arch=x64");
    EXPECT_EQ (own.status, 200);
    EXPECT_EQ (own.body.substr (0, 4), "PK\x03\x04");
}

TEST_F (DemoFixture, MessagesArePerAccountAndMarkedReadInMemory)
{
    auto user = signIn (demoEmail, "demo-password");
    auto admin = signIn (adminEmail, "admin-password");

    auto inbox = json (get ("/api/messages/", user));
    ASSERT_TRUE (inbox["messages"].is_array());
    // The demo account sees three messages, two of them unread, and every message must carry all
    // six listed fields.
    EXPECT_EQ (inbox["messages"].size(), 3u);
    EXPECT_EQ (inbox.value ("unread", -1), 2);
    for (auto& m : inbox["messages"])
        for (auto* key : { "id", "title", "body", "productId", "createdAt", "read" })
            EXPECT_TRUE (m.contains (key)) << key;

    // The administrator has one unread message, and the inbox without a token is refused with 401.
    EXPECT_EQ (json (get ("/api/messages/", admin)).value ("unread", -1), 1);
    EXPECT_EQ (get ("/api/messages/")->status, 401);

    // The Hub's own body: {"all": true} in the framework's multi-line layout.
    auto marked = client->Post ("/api/messages/read.php", { { "Authorization", "Bearer " + user } },
                                "{\n  \"all\": true\n}", "application/json");
    ASSERT_TRUE (marked);
    EXPECT_EQ (marked->status, 200);
    // The mark-read reply carries the new unread count, which is 0 once all messages are marked.
    EXPECT_EQ (json (marked).value ("unread", -1), 0);

    auto after = json (get ("/api/messages/", user));
    EXPECT_EQ (after.value ("unread", -1), 0);
    for (auto& m : after["messages"])
        EXPECT_TRUE (m.value ("read", false));

    // Another account keeps its own state.
    EXPECT_EQ (json (get ("/api/messages/", admin)).value ("unread", -1), 1);
    // Marking messages read without a token is refused with 401.
    EXPECT_EQ (post ("/api/messages/read.php", { { "all", true } })->status, 401);
}

// Each mode gets its own freshly started server, because the mode is fixed when useDemoData loads
// the folder. The version document and the archive it names are then checked for that mode.
TEST (DemoVersionDocument, ModesAnnounceCurrentNewerAndMandatoryBuilds)
{
    // The refused variants are optional, as a newer release is: the user
    // who is refused keeps the Hub running, with the way back to the library.
    struct Case { const char* mode; const char* latest; const char* minimum; const char* archive; };
    const Case cases[] = {
        { "current", "0.1.196", "0.1.150", "QuorvelleHub-0.1.196.zip" },
        { "newer", "0.2.0", "0.1.150", "QuorvelleHub-0.2.0.zip" },
        { "mandatory", "0.2.0", "0.2.0", "QuorvelleHub-0.2.0.zip" },
        { "newer-unsigned", "0.2.0", "0.1.150", "QuorvelleHub-0.2.0-unsigned.zip" },
        { "newer-badsig", "0.2.0", "0.1.150", "QuorvelleHub-0.2.0-badsig.zip" },
    };

    for (const auto& c : cases)
    {
        WebServiceFixture server;
        ASSERT_TRUE (server.start());
        // useDemoData returns false for an unknown mode or a missing folder, as the checks after
        // the loop show. Asserting true here stops a case from testing the wrong data.
        ASSERT_TRUE (server.useDemoData (demoFolder(), c.mode));

        auto reply = rawhttp::get (server.port(), "/api/version.php");
        EXPECT_EQ (reply.status, 200);

        auto document = Json::parse (reply.body, nullptr, false);
        EXPECT_EQ (document.value ("windows_latest_version", ""), c.latest) << c.mode;
        EXPECT_EQ (document.value ("windows_min_supported_version", ""), c.minimum) << c.mode;
        const auto address = document.value ("windows_download_url", "");
        // The download address must be the origin plus "/files/" plus the archive name. For
        // example, "newer-badsig" names QuorvelleHub-0.2.0-badsig.zip.
        EXPECT_EQ (address, server.origin() + "/files/" + c.archive) << c.mode;

        // The archive it names is served, whole.
        auto archive = rawhttp::get (server.port(), "/files/" + std::string (c.archive));
        EXPECT_EQ (archive.status, 200) << c.mode;
        // A real archive is expected: more than 100000 bytes and starting with "PK".
        EXPECT_GT (archive.body.size(), 100000u) << c.mode;
        EXPECT_EQ (archive.body.compare (0, 2, "PK"), 0) << c.mode;
    }

    WebServiceFixture server;
    // Both refusals happen on a server that was never started.
    EXPECT_FALSE (server.useDemoData (demoFolder(), "sometimes"));
    EXPECT_FALSE (server.useDemoData ("/nonexistent/demo", "current"));
}

TEST_F (DemoFixture, UnknownRoutesAreNotFoundAndScriptsStillWin)
{
    auto missing = get ("/api/nothing.php");
    ASSERT_TRUE (missing);
    EXPECT_EQ (missing->status, 404);
    // An unknown route answers 404 with exactly {"error":"Not found"} and no other fields.
    EXPECT_EQ (json (missing), (Json { { "error", "Not found" } }));

    auto wrongMethod = client->Delete ("/api/version.php");
    // A known path with an unsupported method gives the same 404 and body, not a different status.
    EXPECT_EQ (wrongMethod->status, 404);
    EXPECT_EQ (json (wrongMethod), (Json { { "error", "Not found" } }));

    // A scripted reply replaces the demo answer for that method and path only. The products route
    // keeps answering 200.
    server.script ("GET", "/api/version.php", webservice::ScriptedReply::text (500, "<html>down</html>", "text/html"));
    EXPECT_EQ (get ("/api/version.php")->status, 500);
    EXPECT_EQ (get ("/api/products/?platform=win")->status, 200);
}

TEST_F (DemoFixture, DisabledAccountsCannotSignIn)
{
    auto reply = post ("/api/auth/login.php", { { "email", "former@quorvelle.test" }, { "password", "former-password" } });
    ASSERT_TRUE (reply);
    // A disabled account with the right password gets 403 and no token.
    EXPECT_EQ (reply->status, 403);
    EXPECT_FALSE (json (reply).contains ("token"));

    // A wrong password still gets the ordinary answer: no hint that the account exists.
    EXPECT_EQ (post ("/api/auth/login.php", { { "email", "former@quorvelle.test" }, { "password", "x" } })->status, 401);
}

TEST_F (DemoFixture, AdministrationNeedsAnAdministrator)
{
    auto user = signIn (demoEmail, "demo-password");

    struct Case { const char* method; std::string target; };
    // Each row is an administration method and path. Every one of them is tried both without a
    // token and with the demo user's token.
    const Case cases[] = {
        { "GET", "/api/admin/products.php" }, { "PUT", "/api/admin/products.php" },
        { "GET", "/api/admin/users.php" }, { "GET", "/api/admin/messages.php" },
        { "GET", "/api/admin/messages.php?audience_count=1&audience=all" },
        { "POST", "/api/admin/messages.php" }, { "DELETE", "/api/admin/messages.php?id=1" },
    };

    for (const auto& c : cases)
    {
        // The same JSON body is sent with every method, GET included, along with a matching
        // Content-Length.
        const std::string body = R"({"id": "001", "title": "t", "body": "b", "audience": "all"})";
        // An empty token still sends "Bearer " with nothing after it, which must give 401. The
        // demo user's valid token must give 403.
        for (auto& [token, status] : { std::pair<std::string, int> { "", 401 }, { user, 403 } })
        {
            auto headers = "Content-Type: application/json\r\nAuthorization: Bearer " + token + "\r\n"
                         + "Content-Length: " + std::to_string (body.size()) + "\r\n";
            // The request is built by hand: the request line, then a Host header and Connection:
            // close so the exchange ends after one reply, then the headers, a blank line and the
            // body.
            auto reply = rawhttp::send (server.port(), std::string (c.method) + " " + c.target
                                          + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers + "\r\n" + body);
            EXPECT_EQ (reply.status, status) << c.method << " " << c.target;
        }
    }
}

TEST_F (DemoFixture, CatalogueEditorChangesTheCatalogue)
{
    auto admin = signIn (adminEmail, "admin-password");

    auto list = json (get ("/api/admin/products.php", admin))["products"];
    ASSERT_TRUE (list.is_array());
    auto* brasswick = find (list, "002");
    ASSERT_NE (brasswick, nullptr);
    // The admin list uses snake_case fields and 0 or 1 integers for active. The catalogue uses
    // priceCents and a boolean active instead.
    EXPECT_EQ (brasswick->value ("price_cents", -1), 4900);
    EXPECT_EQ (brasswick->value ("active", -1), 1);
    EXPECT_EQ (brasswick->value ("web_url", "").rfind (server.origin(), 0), 0u);
    EXPECT_EQ (find (list, "006")->value ("active", -1), 0);

    auto put = [&] (const Json& body)
    {
        return client->Put ("/api/admin/products.php", { { "Authorization", "Bearer " + admin } }, body.dump(), "application/json");
    };

    // Only the fields given change. Setting active to 0 hides "002" from the store list but leaves
    // it in the all=1 list with the new name and price.
    auto saved = put ({ { "name", "Brasswick 2" }, { "price_cents", 3900 }, { "active", 0 }, { "id", "002" } });
    ASSERT_TRUE (saved);
    EXPECT_EQ (saved->status, 200);
    EXPECT_EQ (json (saved)["product"].value ("name", ""), "Brasswick 2");

    EXPECT_EQ (find (catalogue ("platform=win"), "002"), nullptr);     // hidden from the store
    auto library = catalogue ("all=1&platform=win");
    auto* changed = find (library, "002");
    ASSERT_NE (changed, nullptr);
    EXPECT_EQ (changed->value ("name", ""), "Brasswick 2");
    EXPECT_EQ (changed->value ("priceCents", 0), 3900);
    EXPECT_FALSE (changed->value ("active", true));

    struct Refusal { Json body; int status; };
    // A price given as a string, a negative price, a non-string name and a blank name each give
    // 400. An id with no product gives 404, and every refusal carries an error field.
    const Refusal refusals[] = {
        { { { "name", "x" } }, 400 },                                    // no id
        { { { "price_cents", "12" }, { "id", "002" } }, 400 },
        { { { "price_cents", -1 }, { "id", "002" } }, 400 },
        { { { "name", 5 }, { "id", "002" } }, 400 },
        { { { "name", "  " }, { "id", "002" } }, 400 },
        { { { "name", "x" }, { "id", "999" } }, 404 },
    };
    for (const auto& r : refusals)
    {
        auto reply = put (r.body);
        ASSERT_TRUE (reply);
        EXPECT_EQ (reply->status, r.status) << r.body.dump();
        EXPECT_TRUE (json (reply).contains ("error")) << r.body.dump();
    }
}

TEST_F (DemoFixture, UserListMarksAdministratorsAndDisabledAccounts)
{
    auto admin = signIn (adminEmail, "admin-password");
    auto users = json (get ("/api/admin/users.php", admin))["users"];
    ASSERT_TRUE (users.is_array());

    // Maps each email to its is_admin and is_active pair. A missing field reads as -1, so it
    // cannot pass as a valid mark.
    std::map<std::string, std::pair<int, int>> marks;
    for (auto& u : users)
        marks[u.value ("email", "")] = { u.value ("is_admin", -1), u.value ("is_active", -1) };

    EXPECT_EQ (marks[adminEmail], std::make_pair (1, 1));
    EXPECT_EQ (marks[demoEmail], std::make_pair (0, 1));
    EXPECT_EQ (marks["former@quorvelle.test"], std::make_pair (0, 0));
    EXPECT_EQ (marks["retired.admin@quorvelle.test"], std::make_pair (1, 0));
    // The list holds at least twelve accounts, two of them disabled.
    EXPECT_GE (users.size(), 12u);
}

TEST_F (DemoFixture, SentMessagesAreCountedSentAndWithdrawn)
{
    auto admin = signIn (adminEmail, "admin-password");
    auto user = signIn (demoEmail, "demo-password");

    auto count = [&] (const std::string& query) { return get ("/api/admin/messages.php?audience_count=1&" + query, admin); };
    EXPECT_EQ (json (count ("audience=all")).value ("count", -1), 10);             // the two disabled accounts are left out
    // The audience count for a product counts its owners: two for "001" and one for "005". An
    // unknown product id is refused with 400 rather than counted as zero.
    EXPECT_EQ (json (count ("audience=product&product_id=001")).value ("count", -1), 2);
    EXPECT_EQ (json (count ("audience=product&product_id=005")).value ("count", -1), 1);
    EXPECT_EQ (count ("audience=product&product_id=999")->status, 400);

    auto sent = json (get ("/api/admin/messages.php", admin))["messages"];
    ASSERT_TRUE (sent.is_array());
    // The sent list holds four messages, newest first. The second one shows its read count and
    // recipient count, 1 of 2.
    ASSERT_EQ (sent.size(), 4u);
    EXPECT_EQ (sent[0].value ("id", 0), 4);                 // newest first
    EXPECT_FALSE (sent[0].value ("active", true));           // withdrawn earlier
    EXPECT_EQ (sent[0].value ("productName", ""), "Lanternfold");
    EXPECT_EQ (sent[1].value ("readCount", -1), 1);
    EXPECT_EQ (sent[1].value ("sentTo", -1), 2);

    // Sending to the owners of "005" reaches the administrator only.
    Json message { { "title", "Notation pack update" }, { "body", "New <b>house styles</b>." },
                   { "audience", "product" }, { "productId", "005" }, { "sendEmail", false } };
    auto reply = post ("/api/admin/messages.php", message, admin);
    ASSERT_TRUE (reply);
    EXPECT_EQ (reply->status, 200);
    // sentTo is 1, matching the audience count for "005" above. The returned id is kept so the
    // message can be withdrawn later.
    EXPECT_EQ (json (reply).value ("sentTo", -1), 1);
    auto id = json (reply).value ("id", 0);

    // The new message tops the administrator's inbox. The demo user, who does not own "005", still
    // sees the same newest message as before.
    EXPECT_EQ (json (get ("/api/messages/", admin))["messages"][0].value ("title", ""), "Notation pack update");
    EXPECT_EQ (json (get ("/api/messages/", user))["messages"][0].value ("title", ""), "Tallowmere 1.2 is here");

    // Each row replaces one field of the good message: a blank title, a blank body, an unknown
    // audience, or a string for sendEmail. Each must be refused with 400.
    for (auto& [field, value] : { std::pair<const char*, const char*> { "title", "  " }, { "body", " " }, { "audience", "friends" }, { "sendEmail", "yes" } })
    {
        auto refused = message;
        refused[field] = value;
        EXPECT_EQ (post ("/api/admin/messages.php", refused, admin)->status, 400) << field;
    }

    // Withdrawing takes it out of every inbox; the sent list keeps it, marked.
    auto withdrawn = client->Delete (("/api/admin/messages.php?id=" + std::to_string (id)).c_str(),
                                     { { "Authorization", "Bearer " + admin } });
    ASSERT_TRUE (withdrawn);
    EXPECT_EQ (withdrawn->status, 200);
    // After withdrawal the message is gone from the top of the administrator's inbox. The sent
    // list still shows it first, with active false.
    EXPECT_NE (json (get ("/api/messages/", admin))["messages"][0].value ("id", 0), id);
    EXPECT_FALSE (json (get ("/api/admin/messages.php", admin))["messages"][0].value ("active", true));

    // An unknown id gives 404 and a non-numeric id gives 400.
    EXPECT_EQ (client->Delete ("/api/admin/messages.php?id=999", { { "Authorization", "Bearer " + admin } })->status, 404);
    EXPECT_EQ (client->Delete ("/api/admin/messages.php?id=x", { { "Authorization", "Bearer " + admin } })->status, 400);
}

TEST_F (DemoFixture, SupportTakesWellFormedReportsAndServesTheAccountAndSupportPages)
{
    // An empty email is accepted, so a report does not need a contact address.
    const Json good = { { "version", "0.1.196" }, { "platform", "Linux" }, { "email", "" },
                        { "report", "=== Quorvelle Hub diagnostic report ===\n..." } };
    auto sent = post ("/api/support/report.php", good);
    ASSERT_TRUE (sent);
    EXPECT_EQ (sent->status, 200);
    EXPECT_EQ (json (sent)["success"], true);

    // Refused bodies: a JSON array, an object without a report, and one whose version is a number.
    // Each gives 400 with a string error.
    for (const auto& bad : { Json::array(), Json { { "version", "1" }, { "platform", "x" }, { "email", "" } },
                             Json { { "version", 1 }, { "platform", "x" }, { "email", "" }, { "report", "r" } } })
    {
        auto refused = post ("/api/support/report.php", bad);
        ASSERT_TRUE (refused);
        EXPECT_EQ (refused->status, 400) << bad.dump();
        EXPECT_TRUE (json (refused)["error"].is_string());
    }
    // A plain-text body is refused with 400 as well.
    auto notJson = client->Post ("/api/support/report.php", "report", "text/plain");
    ASSERT_TRUE (notJson);
    EXPECT_EQ (notJson->status, 400);

    // The account and support pages must answer 200 with a text/html content type.
    for (const char* page : { "/account/", "/support/" })
    {
        auto reply = get (page);
        ASSERT_TRUE (reply);
        EXPECT_EQ (reply->status, 200) << page;
        EXPECT_NE (reply->get_header_value ("Content-Type").find ("text/html"), std::string::npos);
    }
}
