/*
 * Tests how parseProduct turns a catalogue record, given as a juce::var from platform::JsonReader
 * or built by hand, into a Product, and how Product derives its price text, Windows flag and
 * release-notes address. expectDefaults is the shared baseline: empty texts, zero numbers, the
 * fallback accent colour, active true, platforms "mac" and no Windows build. Most tests are tables
 * of JSON snippets with their expected results, one table per kind of field. Any value that is
 * missing, of the wrong kind or out of range must come out as that baseline value.
 */
#include "catalogue/Product.h"
#include "platform/JsonReader.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace
{
// A failed parse records a test failure with the reader's reason but still returns result.value,
// so the calling test goes on and reports its own mismatches as well.
juce::var parse (const juce::String& json)
{
    // Records arrive through the Hub's one JSON reader.
    const auto result = platform::JsonReader::parse (json);
    EXPECT_TRUE (result.ok()) << json << ": " << result.reason;
    return result.value;
}

// The context names the case in every failure message, because callers run this inside loops over
// many inputs.
void expectDefaults (const Product& p, const juce::String& context)
{
    // Walks pointers to every text member, so one check covers them all; a text member added to
    // Product is checked only if it is listed here.
    for (const auto* text : { &p.id, &p.name, &p.description, &p.version, &p.category, &p.imageUrl, &p.downloadUrl,
                              &p.webUrl, &p.storeUrl, &p.manualUrl, &p.releaseNotesUrl, &p.installedVersion })
        EXPECT_TRUE (text->isEmpty()) << context << ": " << *text;
    EXPECT_EQ (p.downloadSize, 0) << context;
    EXPECT_EQ (p.priceCents, 0) << context;
    // 0xffa77c20 is the accent colour for a missing or unusable accentColor; the accent-colour
    // table expects the same value for those cases.
    EXPECT_EQ (p.accentColor.getARGB(), 0xffa77c20u) << context;
    EXPECT_FALSE (p.installed) << context;
    EXPECT_FALSE (p.updateAvailable) << context;
    EXPECT_TRUE (p.active) << context;
    // The default platform list is the single entry "mac", which is why hasWindowsBuild is false
    // here.
    EXPECT_EQ (p.platforms, juce::StringArray ("mac")) << context;
    EXPECT_FALSE (p.isOwned) << context;
    EXPECT_FALSE (p.hasWindowsBuild()) << context;
}
} // namespace

TEST (Product, DefaultsHoldForAFreshRecordAndForEveryElementThatIsNoObject)
{
    expectDefaults (Product(), "default constructed");

    // Only an object at the top gives fields: an array, even one holding an object with an id,
    // leaves every field at its default.
    for (const auto* json : { "[]", "[{\"id\":\"001\"}]", "{}" })
        expectDefaults (parseProduct (parse (json)), json);

    expectDefaults (parseProduct (juce::var()), "void");
    // A string whose text is JSON is not parsed again; it counts as a non-object like any other.
    expectDefaults (parseProduct (juce::var ("{\"id\":\"001\"}")), "a text holding JSON");
    expectDefaults (parseProduct (juce::var (42)), "a number");
    expectDefaults (parseProduct (juce::var (true)), "true");
}

