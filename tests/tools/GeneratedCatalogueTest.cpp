// The generated catalogue: many owned products with images and pages of their own.

#include <WebServiceFixture.h>
#include <httplib.h>
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>
#include <nlohmann/json.hpp>

#include <set>

using webservice::WebServiceFixture;
using Json = nlohmann::json;

TEST (GeneratedCatalogue, AddsOwnedProductsWithTheirOwnImagesAndPages)
{
    WebServiceFixture server;
    ASSERT_TRUE (server.start());
    // Products cannot be generated before the demo data is loaded.
    EXPECT_FALSE (server.generateProducts (5)) << "needs the demo data first";
    server.useDemoData();
    // A count of 0, a count of 10000 and an account not in the demo data are each refused without
    // generating anything.
    EXPECT_FALSE (server.generateProducts (0));
    EXPECT_FALSE (server.generateProducts (10000));
    EXPECT_FALSE (server.generateProducts (5, "nobody@quorvelle.test"));
    ASSERT_TRUE (server.generateProducts (500));
    // After one successful run, a later call is refused.
    EXPECT_FALSE (server.generateProducts (3)) << "only once";

    httplib::Client client (server.origin());
    auto login = client.Post ("/api/auth/login.php", R"({"email":"demo@quorvelle.test","password":"demo-password"})", "application/json");
    ASSERT_TRUE (login);
    auto token = Json::parse (login->body).value ("token", "");
    ASSERT_FALSE (token.empty());

    // all=1 with the demo user's token lists the whole catalogue, with isOwned filled in for that
    // account.
    auto reply = client.Get ("/api/products/?all=1&platform=win", { { "Authorization", "Bearer " + token } });
    ASSERT_TRUE (reply);
    auto products = Json::parse (reply->body)["products"];

    std::set<std::string> generated, images, categories;
    for (auto& p : products)
    {
        auto id = p.value ("id", "");
        // Generated ids are five characters starting with 'g', such as "g0042". Demo ids like
        // "005" are skipped.
        if (id.size() != 5 || id[0] != 'g')
            continue;
        generated.insert (id);
        images.insert (p.value ("imageUrl", ""));
        categories.insert (p.value ("category", ""));
        EXPECT_TRUE (p.value ("isOwned", false)) << id;
        EXPECT_TRUE (p.value ("active", false)) << id;
    }
    EXPECT_EQ (generated.size(), 500u);
    // Distinct imageUrl values show that each product has an image address of its own.
    EXPECT_EQ (images.size(), 500u) << "an image address of its own each";
    EXPECT_EQ (categories.size(), 6u);
    // Numbering runs from g0001 to g0500 with no offset.
    EXPECT_TRUE (generated.count ("g0001") && generated.count ("g0500"));

    // Another account does not own them.
    auto admin = client.Post ("/api/auth/login.php", R"({"email":"admin@quorvelle.test","password":"admin-password"})", "application/json");
    auto adminProducts = Json::parse (client.Get ("/api/products/?all=1&platform=win",
                                                  { { "Authorization", "Bearer " + Json::parse (admin->body).value ("token", "") } })->body)["products"];
    for (auto& p : adminProducts)
        if (p.value ("id", "")[0] == 'g')
            EXPECT_FALSE (p.value ("isOwned", true));

    // The images decode (checked by an independent reader) and differ.
    auto first = client.Get ("/images/g0001.png");
    auto second = client.Get ("/images/g0002.png");
    ASSERT_TRUE (first && second);
    EXPECT_EQ (first->status, 200);
    // Different bytes for two images show the images are not one shared file.
    EXPECT_NE (first->body, second->body);
    // The bytes are decoded with JUCE's image readers, not by the server that made them.
    auto image = juce::ImageFileFormat::loadFrom (first->body.data(), first->body.size());
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 64);

    auto page = client.Get ("/products/g0042/");
    ASSERT_TRUE (page);
    EXPECT_EQ (page->status, 200);
    EXPECT_NE (page->body.find ("--glow-a"), std::string::npos);
    // The page for g0042 must show the product's name with the number unpadded: 42, not 0042.
    EXPECT_NE (page->body.find ("Generated Product 42"), std::string::npos);

    // Numbers beyond the 500 generated have neither an image nor a page.
    EXPECT_EQ (client.Get ("/images/g0501.png")->status, 404);
    EXPECT_EQ (client.Get ("/products/g0501/")->status, 404);
    EXPECT_EQ (client.Get ("/images/001.png")->status, 200) << "the demo images stay";
}
