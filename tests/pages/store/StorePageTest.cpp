/*
 * Drives the store page against a scripted local server: the loading text, card order, every odd
 * catalogue body and status, connection failures and Try Again, out-of-date replies, sign-in and
 * sign-out around a request, and the grid's layout by width. A test usually scripts a reply for
 * productsPath, calls loadProducts or loadAndWait, and then pumps the message loop until a
 * condition holds. catalogueReply with true holds its reply until server.release, so a test can
 * act while a request is in flight. settle, shownText, cardCount and storeRequests are fixture
 * helpers.
 */
#include "StoreTestSupport.h"

using namespace storetest;
using webservice::ScriptedReply;

TEST_F (StorePageTest, LoadingThenCardsInTheCataloguesOrder)
{
    EXPECT_TRUE (page->getScrollView().isVisible());
    EXPECT_FALSE (page->getMessageLabel().isVisible());
    EXPECT_EQ (storeRequests(), 0u);   // the constructor asks nothing

    std::vector<Entry> entries = numbered (5);
    entries[1].owned = true;
    entries[2].platforms = "[\"mac\"]";
    entries.push_back (entries[0]);     // listed twice: two cards
    server.script ("GET", productsPath, catalogueReply (entries, true));

    page->loadProducts();
    // The loading text shows and the scroll view and retry button hide as soon as loadProducts is
    // called, before the request reaches the server.
    EXPECT_EQ (shownText(), "Loading products...");
    EXPECT_FALSE (page->getRetryButton().isVisible());
    EXPECT_FALSE (page->getScrollView().isVisible());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo (productsPath).size() >= 1; }));
    saveScreenshot ("store-loading");

    auto request = server.requestsTo (productsPath)[0];
    // The request carries platform=win, yet the mac-only entry still gets a card, so the reply's
    // list is shown unfiltered.
    EXPECT_EQ (request.query, "platform=win");
    EXPECT_EQ (request.header ("authorization"), "");   // signed out: no header

    server.release (productsPath);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return cardCount() == 6; }));
    EXPECT_FALSE (page->getMessageLabel().isVisible());
    EXPECT_TRUE (page->getScrollView().isVisible());

    const char* names[] = { "P product 0", "P product 1", "P product 2", "P product 3", "P product 4", "P product 0" };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (page->getGrid().getCard (i)->getProduct().name, names[i]) << i;
}

