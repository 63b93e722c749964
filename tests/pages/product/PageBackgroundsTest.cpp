/*
 * Tests the page glow colour cache against a local scripted web server. extractCssValue pulls a
 * custom property's text out of a page and parseCssColour turns that text into an ARGB number;
 * PageBackgrounds fetches product pages in the background, keeps the colours per address in memory
 * and saves them to a JSON file that a new instance reads back. Each fixture test gets its own
 * folder root, a started server and a fresh cache on a file that does not exist yet. Tests wait
 * for a fetch with settle before reading colours, and held replies let them look at the cache
 * while a fetch is still running.
 */
#include <gtest/gtest.h>

#include "pages/product/PageBackgrounds.h"
#include "services/DataFolders.h"
#include "support/TestEnvironment.h"
#include "WebServiceFixture.h"

#include <memory>
#include <string>

using webservice::ScriptedReply;
using webservice::WebServiceFixture;

namespace
{

// Puts the declarations inside :root{...} in a style block, where a product page's stylesheet
// would declare its glow properties.
std::string pageWith (const std::string& styleBody)
{
    return "<!doctype html><html><head><style>:root{" + styleBody
         + "}</style></head><body><h1>Product</h1></body></html>";
}

// The status is a parameter so that a test can show that a non-200 reply is still read for
// colours.
ScriptedReply page (const std::string& styleBody, int status = 200)
{
    return ScriptedReply::text (status, pageWith (styleBody), "text/html");
}

struct PageBackgroundsTest : ::testing::Test
{
    hubtest::ScopedFolderRoot root;
    WebServiceFixture server;
    // The cache's JSON file, under a colours folder that SetUp does not create; a successful save
    // still produces the file.
    juce::File file;
    std::unique_ptr<PageBackgrounds> cache;

    void SetUp() override
    {
        ASSERT_TRUE (server.start());
        file = root.getRoot().getChildFile ("colours/page_backgrounds.json");
        cache = std::make_unique<PageBackgrounds> (file);
    }

    // Releases every held reply, so no fetch is left waiting on the server when the test ends.
    void TearDown() override { server.release(); }

    juce::String url (const std::string& path) const { return juce::String (server.origin() + path); }

    // Pumps the message loop until the cache no longer reports this address as fetching, and names
    // the address on failure.
    void settle (const juce::String& address)
    {
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! cache->isFetching (address); })) << address;
    }
};

} // namespace

// Shows the key rules: the colon must follow the key directly, so a space before it or
// var(--glow-a) gives nothing; the match is case-sensitive and the first occurrence wins. Spaces
// after the colon are skipped, and the value runs to the next ';' or to the end of the text.
TEST (PageCss, ExtractsTheValueAfterTheFirstExactKey)
{
    struct Case { const char* text; const char* value; };
    const Case cases[] = {
        { "x{--glow-a: rgba(139,92,246,.55); --glow-b: #fff;}", "rgba(139,92,246,.55)" },
        { "--glow-a:#ff0000", "#ff0000" },
        { "--glow-a : #ff0000;", "" },
        { "background: var(--glow-a); color: red;", "" },
        { "--glow-a: #111111; --glow-a: #222222;", "#111111" },
        { "--GLOW-A: #111111;", "" },
        { "", "" },
    };

    for (auto& c : cases)
        EXPECT_EQ (extractCssValue (c.text, "--glow-a"), c.value) << c.text;
}