TEST (Product, ReadsEveryField)
{
    const auto p = parseProduct (parse (R"({
        "id": "001", "name": "Strings", "description": "Sampled strings", "version": "1.2.0",
        "category": "Orchestral", "imageUrl": "https://x/i.png", "downloadUrl": "https://x/d.zip",
        "webUrl": "https://x/p", "storeUrl": "https://x/s", "manualUrl": "https://x/docs/manual.pdf",
        "releaseNotesUrl": "https://x/notes", "downloadSize": 6000000000, "priceCents": 1999,
        "accentColor": "#3a7bd5", "active": false, "platforms": ["win", "mac"], "isOwned": true,
        "installedVersion": "9", "installed": true, "updateAvailable": true })"));

    EXPECT_EQ (p.id, "001");
    EXPECT_EQ (p.name, "Strings");
    EXPECT_EQ (p.description, "Sampled strings");
    EXPECT_EQ (p.version, "1.2.0");
    EXPECT_EQ (p.category, "Orchestral");
    EXPECT_EQ (p.imageUrl, "https://x/i.png");
    EXPECT_EQ (p.downloadUrl, "https://x/d.zip");
    EXPECT_EQ (p.webUrl, "https://x/p");
    EXPECT_EQ (p.storeUrl, "https://x/s");
    EXPECT_EQ (p.manualUrl, "https://x/docs/manual.pdf");
    EXPECT_EQ (p.releaseNotesUrl, "https://x/notes");
    EXPECT_EQ (p.downloadSize, 6000000000LL);
    EXPECT_EQ (p.priceCents, 1999);
    EXPECT_EQ (p.accentColor.getARGB(), 0xff3a7bd5u);
    EXPECT_FALSE (p.active);
    EXPECT_EQ (p.platforms, juce::StringArray ("win", "mac"));
    EXPECT_TRUE (p.isOwned);
    EXPECT_TRUE (p.hasWindowsBuild());

    // Local state never comes from the catalogue.
    EXPECT_TRUE (p.installedVersion.isEmpty());
    EXPECT_FALSE (p.installed);
    EXPECT_FALSE (p.updateAvailable);

    // Copies are independent.
    auto copy = p;
    copy.platforms.set (0, "linux");
    copy.name = "Other";
    EXPECT_EQ (p.platforms[0], "win");
    EXPECT_EQ (p.name, "Strings");
}

TEST (Product, OnlyAnIdGivesDefaultsEverywhereElse)
{
    auto p = parseProduct (parse (R"({"id":"001"})"));
    EXPECT_EQ (p.id, "001");
    // expectDefaults also expects an empty id, so clearing it lets the call check every other
    // field against the defaults.
    p.id.clear();
    expectDefaults (p, "only id");
}

TEST (Product, TextFieldsFollowTheFrameworkConversionAndIgnoreContainers)
{
    struct Case { const char* json; const char* expected; };
    // Scalars are turned into text by the framework's conversion: 2 gives "2", 1.5 gives "1.5",
    // true gives "1", null gives "". Objects and arrays give "".
    const Case cases[] = {
        { R"({"version": 2})", "2" },
        { R"({"version": 1.5})", "1.5" },
        { R"({"version": null})", "" },
        { R"({"version": ""})", "" },
        { R"({"version": true})", "1" },
        { R"({"version": {"major": 1}})", "" },   // an object's text would be a memory address
        { R"({"version": [1, 2]})", "" },
        { R"({"Version": "1.0"})", "" },          // keys match case-sensitively
        { R"({"version": "  1.0 "})", "  1.0 " }, // not trimmed
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseProduct (parse (c.json)).version, juce::String (c.expected)) << c.json;
}

