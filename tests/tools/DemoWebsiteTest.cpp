// The demo's maker website: product and store pages made from the catalogue
// as it is now, and the test site that keeps the odd and hostile pages apart.

#include <WebServiceFixture.h>
#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using webservice::WebServiceFixture;
using Json = nlohmann::json;

namespace
{
// Tests the demo's web pages over HTTP against a live WebServiceFixture. SetUp starts the server,
// loads the demo data and points an httplib client at its origin, so every test talks to a fresh
// server with the demo catalogue. The page helper fetches a path and checks for a 200 status and
// the HTML content type before returning the body. signIn and putProduct change the catalogue
// through the JSON login and the admin product endpoint. Tests read the catalogue's own API, build
// the expected markup from each product entry and look for it with plain substring checks; local
// strips the server origin from the catalogue's absolute addresses before they are fetched.
struct DemoWebsiteTest : ::testing::Test
{
    void SetUp() override
    {
        // A failed start is a fatal failure in SetUp, so gtest skips the test body and the null
        // client is never used.
        ASSERT_TRUE (server.start());
        server.useDemoData();
        // The client is made only after start, because the origin carries the port that start
        // chose.
        client = std::make_unique<httplib::Client> (server.origin());
    }

    httplib::Result get (const std::string& path)
    {
        // The Result is false when no reply arrived, for example on a connection error, so callers
        // test it before using ->.
        return client->Get (path.c_str());
    }

    /** The body of a page that must be there as HTML. */
    std::string page (const std::string& path)
    {
        auto reply = get (path);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void. A missing reply yields an empty body, so the caller's has() checks fail
        // instead of crashing.
        EXPECT_TRUE (reply) << path;
        if (! reply)
            return {};
        EXPECT_EQ (reply->status, 200) << path;
        // The whole header value is compared, charset included, so a reply without the utf-8
        // charset fails.
        EXPECT_EQ (reply->get_header_value ("Content-Type"), "text/html; charset=utf-8") << path;
        return reply->body;
    }

    std::string signIn (const std::string& email, const std::string& password)
    {
        auto reply = client->Post ("/api/auth/login.php", Json { { "email", email }, { "password", password } }.dump(),
                                   "application/json");
        // Returns an empty string when there is no reply or no token, and callers assert on
        // emptiness.
        return reply ? Json::parse (reply->body, nullptr, false).value ("token", "") : std::string();
    }

    int putProduct (const std::string& token, const Json& body)
    {
        // The token goes into a Bearer Authorization header. The result is the HTTP status, or 0
        // when no reply came, which never equals an expected 200.
        auto reply = client->Put ("/api/admin/products.php", { { "Authorization", "Bearer " + token } }, body.dump(),
                                  "application/json");
        return reply ? reply->status : 0;
    }

    std::string local (const std::string& address) const
    {
        // Checks whether the address starts with the origin (rfind at position 0). For example,
        // origin + "/products/x/" becomes "/products/x/". Any other address is returned unchanged.
        return address.rfind (server.origin(), 0) == 0 ? address.substr (server.origin().size()) : address;
    }

    static bool has (const std::string& text, const std::string& part)
    {
        return text.find (part) != std::string::npos;
    }

    WebServiceFixture server;
    std::unique_ptr<httplib::Client> client;
};
} // namespace

TEST_F (DemoWebsiteTest, EveryProductPageIsTheMakersPageMadeFromItsCatalogueEntry)
{
    // The product list is taken from the catalogue API itself, so the checks below follow whatever
    // the demo data holds.
    auto products = Json::parse (get ("/api/products/?platform=win")->body)["products"];
    ASSERT_EQ (products.size(), 5u);

    // What the test site's pages say; none of it belongs on the maker's pages.
    const char* const testSiteTexts[] = { "cannot be reached", "redirect loop", "window.open", "no handler",
                                          "declares no glow", "no purchase row", "bridge" };

    for (auto& product : products)
    {
        const auto name = product.value ("name", "");
        // The page to fetch is the catalogue's own webUrl, not a path built here.
        const auto body = page (local (product.value ("webUrl", "")));

        EXPECT_TRUE (has (body, "<h1>" + name + "</h1>")) << name;
        EXPECT_TRUE (has (body, product.value ("description", ""))) << name;
        EXPECT_TRUE (has (body, "src=\"" + product.value ("imageUrl", "") + "\"")) << name;
        // The product's accent colour must appear as the page's glow variable.
        EXPECT_TRUE (has (body, "--glow-a: " + product.value ("accentColor", "") + ";")) << name;
        EXPECT_TRUE (has (body, "<header class=\"nav\">")) << name;

        // The purchase row: its primary button leads to the store page, with the price.
        const auto cents = product.value ("priceCents", -1);
        // Cents become dollars with two digits. 1900 gives "Buy $19.00", 1905 gives "Buy $19.05"
        // (the "0" pad is added only when the remainder is below 10), and 0 gives "Get it free".
        const auto label = cents == 0 ? std::string ("Get it free")
                                      : "Buy $" + std::to_string (cents / 100) + "." + (cents % 100 < 10 ? "0" : "")
                                            + std::to_string (cents % 100);
        // The whole purchase row is matched as one string, so the button class, the storeUrl
        // target and the label must all sit in exactly this markup. The body is printed on
        // failure.
        EXPECT_TRUE (has (body, "<div class=\"page-buy\"><a class=\"btn btn-primary\" href=\""
                                    + product.value ("storeUrl", "") + "\">" + label + "</a>")) << name << "\n" << body;

        for (auto* text : testSiteTexts)
            EXPECT_FALSE (has (body, text)) << name << ": " << text;

        // The store page the button leads to is there, with the same price.
        const auto store = page (local (product.value ("storeUrl", "")));
        EXPECT_TRUE (has (store, "<h1>" + name + "</h1>")) << name;
        // substr (4) drops the "Buy " prefix, so "Buy $19.00" becomes "$19.00". Free products must
        // show "Free" instead.
        EXPECT_TRUE (has (store, cents == 0 ? std::string ("Free") : label.substr (4))) << name;
        EXPECT_TRUE (has (store, "href=\"" + product.value ("webUrl", "") + "\">Back to " + name)) << name;
    }

    // The store's front page lists the products, the inactive sound library not.
    const auto front = page ("/store/");
    // The site root must serve exactly the store's front page.
    EXPECT_EQ (page ("/"), front);
    for (auto& product : products)
        EXPECT_TRUE (has (front, "<h2>" + product.value ("name", "") + "</h2>"));
    EXPECT_FALSE (has (front, "Tallowmere Sound Library"));

    // Unknown products have no pages.
    for (auto* path : { "/products/nothing/", "/store/nothing/", "/products/redirect-loop/" })
    {
        auto reply = get (path);
        ASSERT_TRUE (reply) << path;
        EXPECT_EQ (reply->status, 404) << path;
    }
}