// Components are clamped to 0..255 and fractions are cut, so 12.7 gives 12 and -4 gives 0; "50%"
// is read as 50. Alpha is scaled by 255 and rounded: .55 gives 140.25, which is 0x8c. Fewer than
// three components, space separators, hsl, names and any hex that is not six digits all give 0.
TEST (PageCss, ParsesRgbRgbaAndSixDigitHexOnly)
{
    struct Case { const char* value; juce::uint32 colour; };
    const Case cases[] = {
        { "rgb(255, 0, 0)", 0xffff0000 },
        { "rgba(139,92,246,.55)", 0x8c8b5cf6 },
        { "RGBA(1,2,3,0)", 0x00010203 },
        { "rgba(1,2,3,7)", 0xff010203 },
        { "rgba(1,2,3,-1)", 0x00010203 },
        { "rgba(0,0,0,1e9999999999)", 0xff000000 },   // an exponent beyond any double: fully opaque
        { "rgba(0,0,0,-1e9999999999)", 0x00000000 },
        { "rgb(12.7, 50%, -4)", 0xff0c3200 },
        { "rgb(99999999999,1,2)", 0xffff0102 },
        { "rgb(-99999999999999999999,1,2)", 0xff000102 },
        { "rgb(300,256,255)", 0xffffffff },
        { "rgba(1,2)", 0 },
        { "rgb(10 20 30)", 0 },
        { "rgb", 0 },
        { "#8B5CF6", 0xff8b5cf6 },
        { "#000000", 0xff000000 },
        { "#abc", 0 },
        { "#8b5cf6cc", 0 },
        { "#zzzzzz", 0 },
        { "#12zz56", 0 },
        { "hsl(0,100%,50%)", 0 },
        { "red", 0 },
        { "", 0 },
    };

    for (auto& c : cases)
        EXPECT_EQ (parseCssColour (c.value), c.colour) << c.value;
}

// Issue 17, item 4: "--glow-a: rgb(" and 128 k "1," took 13.6 s (the
// value was split at its commas from the start again and again). The page is
// walked once, and a value of more than 64 characters is no colour and is
// not read further. (The time per KiB is measured by
// bench/hostile_text_bench, not here.)
TEST (PageCss, HostileValuesAreReadOnceAndLongOnesAreNoColour)
{
    // 128 Ki repeats of "1," make a value of 256 KiB with no ';' anywhere.
    const auto ones = juce::String::repeatedString ("1,", 128 * 1024);
    const auto page = "<style>:root{--glow-a: rgb(" + ones + "}</style>";
    // With no ';' the value runs to the end of the text, "}</style>" included, so a '}' does not
    // end a value.
    EXPECT_EQ (extractCssValue (page, "--glow-a"), "rgb(" + ones + "}</style>");
    EXPECT_EQ (parseCssColour (extractCssValue (page, "--glow-a")), 0u);
    // The same rejection as above, on a value given directly rather than through a page.
    EXPECT_EQ (parseCssColour ("rgb(" + ones + ")"), 0u);
    // Padding with spaces also pushes the value past the length limit.
    EXPECT_EQ (parseCssColour ("rgb(1,2,3" + juce::String::repeatedString (" ", 100000) + ")"), 0u);

    // Megabytes before the key, or after its value, change nothing.
    const auto filler = juce::String::repeatedString ("--glow-b x; ", 100000);
    EXPECT_EQ (extractCssValue (filler + "--glow-a: #ff0000;" + filler, "--glow-a"), "#ff0000");
    EXPECT_EQ (extractCssValue (filler, "--glow-a"), "");
    EXPECT_EQ (extractCssValue ("--glow-a:", "--glow-a"), "");
    // Multi-byte characters before the key and inside the value come back whole.
    EXPECT_EQ (extractCssValue (juce::String::fromUTF8 ("\xc3\xa9--glow-a: \xc3\xa9#1;x"), "--glow-a"),
               juce::String::fromUTF8 ("\xc3\xa9#1"));

    // 64 characters are still read as a colour; 65 are not.
    const auto spaced = [] (int length)
    {
        // "rgba(1, 2, 3, 0.5" is 17 characters and ")" is one more, so length - 18 spaces make the
        // whole text exactly length characters long.
        return "rgba(1, 2, 3, 0.5" + juce::String::repeatedString (" ", length - 18) + ")";
    };
    ASSERT_EQ (spaced (64).length(), 64);
    // An alpha of 0.5 times 255 is 127.5, which rounds to 128, or 0x80.
    EXPECT_EQ (parseCssColour (spaced (64)), 0x80010203u);
    EXPECT_EQ (parseCssColour (spaced (65)), 0u);

    // Brackets and commas as the colour rules read them.
    EXPECT_EQ (parseCssColour ("rgb(1,2,3))"), 0xff010203u);
    // The first component reads "(1", which gives 0, so only 2 and 3 survive.
    EXPECT_EQ (parseCssColour ("rgb((1,2,3)"), 0xff000203u);
    // The empty fourth component is read as an alpha of 0.
    EXPECT_EQ (parseCssColour ("rgb(1,2,3,,)"), 0x00010203u);
    EXPECT_EQ (parseCssColour ("rgb)1,2,3("), 0u);
    EXPECT_EQ (parseCssColour ("rgb 1,2,3"), 0u);
    // A missing closing bracket is accepted.
    EXPECT_EQ (parseCssColour ("rgb(1,2,3"), 0xff010203u);
}