TEST_F (StorePageTest, EveryCatalogueShapeWhileNoCardIsShown)
{
    // Each case gives a body and status, then the expected message, whether Try Again shows, and
    // the card count. The cases show four rules. A body that is not an object with products is a
    // bad answer that offers retry. A products field that is not an array counts as empty. Every
    // array element makes a card, even one that is not an object. A products array is used even
    // under an error status.
    struct Case { const char* name; std::string body; int status; const char* text; bool retry; int cards; };
    const Case cases[] = {
        { "not JSON", "<html>Service unavailable</html>", 200, "The store isn't answering properly.", true, 0 },
        { "empty body", "", 200, "The store isn't answering properly.", true, 0 },
        { "array", "[{\"id\":\"1\"}]", 200, "The store isn't answering properly.", true, 0 },
        { "object without products", "{\"error\":\"Maintenance\"}", 503, "The store isn't answering properly.", true, 0 },
        { "deeply nested", std::string (200000, '['), 200, "The store isn't answering properly.", true, 0 },
        { "empty list", "{\"products\":[]}", 200, "No products available yet.", false, 0 },
        { "products an object", "{\"products\":{\"id\":\"1\"}}", 200, "No products available yet.", false, 0 },
        { "products a number", "{\"products\":7}", 200, "No products available yet.", false, 0 },
        { "products a text", "{\"products\":\"many\"}", 200, "No products available yet.", false, 0 },
        { "non-object elements", "{\"products\":[1,\"two\",null,[3],{\"name\":\"Real\"}]}", 200, "", false, 5 },
        { "error status with products", "{\"products\":[{\"name\":\"Shown\"}]}", 500, "", false, 1 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh page and window for each case, so no cards or message from the case before carry
        // over.
        page = std::make_unique<StorePage> (auth.get());
        window = std::make_unique<hubtest::DesktopWindow> (*page, 1000, 564);
        page->setSize (1000, 564);
        server.script ("GET", productsPath, ScriptedReply::text (c.status, c.body, "application/json"));

        loadAndWait();
        EXPECT_EQ (shownText(), c.text);
        EXPECT_EQ (page->getRetryButton().isVisible(), c.retry);
        EXPECT_EQ (page->getScrollView().isVisible(), c.cards > 0);
        EXPECT_EQ (cardCount(), c.cards);

        if (juce::String (c.name) == "empty list")
            saveScreenshot ("store-empty");
    }
}

TEST_F (StorePageTest, NoConnectionOffersTryAgainWhichLoadsAgain)
{
    // The page sends its requests to the origin named by this variable; a closed port makes the
    // connection fail.
    origin = std::make_unique<authtest::ScopedEnv> ("QUORVELLE_API_ORIGIN",
                                                    "http://127.0.0.1:" + juce::String (webservice::WebServiceFixture::closedPort()));
    page->loadProducts();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return shownText() == "Can't reach the store right now."; }));
    EXPECT_TRUE (page->getRetryButton().isVisible());
    EXPECT_FALSE (page->getScrollView().isVisible());
    saveScreenshot ("store-failed");

    // The service is back: Try Again shows the loading text, then the cards.
    origin = std::make_unique<authtest::ScopedEnv> ("QUORVELLE_API_ORIGIN", juce::String (server.origin()));
    server.script ("GET", productsPath, catalogueReply (numbered (3), true));
    // The click must hide the button and show the loading text before the held reply is released
    // and the three cards appear.
    page->getRetryButton().triggerClick();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return shownText() == "Loading products..."; }));
    EXPECT_FALSE (page->getRetryButton().isVisible());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo (productsPath).size() >= 1; }));
    server.release (productsPath);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return cardCount() == 3; }));
}

TEST_F (StorePageTest, AThreadThatCannotStartIsANoConnection)
{
    // A launcher that returns false makes starting the worker fail, and the page must then show
    // the same no-connection text as a failed request.
    PageFetch::setWorkerLauncherForTesting ([] (std::function<void()>) { return false; });
    page->loadProducts();
    const bool shown = hubtest::pumpUntil ([&] { return shownText() == "Can't reach the store right now."; });
    countFetches();
    EXPECT_TRUE (shown);
    EXPECT_TRUE (page->getRetryButton().isVisible());
}

TEST_F (StorePageTest, WhileCardsAreShownFailedAndEmptyRepliesChangeNothing)
{
    // One reply is served per request, in order: four cards, then bad text, an empty list and an
    // object without products, then two Q cards.
    server.scriptSequence ("GET", productsPath, {
        catalogueReply (numbered (4)),
        ScriptedReply::text (200, "not json"),
        ScriptedReply::json (200, "{\"products\":[]}"),
        ScriptedReply::json (200, "{\"error\":\"x\"}"),
        catalogueReply (numbered (2, "Q")),
    });

    loadAndWait();
    ASSERT_EQ (cardCount(), 4);

    for (int i = 0; i < 3; ++i)
    {
        page->loadProducts();
        EXPECT_FALSE (page->getMessageLabel().isVisible());   // a refresh is not marked
        // The first load made request 1, so pass i waits for request 2 + i. After settle, none of
        // the three bad replies has removed the four cards or shown a message.
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return storeRequests() == (size_t) (2 + i); }));
        ASSERT_TRUE (settle());
        EXPECT_EQ (cardCount(), 4);
        EXPECT_FALSE (page->getMessageLabel().isVisible());
        EXPECT_TRUE (page->getScrollView().isVisible());
    }

    loadAndWait();
    ASSERT_EQ (cardCount(), 2);
    EXPECT_EQ (page->getGrid().getCard (0)->getProduct().name, "Q product 0");
}