TEST_F (DemoWebsiteTest, PagesShowThePriceAndTextsTheAdministratorSetEscaped)
{
    EXPECT_TRUE (has (page ("/products/halvard/"), ">Buy $19.00</a>"));
    EXPECT_TRUE (has (page ("/store/halvard/"), "$19.00"));

    const auto admin = signIn ("admin@quorvelle.test", "admin-password");
    ASSERT_FALSE (admin.empty());
    // Product id 005 is the one the halvard pages show, as the following checks depend on. 2500
    // cents must become $25.00.
    ASSERT_EQ (putProduct (admin, { { "id", "005" }, { "price_cents", 2500 } }), 200);

    const auto product = page ("/products/halvard/");
    EXPECT_TRUE (has (product, ">Buy $25.00</a>")) << product;
    EXPECT_FALSE (has (product, "$19.00"));
    EXPECT_TRUE (has (page ("/store/halvard/"), "$25.00"));
    // The price change must reach the product page, its store page and the store front.
    EXPECT_TRUE (has (page ("/store/"), "$25.00"));

    // Edited texts are text, and only web addresses reach src and href.
    ASSERT_EQ (putProduct (admin, { { "id", "005" }, { "name", "<script>alert('x')</script> & Co" },
                                    { "image_url", "javascript:alert(1)" }, { "price_cents", 0 } }), 200);
    const auto edited = page ("/products/halvard/");
    // <, >, ' and & must all appear as entities inside the heading.
    EXPECT_TRUE (has (edited, "<h1>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; Co</h1>")) << edited;
    EXPECT_FALSE (has (edited, "<script>"));
    // No "javascript:" anywhere on the page means the edited image address was not written into
    // src.
    EXPECT_FALSE (has (edited, "javascript:"));
    EXPECT_TRUE (has (edited, ">Get it free</a>"));
}

TEST_F (DemoWebsiteTest, TheTestSitesOddAndHostilePagesStayOnTheirOwnPaths)
{
    // The odd pages live only under /test-site, which is why the product pages above must not
    // contain their texts.
    const auto tallowmere = page ("/test-site/products/tallowmere/");
    EXPECT_TRUE (has (tallowmere, "id=\"loop-link\" href=\"/test-site/products/redirect-loop/\""));
    EXPECT_TRUE (has (tallowmere, "window.open('file:///etc/passwd')"));
    EXPECT_TRUE (has (page ("/test-site/products/halvard/"), "This page declares no glow colours."));
    EXPECT_TRUE (has (page ("/test-site/products/tallowmere/features/"), "id=\"features-title\""));
    EXPECT_TRUE (has (page ("/test-site/frames/bridge.html"), "frame-result"));

    // Redirects are not followed, so the 302 and its Location are seen directly, and the
    // self-redirect cannot loop.
    client->set_follow_location (false);
    const std::pair<const char*, const char*> redirects[] = {
        { "/test-site/products/tallowmere/moved/", "/test-site/products/tallowmere/features/" },
        { "/test-site/products/redirect-loop/", "/test-site/products/redirect-loop/" },
    };
    for (auto& [from, to] : redirects)
    {
        auto reply = get (from);
        ASSERT_TRUE (reply) << from;
        EXPECT_EQ (reply->status, 302) << from;
        // The loop route redirects to itself.
        EXPECT_EQ (reply->get_header_value ("Location"), to) << from;
    }
}