// The reply is held so that repeated requests arrive while the first fetch is still running.
TEST_F (PageBackgroundsTest, AFoundPageIsStoredSavedAndNeverFetchedAgain)
{
    auto held = page ("--glow-a: rgba(139,92,246,.55); --glow-b:#2040ff; --glow-c: rgb(1,2,3);");
    held.hold = true;
    server.script ("GET", "/products/alpha/", held);
    auto address = url ("/products/alpha/");

    // An unknown address gives default colours, not an error.
    EXPECT_EQ (cache->getColours (address), PageGlowColours());
    cache->request (address);
    cache->request (address);
    // Waits until the server has seen the request, so the next request lands during that fetch and
    // must not start a second one.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo ("/products/alpha/").size() >= 1; }));
    cache->request (address);
    server.release ("/products/alpha/");
    settle (address);

    auto colours = cache->getColours (address);
    // base is not declared on the page; it comes out as the same value that loading from the file
    // gives.
    EXPECT_EQ (colours.base, 0xff0b0b10u);
    EXPECT_EQ (colours.a, 0x8c8b5cf6u);
    EXPECT_EQ (colours.b, 0xff2040ffu);
    EXPECT_EQ (colours.c, 0xff010203u);

    cache->request (address);
    // An address that already has colours starts no new fetch.
    EXPECT_FALSE (cache->isFetching (address));
    hubtest::pumpFor (100);
    EXPECT_EQ (server.requestsTo ("/products/alpha/").size(), 1u);
    EXPECT_EQ (server.requestsTo ("/products/alpha/")[0].header ("authorization"), "");

    // The file, byte for byte: multi-line JSON with CRLF line ends.
    auto key = address.toStdString();
    // base is not saved; a, b and c are written as eight lowercase hex digits under the full
    // address.
    std::string expected = "{\r\n  \"" + key + "\": {\r\n    \"a\": \"8c8b5cf6\",\r\n"
                           "    \"b\": \"ff2040ff\",\r\n    \"c\": \"ff010203\"\r\n  }\r\n}";
    EXPECT_EQ (file.loadFileAsString().toStdString(), expected);

    // A new instance on the same file must see the saved colours.
    PageBackgrounds reloaded (file);
    EXPECT_EQ (reloaded.getColours (address), colours);
}

// When no glow has a non-zero alpha (none found, alpha 0, unreadable, or a key that does not
// match), nothing is stored, so each request fetches again and nothing is ever saved.
TEST_F (PageBackgroundsTest, PagesWithoutAVisibleGlowAreNotStoredAndFetchedAgain)
{
    struct Case { const char* name; ScriptedReply reply; };
    const Case cases[] = {
        { "no properties", page ("color: red;") },
        { "transparent glows", page ("--glow-a: rgba(1,2,3,0); --glow-b: transparent;") },
        { "bad colours", page ("--glow-a: #zzzzzz; --glow-b: rgba(1,2); --glow-c: #abc;") },
        { "spaced key", page ("--glow-a : #ff0000;") },
        { "HTML error page without glows", ScriptedReply::text (500, "<html>Internal error</html>", "text/html") },
        { "empty body", ScriptedReply::text (200, "", "text/html") },
        { "binary body", ScriptedReply::text (200, std::string ("\xff\xfe\x00\x80--glow-x", 12), "image/png") },
    };

    int n = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto path = "/products/none" + std::to_string (++n) + "/";
        server.script ("GET", path, c.reply);
        auto address = url (path);

        cache->request (address);
        settle (address);
        EXPECT_EQ (cache->getColours (address), PageGlowColours());

        cache->request (address);
        settle (address);
        // Two server hits for two requests prove that the empty result was not cached.
        EXPECT_EQ (server.requestsTo (path).size(), 2u);
    }

    EXPECT_FALSE (file.exists());
}

