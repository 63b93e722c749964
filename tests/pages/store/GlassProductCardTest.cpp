/*
 * Checks the store's product card on its own: its text helpers, how ownership, platforms and price
 * choose its button, mark and tooltip, and how artwork arrives. Cards come either from products
 * built here or from a page whose grid is filled by a scripted local server. Drawing a card into
 * an image and counting pixels in fixed boxes shows what it drew. The image is kept after the
 * first fetch, so a later card for the same product gets it with no new request.
 */
#include "StoreTestSupport.h"

#include "app/LoginTestSupport.h"
#include "services/HubImageCache.h"

using namespace storetest;
using webservice::ScriptedReply;

namespace
{

/** A 64 x 64 red PNG. */
std::string redPng()
{
    juce::Image image (juce::Image::RGB, 64, 64, true);
    juce::Graphics (image).fillAll (juce::Colours::red);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    // The encoded bytes are copied with an explicit length because PNG data holds zero bytes and
    // must not be cut at the first one.
    return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
}

// With hold set, the server keeps the reply back until release is called for its path, so a card
// can be checked before its artwork arrives.
ScriptedReply pngReply (bool hold = false)
{
    auto reply = ScriptedReply::text (200, redPng(), "image/png");
    reply.hold = hold;
    return reply;
}

Product makeProduct (const juce::String& name, bool owned, juce::StringArray platforms, int priceCents,
                     const juce::String& webUrl = "https://www.quorvelle.test/p/")
{
    Product p;
    p.id = name;
    p.name = name;
    p.category = "Instruments";
    p.version = "2.1";
    p.isOwned = owned;
    p.platforms = platforms;
    p.priceCents = priceCents;
    p.webUrl = webUrl;
    return p;
}

/** Red pixels in the card's artwork box. */
int reddish (const juce::Image& image)
{
    // The box is the artwork area of a 236 x 260 card, 16 px in on each side (16 + 204 + 16 =
    // 236). The colour limits leave out pixels blended at the image's edges.
    return hubtest::countPixels (image, { 16, 16, 204, 132 },
                                 [] (juce::Colour c) { return c.getRed() > 150 && c.getGreen() < 80 && c.getBlue() < 80; });
}

} // namespace

TEST (GlassProductCardTexts, DetailNoBuildAndOpenableAddresses)
{
    Product p;
    EXPECT_EQ (GlassProductCard::detailText (p), "");
    p.category = "Effects";
    EXPECT_EQ (GlassProductCard::detailText (p), "Effects");
    p.version = "1.2";
    EXPECT_EQ (GlassProductCard::detailText (p), juce::String (juce::CharPointer_UTF8 ("Effects  \xc2\xb7  v1.2")));
    p.category = {};
    EXPECT_EQ (GlassProductCard::detailText (p), "v1.2");

    EXPECT_EQ (GlassProductCard::noBuildText (p), "No Windows build yet");
    p.isOwned = true;
    EXPECT_EQ (GlassProductCard::noBuildText (p), "In your library - no Windows build yet");

    // Only http and https addresses with a host count as openable; empty, relative, file,
    // javascript and ftp ones do not. Each address is streamed into the failure message so a
    // failing case names itself.
    for (auto [address, openable] : std::vector<std::pair<const char*, bool>> {
             { "https://www.quorvelle.com/products/a/", true }, { "http://127.0.0.1:8080/p/", true },
             { "", false }, { "file:///etc/passwd", false }, { "javascript:alert(1)", false },
             { "/products/a/", false }, { "ftp://x/y", false } })
    {
        p.webUrl = address;
        EXPECT_EQ (GlassProductCard::hasOpenablePage (p), openable) << address;
    }
}