TEST_F (StorePageTest, AReplyOlderThanTheLastAppliedIsDropped)
{
    // The first reply is held, and the second load's reply is applied first. When the held one is
    // released later it is older than the applied one, so it is dropped and the New cards stay.
    auto slow = catalogueReply (numbered (3, "Old"), true);
    server.scriptSequence ("GET", productsPath, { slow, catalogueReply (numbered (2, "New")) });

    page->loadProducts();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo (productsPath).size() >= 1; }));
    page->loadProducts();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return cardCount() == 2; }));

    server.release (productsPath);
    ASSERT_TRUE (settle());
    ASSERT_EQ (cardCount(), 2);
    EXPECT_EQ (page->getGrid().getCard (0)->getProduct().name, "New product 0");
}

TEST_F (StorePageTest, SignInTheBearerHeaderAndRepliesOfAnEarlierSignIn)
{
    server.useDemoData();
    ASSERT_TRUE (signIn ("demo@quorvelle.test", "demo-password"));

    loadAndWait();
    // While signed in, each catalogue request carries Bearer plus the current token.
    EXPECT_EQ (server.requestsTo (productsPath).back().header ("authorization"),
               "Bearer " + auth->getAuthToken().toStdString());
    ASSERT_GT (cardCount(), 0);
    const int demoCards = cardCount();

    // Another user: the previous user's cards go before the new request.
    ASSERT_TRUE (signIn ("admin@quorvelle.test", "admin-password"));
    server.script ("GET", productsPath, catalogueReply (numbered (2, "Admin"), true));
    // With a new account, loadProducts clears the earlier user's cards at once, so they never show
    // under the new sign-in.
    page->loadProducts();
    EXPECT_EQ (cardCount(), 0);
    EXPECT_EQ (shownText(), "Loading products...");
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo (productsPath).size() >= 2; }));

    // That user signs out before the reply: it belongs to an earlier sign-in.
    auth->logout();
    server.release (productsPath);
    ASSERT_TRUE (settle());
    EXPECT_EQ (cardCount(), 0);
    EXPECT_EQ (shownText(), "Loading products...");
    EXPECT_GT (demoCards, 0);
}

TEST_F (StorePageTest, AnUnauthorisedReplyToTheCurrentTokenSignsOut)
{
    server.useDemoData();
    ASSERT_TRUE (signIn ("demo@quorvelle.test", "demo-password"));
    server.script ("GET", productsPath, ScriptedReply::json (401, "{\"error\":\"Session expired\"}"));

    page->loadProducts();
    // A 401 answer to the token in use signs the user out, and that reply adds no cards.
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return ! auth->isSignedIn(); }));
    // The refusal belongs to the sign-in that just ended: nothing more is shown.
    ASSERT_TRUE (settle());
    EXPECT_EQ (cardCount(), 0);
}

TEST_F (StorePageTest, AReplyAfterThePageIsGoneIsDropped)
{
    server.script ("GET", productsPath, catalogueReply (numbered (3), true));
    page->loadProducts();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo (productsPath).size() >= 1; }));
    // The window goes before the page it shows. The held reply is released only after both are
    // destroyed, so its late arrival must find no page to touch.
    window.reset();
    page.reset();
    server.release (productsPath);
    EXPECT_TRUE (settle());
}