// A single visible glow is enough to store an entry, and a 404 page is read like any other.
TEST_F (PageBackgroundsTest, OneGlowIsEnoughAndTheStatusIsNotConsulted)
{
    server.script ("GET", "/products/b-only/", page ("--glow-b: #00ff00;"));
    server.script ("GET", "/products/missing/", page ("--glow-c: rgb(9,8,7);", 404));
    // An overlong NUL passes the framework's loose check: masked like any byte that is not UTF-8.
    server.script ("GET", "/products/not-utf8/", page ("--x: \"\xc0\x80\"; --glow-a: #0a0b0c;"));

    cache->request (url ("/products/b-only/"));
    cache->request (url ("/products/missing/"));
    cache->request (url ("/products/not-utf8/"));
    settle (url ("/products/b-only/"));
    settle (url ("/products/missing/"));
    settle (url ("/products/not-utf8/"));
    // Bytes that are not UTF-8, earlier on the page, do not stop a later glow from being found.
    EXPECT_EQ (cache->getColours (url ("/products/not-utf8/")).a, 0xff0a0b0cu);

    auto onlyB = cache->getColours (url ("/products/b-only/"));
    // Glows a page does not declare stay 0 inside a stored entry.
    EXPECT_EQ (onlyB.a, 0u);
    EXPECT_EQ (onlyB.b, 0xff00ff00u);
    EXPECT_EQ (onlyB.c, 0u);
    EXPECT_EQ (cache->getColours (url ("/products/missing/")).c, 0xff090807u);
}

// The colours from the page the redirect leads to are stored under the address that was asked for.
TEST_F (PageBackgroundsTest, RedirectsAreFollowed)
{
    ScriptedReply moved;
    moved.redirectTo = "/products/new/";
    server.script ("GET", "/products/old/", moved);
    server.script ("GET", "/products/new/", page ("--glow-a: #010203;"));

    cache->request (url ("/products/old/"));
    settle (url ("/products/old/"));
    EXPECT_EQ (cache->getColours (url ("/products/old/")).a, 0xff010203u);
}

TEST_F (PageBackgroundsTest, OnlyTheFirstTwoMebibytesOfAPageAreRead)
{
    // 3 MiB of filler, so anything after it lies beyond the first two mebibytes.
    std::string filler (3 * 1024 * 1024, 'x');
    std::string early = "<style>:root{--glow-a: #aa0000;}</style>" + filler + "<style>--glow-b: #00bb00;</style>";
    std::string late = filler + "<style>:root{--glow-a: #aa0000;}</style>";
    server.script ("GET", "/products/big-early/", ScriptedReply::text (200, early, "text/html"));
    server.script ("GET", "/products/big-late/", ScriptedReply::text (200, late, "text/html"));

    cache->request (url ("/products/big-early/"));
    cache->request (url ("/products/big-late/"));
    settle (url ("/products/big-early/"));
    settle (url ("/products/big-late/"));

    auto early_ = cache->getColours (url ("/products/big-early/"));
    EXPECT_EQ (early_.a, 0xffaa0000u);
    // glow-b comes after the filler and is never read, while glow-a before it is.
    EXPECT_EQ (early_.b, 0u);
    EXPECT_EQ (cache->getColours (url ("/products/big-late/")), PageGlowColours());
}