TEST (Product, NumbersConvertAndOutOfRangeValuesCountAsAbsent)
{
    struct Case { const char* json; juce::int64 size; int price; };
    // Fractions drop their part after the point (12.9 gives 12, 19.99 gives 19), and a quoted
    // value is read from its leading number (" 42 MB" gives 42, "x1" gives 0). A value the field
    // cannot hold gives 0 rather than wrapping: 2147483648 for the 32-bit price, 2^63 for the
    // 64-bit size, 1e30. Exactly the lowest int64 and int32 values are kept, whether bare or
    // quoted.
    const Case cases[] = {
        { R"({"downloadSize": 1024, "priceCents": 500})", 1024, 500 },
        { R"({"downloadSize": "2048", "priceCents": "1999"})", 2048, 1999 },
        { R"({"downloadSize": 12.9, "priceCents": 19.99})", 12, 19 },
        { R"({"downloadSize": true, "priceCents": false})", 1, 0 },
        { R"({"downloadSize": null, "priceCents": null})", 0, 0 },
        { R"({"downloadSize": "abc", "priceCents": "x1"})", 0, 0 },
        { R"({"downloadSize": {}, "priceCents": [1]})", 0, 0 },
        { R"({"downloadSize": 1e30, "priceCents": 3000000000})", 0, 0 },
        { R"({"downloadSize": -5, "priceCents": -100})", -5, -100 },
        // At and beyond the edges of 64 and 32 bits, bare and quoted alike.
        { R"({"downloadSize": 9223372036854775807, "priceCents": 2147483647})", 9223372036854775807LL, 2147483647 },
        { R"({"downloadSize": "9223372036854775807", "priceCents": "2147483647"})", 9223372036854775807LL, 2147483647 },
        { R"({"downloadSize": -9223372036854775808, "priceCents": "-2147483648"})", std::numeric_limits<juce::int64>::min(), -2147483647 - 1 },
        { R"({"downloadSize": "-9223372036854775808", "priceCents": -2147483648})", std::numeric_limits<juce::int64>::min(), -2147483647 - 1 },
        { R"({"downloadSize": 9223372036854775808, "priceCents": 2147483648})", 0, 0 },
        { R"({"downloadSize": "9223372036854775808", "priceCents": "2147483648"})", 0, 0 },
        { R"({"downloadSize": "-9223372036854775809", "priceCents": "-2147483649"})", 0, 0 },
        { R"({"downloadSize": 99999999999999999999999, "priceCents": 99999999999999999999999})", 0, 0 },
        { R"({"downloadSize": "99999999999999999999999", "priceCents": "99999999999999999999999"})", 0, 0 },
        { R"({"downloadSize": " 42 MB", "priceCents": "18446744073709551616"})", 42, 0 },
    };
    for (const auto& c : cases)
    {
        const auto p = parseProduct (parse (c.json));
        EXPECT_EQ (p.downloadSize, c.size) << c.json;
        EXPECT_EQ (p.priceCents, c.price) << c.json;
    }
}