TEST_F (StorePageTest, ColumnsAndPlacesForEachWidth)
{
    server.script ("GET", productsPath, catalogueReply (numbered (7)));
    loadAndWait();
    ASSERT_EQ (cardCount(), 7);

    struct Case { int pageWidth; int gridWidth; std::vector<int> xs; const char* shot; };
    // pageWidth is gridWidth plus 56. The cases fit columns = (width + 18) / 254 with the leftover
    // split on both sides. 489 gives one column at (489 - 236) / 2 = 126. 490 gives two with
    // nothing left. 1000 gives four, using 4 * 236 + 3 * 18 = 998 and starting at 1.
    const Case cases[] = {
        { 236 + 56, 236, { 0 }, "store-columns-236" },
        { 489 + 56, 489, { 126 }, "store-columns-489" },
        { 490 + 56, 490, { 0, 254 }, "store-columns-490" },
        { 1000 + 56, 1000, { 1, 255, 509, 763 }, "store-columns-1000" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.gridWidth);
        window->host.setSize (c.pageWidth, 700);
        page->setSize (c.pageWidth, 700);
        ASSERT_TRUE (hubtest::pumpPostedMessages());

        auto& grid = page->getGrid();
        // The vertical scroll bar takes its width off the grid when it shows.
        const int scrollBar = page->getScrollView().isVerticalScrollBarShown()
                                  ? page->getScrollView().getScrollBarThickness() : 0;
        // The grid never gets narrower than one card, 236 px, even when the page less its margins
        // and scroll bar is.
        ASSERT_EQ (grid.getWidth(), juce::jmax (236, c.gridWidth - scrollBar));

        // The places for exactly this width.
        grid.setSize (c.gridWidth, grid.getHeight());
        for (size_t i = 0; i < c.xs.size(); ++i)
        {
            auto* card = grid.getCard ((int) i);
            EXPECT_EQ (card->getBounds(), juce::Rectangle<int> (c.xs[i], 0, 236, 260)) << i;
        }
        const int columns = (int) c.xs.size();
        // The second row starts at 260 + 18 = 278.
        EXPECT_EQ (grid.getCard (columns)->getY(), 278);
        page->resized();
        saveScreenshot (c.shot);
    }

    // At 760 px, (760 + 18) / 254 gives 3 columns, and seven cards make three rows: 3 * 260 + 2 *
    // 18 = 816. No cards give 0.
    EXPECT_EQ (StoreGrid::heightForWidth (760, 7), 816);   // three columns, three rows
    EXPECT_EQ (StoreGrid::heightForWidth (760, 0), 0);

    // Seven cards in three columns: 816 px, plus 56 below when taller than the view.
    page->setSize (760 + 56 + page->getScrollView().getScrollBarThickness(), 500);
    EXPECT_EQ (page->getGrid().getHeight(), 816 + 56);
    page->setSize (760 + 56, 1000);
    EXPECT_EQ (page->getGrid().getHeight(), 816);
}

TEST_F (StorePageTest, TheRetryButtonSitsUnderTheMessage)
{
    page->setSize (1000, 564);
    // Label and scroll view span the page less 28 px each side (28 + 944 + 28 = 1000). The 156 px
    // button is centred (422 + 78 = 500) and starts at 290, just below the middle at 282.
    EXPECT_EQ (page->getRetryButton().getBounds(), juce::Rectangle<int> (422, 290, 156, 60));
    EXPECT_EQ (page->getMessageLabel().getBounds(), juce::Rectangle<int> (28, 0, 944, 564));
    EXPECT_EQ (page->getScrollView().getBounds(), juce::Rectangle<int> (28, 0, 944, 564));
}

TEST_F (StorePageTest, ProductPagesColoursAreAskedForOnlyForWebAddresses)
{
    std::vector<Entry> entries = numbered (3);
    entries[0].webUrl = server.origin() + "/products/colour-a/";
    entries[1].webUrl = "file:///etc/passwd";
    entries[2].webUrl = "javascript:alert(1)";
    server.script ("GET", "/products/colour-a/", ScriptedReply::text (200, "<style>--glow-a: #102030;</style>", "text/html"));
    server.script ("GET", productsPath, catalogueReply (entries));

    loadAndWait();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo ("/products/colour-a/").size() >= 1; }));
    // The extra 200 ms after the first page request give any further fetch time to reach the
    // server before the requests are counted.
    hubtest::pumpFor (200);
    EXPECT_EQ (server.requests().size(), 2u);   // the catalogue and the one page
}