// Seven held pages: only four requests reach the server, and pumping for a while adds none.
TEST_F (PageBackgroundsTest, AtMostFourPagesAreFetchedAtATime)
{
    auto held = page ("--glow-a: #123456;");
    held.hold = true;
    for (int i = 0; i < 7; ++i)
        server.script ("GET", "/products/p" + std::to_string (i) + "/", held);

    for (int i = 0; i < 7; ++i)
        cache->request (url ("/products/p" + std::to_string (i) + "/"));

    auto count = [&] { return server.requests().size(); };
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return count() >= 4; }));
    hubtest::pumpFor (300);
    EXPECT_EQ (count(), 4u);

    // Releasing the four held replies lets the three queued fetches go ahead.
    server.release();
    for (int i = 0; i < 7; ++i)
        settle (url ("/products/p" + std::to_string (i) + "/"));

    EXPECT_EQ (count(), 7u);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (cache->getColours (url ("/products/p" + std::to_string (i) + "/")).a, 0xff123456u);
}

TEST_F (PageBackgroundsTest, AddressesThatAreNoWebPageAreNeverFetched)
{
    // The local file does declare a glow, so reading it would show up as colours.
    auto local = root.getRoot().getChildFile ("page.html");
    ASSERT_TRUE (local.replaceWithText (pageWith ("--glow-a: #ff0000;")));

    const juce::String addresses[] = {
        "", "file://" + local.getFullPathName(), local.getFullPathName(), "products/alpha/",
        "ftp://127.0.0.1/x", "javascript:alert(1)",
    };

    for (auto& address : addresses)
    {
        cache->request (address);
        // Addresses that are not web pages are refused at once and never marked as fetching.
        EXPECT_FALSE (cache->isFetching (address)) << address;
        EXPECT_EQ (cache->getColours (address), PageGlowColours()) << address;
    }

    hubtest::pumpFor (100);
    EXPECT_TRUE (server.requests().empty());
}

TEST_F (PageBackgroundsTest, AFetchThreadThatCannotStartLeavesTheAddressFree)
{
    server.script ("GET", "/products/later/", page ("--glow-a: #445566;"));
    auto address = url ("/products/later/");

    // A launcher that reports failure stands for a worker thread that cannot start; the address
    // must not stay marked as fetching.
    cache->setWorkerLauncherForTesting ([] (std::function<void()>) { return false; });
    cache->request (address);
    EXPECT_FALSE (cache->isFetching (address));

    // An empty launcher puts back the normal one; the single request the server sees shows the
    // failed launch never fetched.
    cache->setWorkerLauncherForTesting ({});
    cache->request (address);
    settle (address);
    EXPECT_EQ (cache->getColours (address).a, 0xff445566u);
    EXPECT_EQ (server.requestsTo ("/products/later/").size(), 1u);
}

TEST_F (PageBackgroundsTest, ACacheGoneBeforeTheAnswerLeavesTheWorkerSafe)
{
    auto held = page ("--glow-a: #445566;");
    held.hold = true;
    server.script ("GET", "/products/slow/", held);

    cache->request (url ("/products/slow/"));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo ("/products/slow/").size() >= 1; }));
    // Destroys the cache while its fetch is still waiting on the held reply.
    cache.reset();

    server.release ("/products/slow/");
    // The worker still owns the shared state: it stores and saves there.
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return file.existsAsFile(); }));
}