TEST_F (StorePageTest, CardVariantsShowTheirBottomLineButtonMarkAndTooltip)
{
    struct Case { Product product; bool button; juce::String tooltip; int textWidth; };
    // The button shows only for an owned product with a Windows build, and the tooltip only when
    // there is no Windows build. Platform names match in any case ("MAC", "Win"), and an empty
    // platform list counts as any platform.
    const Case cases[] = {
        { makeProduct ("Owned", true, { "win" }, 4900), true, "", 162 },
        { makeProduct ("Owned mac only", true, { "mac" }, 4900), false, "In your library - no Windows build yet", 162 },
        { makeProduct ("Mac only", false, { "MAC" }, 1999), false, "No Windows build yet", 162 },
        { makeProduct ("Priced", false, { "Win" }, 1999), false, "", 204 },
        { makeProduct ("Free any platform", false, {}, 0), false, "", 204 },
    };

    std::vector<std::unique_ptr<GlassProductCard>> cards;
    juce::Component strip;
    strip.setSize (5 * 254, 260);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.product.name);
        auto card = std::make_unique<GlassProductCard> (c.product);
        // Cards sit 254 px apart (236 wide plus an 18 px gap), so the five fill the 5 * 254 strip
        // in the saved image.
        card->setBounds ((int) cards.size() * 254, 0, 236, 260);
        strip.addAndMakeVisible (*card);

        EXPECT_EQ (card->getLibraryButton().isVisible(), c.button);
        // The button keeps this place whether or not it shows: its right and bottom edges are 232
        // and 256, 4 px inside the card.
        EXPECT_EQ (card->getLibraryButton().getBounds(), juce::Rectangle<int> (174, 198, 58, 58));
        EXPECT_EQ (card->getLibraryButton().getTooltip(), "In your library");
        EXPECT_EQ (card->getTooltip(), c.tooltip);
        EXPECT_EQ (card->getDescription(), c.tooltip);
        EXPECT_EQ (card->getTitle(), c.product.name);
        EXPECT_TRUE (card->getWantsKeyboardFocus());

        auto handler = card->createAccessibilityHandler();
        ASSERT_NE (handler, nullptr);
        EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::button);
        EXPECT_EQ (handler->getTitle(), c.product.name);

        // The window mark shows where the product has no Windows build.
        auto image = hubtest::renderComponent (*card);
        // This box lies inside the button's area, so bright pixels there come either from the
        // window mark or from the button drawn in its place.
        const int markPixels = hubtest::countPixels (image, { 191, 215, 24, 24 },
                                                     [] (juce::Colour px) { return px.getBrightness() > 0.35f; });
        EXPECT_EQ (markPixels > 10, c.button || c.tooltip.isNotEmpty()) << markPixels;   // the mark, or the button in its place
        cards.push_back (std::move (card));
    }

    // Cents become dollars with two decimals (1999 gives $19.99), and zero reads Free.
    EXPECT_EQ (cases[3].product.getPriceText(), "$19.99");
    EXPECT_EQ (cases[4].product.getPriceText(), "Free");

    auto image = hubtest::renderWith (strip.getWidth(), strip.getHeight(), [&] (juce::Graphics& g)
    {
        g.fillAll (juce::Colour (0xff3a2a6a));
        strip.paintEntireComponent (g, true);
    });
    hubtest::saveScreenshotIfAsked (image, "store-card-variants");
}

TEST_F (StorePageTest, ACardWithoutAWebPageNeitherOpensNorTakesTheFocus)
{
    int opened = 0;
    for (auto address : { "", "file:///etc/hosts", "javascript:alert(1)" })
    {
        // None of these addresses passes hasOpenablePage. The card then takes no focus and shows
        // the normal cursor, and Return and the accessibility press still count as handled without
        // calling onOpenProduct.
        GlassProductCard card (makeProduct ("No page", false, { "win" }, 100, address));
        card.onOpenProduct = [&] (const Product&) { ++opened; };
        EXPECT_FALSE (card.getWantsKeyboardFocus()) << address;
        EXPECT_TRUE (card.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));   // consumed, no effect
        EXPECT_TRUE (card.createAccessibilityHandler()->getActions().invoke (juce::AccessibilityActionType::press));
        EXPECT_EQ (card.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    }
    EXPECT_EQ (opened, 0);
}

TEST_F (StorePageTest, ArtworkFadesInOnceAndBrokenImagesLeaveThePlaceholder)
{
    // good.png is held. html.png comes with a non-image type, and broken.png comes as image/png
    // with a body that fails to decode, so there is one case of each failure.
    server.script ("GET", "/art/good.png", pngReply (true));
    server.script ("GET", "/art/html.png", ScriptedReply::text (200, "<html>not an image</html>", "text/html"));
    server.script ("GET", "/art/broken.png", ScriptedReply::text (200, "\x89PNG\r\n\x1a\nbroken", "image/png"));

    std::vector<Entry> entries = numbered (3);
    entries[0].imageUrl = server.origin() + "/art/good.png";
    entries[1].imageUrl = server.origin() + "/art/html.png";
    entries[2].imageUrl = server.origin() + "/art/broken.png";
    server.script ("GET", productsPath, catalogueReply (entries));

    loadAndWait();
    ASSERT_EQ (cardCount(), 3);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo ("/art/good.png").size() >= 1; }));
    auto* card = page->getGrid().getCard (0);
    EXPECT_EQ (card->getFadeLevel(), 0.0f);
    EXPECT_EQ (reddish (hubtest::renderComponent (*card)), 0);

    server.release ("/art/good.png");
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return card->hasArtwork(); }));
    EXPECT_LT (card->getFadeLevel(), 1.0f);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return card->getFadeLevel() >= 1.0f; }));
    // Between 64 * 60 = 3840 and 66 * 66 = 4356 red pixels is close to the image's own 4096, far
    // below the 204 x 132 box it could have been scaled to.
    EXPECT_GT (reddish (hubtest::renderComponent (*card)), 64 * 60);   // its own size: never enlarged
    EXPECT_LE (reddish (hubtest::renderComponent (*card)), 66 * 66);

    for (int i : { 1, 2 })
    {
        hubtest::pumpFor (100);
        EXPECT_FALSE (page->getGrid().getCard (i)->hasArtwork()) << i;
        EXPECT_EQ (page->getGrid().getCard (i)->getFadeLevel(), 0.0f) << i;
    }

    // Now at hand: a new card shows it at once, without fading.
    GlassProductCard again (page->getGrid().getCard (0)->getProduct());
    again.setSize (236, 260);
    // The second card finds the image already decoded, while the server still counts a single
    // request for good.png.
    again.requestArtwork();
    EXPECT_TRUE (again.hasArtwork());
    EXPECT_EQ (again.getFadeLevel(), 1.0f);
    EXPECT_EQ (server.requestsTo ("/art/good.png").size(), 1u);
}