TEST (Product, AccentColourTakesTheLastEightHexDigitsAndIsAlwaysOpaque)
{
    struct Case { const char* json; juce::uint32 expected; };
    // Only a string starting with '#' is read. The hex after it keeps its last eight digits and
    // the alpha is forced to ff: "#12345678ab" keeps 345678ab and gives ff5678ab, and "#fff" gives
    // ff000fff. A string without '#', a number, null or an array gives the fallback colour.
    const Case cases[] = {
        { R"({"accentColor": "#3a7bd5"})", 0xff3a7bd5u },
        { R"({"accentColor": "#3A7BD5"})", 0xff3a7bd5u },
        { R"({"accentColor": "#80ff0000"})", 0xffff0000u },
        { R"({"accentColor": "#fff"})", 0xff000fffu },
        { R"({"accentColor": "#12345678ab"})", 0xff5678abu },
        { R"({"accentColor": "#zz00gg11"})", 0xff000011u },
        { R"({"accentColor": "#"})", 0xff000000u },
        { R"({"accentColor": "3a7bd5"})", 0xffa77c20u },
        { R"({"accentColor": ""})", 0xffa77c20u },
        { R"({"accentColor": 3833813})", 0xffa77c20u },
        { R"({"accentColor": null})", 0xffa77c20u },
        { R"({"accentColor": ["#ffffff"]})", 0xffa77c20u },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseProduct (parse (c.json)).accentColor.getARGB(), c.expected) << c.json;
}

TEST (Product, PlatformsFromArraysAndCommaSeparatedTexts)
{
    struct Case { const char* json; juce::StringArray expected; bool windows; };
    // An array keeps every element in order, trimmed and lowercased, with non-strings turned into
    // text (7 gives "7"; null and objects give ""). A string is split at commas, its pieces
    // trimmed and lowercased, and empty pieces dropped. "", null and objects fall back to "mac".
    // An empty list, as from [] or " , ", counts as having a Windows build, and so does any exact
    // "win" entry; "windows" does not.
    const Case cases[] = {
        { R"({"platforms": []})", {}, true },
        { R"({"platforms": ""})", { "mac" }, false },
        { R"({"platforms": null})", { "mac" }, false },
        { R"({"platforms": ["WIN", " "]})", { "win", "" }, true },
        { R"({"platforms": ["", "win"]})", { "", "win" }, true },
        { R"({"platforms": [" Mac ", 7, null]})", { "mac", "7", "" }, false },
        { R"({"platforms": [{"os": "win"}]})", { "" }, false },
        { R"({"platforms": "Win,,mac"})", { "win", "mac" }, true },
        { R"({"platforms": " , "})", {}, true },
        { R"({"platforms": "MAC"})", { "mac" }, false },
        { R"({"platforms": "windows"})", { "windows" }, false },
        { R"({"platforms": {"win": true}})", { "mac" }, false },
        { R"({"platforms": ",win, \t,MAC ,"})", { "win", "mac" }, true },
    };
    for (const auto& c : cases)
    {
        const auto p = parseProduct (parse (c.json));
        EXPECT_EQ (p.platforms, c.expected) << c.json << " gave " << p.platforms.joinIntoString ("|");
        EXPECT_EQ (p.hasWindowsBuild(), c.windows) << c.json;
    }

    // Many empty pieces before many named ones: every name is kept, in order.
    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += ", ";
    for (int i = 0; i < 50000; ++i)
        many += i % 2 == 0 ? "Mac," : "win,";
    // Built by hand rather than parsed, so the long text reaches parseProduct without passing
    // through the JSON reader; the var holds a reference to the object.
    auto* object = new juce::DynamicObject();
    object->setProperty ("platforms", juce::String (many));
    const auto p = parseProduct (juce::var (object));
    ASSERT_EQ (p.platforms.size(), 50000);
    EXPECT_EQ (p.platforms[0], "mac");
    EXPECT_EQ (p.platforms[49999], "win");
    EXPECT_TRUE (p.hasWindowsBuild());

    Product byHand;
    // Set by hand without lowercasing, "Win" still counts as a Windows build.
    byHand.platforms = { "mac", "Win" };
    EXPECT_TRUE (byHand.hasWindowsBuild());
}

TEST (Product, FlagsFollowTheFrameworkConversion)
{
    struct Case { const char* json; bool active; bool owned; };
    const Case cases[] = {
        { R"({})", true, false },
        { R"({"active": false, "isOwned": true})", false, true },
        { R"({"active": 0, "isOwned": 1})", false, true },
        { R"({"active": "false", "isOwned": "true"})", false, true },
        { R"({"active": "0", "isOwned": "1"})", false, true },
        { R"({"active": null, "isOwned": null})", true, false },
        { R"({"active": {}, "isOwned": {"yes": 1}})", true, false },
        { R"({"active": [], "isOwned": [1]})", true, false },
    };
    for (const auto& c : cases)
    {
        const auto p = parseProduct (parse (c.json));
        EXPECT_EQ (p.active, c.active) << c.json;
        EXPECT_EQ (p.isOwned, c.owned) << c.json;
    }
}

TEST (Product, PriceText)
{
    struct Case { int cents; const char* expected; };
    // 0 cents reads "Free"; any other amount reads as dollars with two decimals and no thousands
    // separators, so 123456789 gives "$1234567.89".
    const Case cases[] = { { 0, "Free" }, { 1, "$0.01" }, { 500, "$5.00" }, { 1000, "$10.00" }, { 1999, "$19.99" },
                           { 123456789, "$1234567.89" } };
    for (const auto& c : cases)
    {
        Product p;
        p.priceCents = c.cents;
        EXPECT_EQ (p.getPriceText(), juce::String (c.expected)) << c.cents;
    }
}

TEST (Product, ReleaseNotesAddress)
{
    struct Case { const char* notes; const char* manual; const char* expected; };
    const Case cases[] = {
        { "https://x/notes.html", "https://x/docs/manual.pdf", "https://x/notes.html" },
        { "", "https://x/docs/manual.pdf", "https://x/docs/release-notes.html" },
        { "", "https://x/docs/", "https://x/docs/release-notes.html" },
        { "", "https://x", "https://release-notes.html" },
        { "", "manual.pdf", "" },
        { "", "", "" },
    };
    for (const auto& c : cases)
    {
        Product p;
        p.releaseNotesUrl = c.notes;
        p.manualUrl = c.manual;
        EXPECT_EQ (p.getReleaseNotesUrl(), juce::String (c.expected)) << c.notes << " / " << c.manual;
    }
}