TEST_F (PageBackgroundsTest, TheFileIsReadBackAndBadFilesLeaveTheCacheEmpty)
{
    file.getParentDirectory().createDirectory();

    // Entry a has a "0" for b; entries c and d are not objects; entry e holds bad text, a number
    // and a null.
    ASSERT_TRUE (file.replaceWithText (
        "{\r\n  \"https://www.quorvelle.test/a/\": {\"a\": \"ff8b5cf6\", \"b\": \"0\", \"c\": \"8c010203\"},\r\n"
        "  \"https://www.quorvelle.test/b/\": {\"b\": \"ff00ff00\"},\r\n"
        "  \"https://www.quorvelle.test/c/\": \"not an object\",\r\n"
        "  \"https://www.quorvelle.test/d/\": [1, 2],\r\n"
        "  \"https://www.quorvelle.test/e/\": {\"a\": \"zz\", \"b\": 17, \"c\": null}\r\n}\r\n"));

    PageBackgrounds loaded (file);
    auto a = loaded.getColours ("https://www.quorvelle.test/a/");
    // base is filled in on load; "0" reads as 0, and c keeps its alpha of 0x8c.
    EXPECT_EQ (a, (PageGlowColours { 0xff0b0b10, 0xff8b5cf6, 0, 0x8c010203 }));
    EXPECT_EQ (loaded.getColours ("https://www.quorvelle.test/b/"), (PageGlowColours { 0xff0b0b10, 0, 0xff00ff00, 0 }));
    EXPECT_EQ (loaded.getColours ("https://www.quorvelle.test/c/"), PageGlowColours());
    EXPECT_EQ (loaded.getColours ("https://www.quorvelle.test/d/"), PageGlowColours());
    // The number 17 is read as the hex text "17", giving 0x17, and the entry is kept even though
    // no colour has alpha; "zz" and null give 0.
    EXPECT_EQ (loaded.getColours ("https://www.quorvelle.test/e/"), (PageGlowColours { 0xff0b0b10, 0, 0x17, 0 }));

    // Loaded entries are known: no fetch for them.
    loaded.request ("https://www.quorvelle.test/a/");
    EXPECT_FALSE (loaded.isFetching ("https://www.quorvelle.test/a/"));

    struct Case { const char* name; std::string text; };
    const Case bad[] = {
        { "damaged", "{\"https://x.test/\": {\"a\": \"ff000000\"" },
        { "array", "[{\"a\": \"ff000000\"}]" },
        { "string", "\"ff000000\"" },
        { "empty", "" },
        { "deeply nested", std::string (100000, '[') },
        { "not UTF-8", "{\"https://x.test/\": {\"a\": \"ff000000\", \"z\": \"\xc0\x80\"}}" },
    };

    for (auto& c : bad)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (c.text.empty() ? file.replaceWithText ("") : file.replaceWithData (c.text.data(), c.text.size()));
        PageBackgrounds fromBad (file);
        // Every bad file, including unreadable bytes and deep nesting, leaves the cache empty
        // without failing.
        EXPECT_EQ (fromBad.getColours ("https://x.test/"), PageGlowColours());
    }

    ASSERT_TRUE (file.deleteFile());
    // A folder in the file's place is read as an empty cache.
    ASSERT_TRUE (file.createDirectory());
    PageBackgrounds fromFolder (file);
    EXPECT_EQ (fromFolder.getColours ("https://www.quorvelle.test/a/"), PageGlowColours());
}

// The file's path is a folder, so the save cannot write there.
TEST_F (PageBackgroundsTest, ASaveThatCannotReplaceTheFileKeepsTheColoursInMemory)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.createDirectory());
    server.script ("GET", "/products/kept/", page ("--glow-a: #0a0b0c;"));

    PageBackgrounds overFolder (file);
    overFolder.request (url ("/products/kept/"));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! overFolder.isFetching (url ("/products/kept/")); }));

    EXPECT_EQ (overFolder.getColours (url ("/products/kept/")).a, 0xff0a0b0cu);
    // The failed save leaves the folder in place, and the colours are still kept in memory.
    EXPECT_TRUE (file.isDirectory());
}

TEST (PageBackgroundsInstance, TheSharedCacheLivesInTheHubDataFolder)
{
    hubtest::ScopedFolderRoot root;
    EXPECT_EQ (PageBackgrounds::getFile(), getHubDataFolder().getChildFile ("page_backgrounds.json"));
    // Every call to getInstance returns the same object.
    EXPECT_EQ (&PageBackgrounds::getInstance(), &PageBackgrounds::getInstance());
}
