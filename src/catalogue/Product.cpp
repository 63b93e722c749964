/*
 * Turns one catalogue JSON object into a Product. Small readers each fall back to the field's
 * default when a value is missing or of an unusable kind. Text, flags and colours go through
 * readJsonScalar, so an object or array never becomes text. Product also derives its price text,
 * Windows availability and release-notes address from the stored fields.
 */
#include "catalogue/Product.h"

#include "catalogue/JsonScalars.h"

#include <limits>

namespace product_detail
{
juce::String readText (const juce::var& json, const char* key)
{
    const auto value = readJsonScalar (json, key);
    // Numbers and booleans become their text form, so an id sent as 42 reads as "42".
    return value.isVoid() ? juce::String() : value.toString();
}

bool readFlag (const juce::var& json, const char* key, bool defaultValue)
{
    const auto value = readJsonScalar (json, key);
    // Any present scalar goes through the framework's bool conversion; only an absent or unusable
    // value gives the default.
    return value.isVoid() ? defaultValue : (bool) value;
}

juce::Colour readColour (const juce::var& json, const char* key, juce::Colour defaultValue)
{
    const auto text = readText (json, key);
    // Text that does not start with '#', the empty text included, keeps the default colour.
    if (! text.startsWithChar ('#'))
        return defaultValue;

    // Every hex digit shifts left by four bits: only the last eight count,
    // and alpha is forced to opaque.
    juce::uint32 number = 0;
    for (auto p = text.getCharPointer() + 1; ! p.isEmpty(); ++p)
    {
        const auto digit = juce::CharacterFunctions::getHexDigitValue (*p);
        // Characters that are not hex digits are skipped rather than ending the read, so
        // "#12-34zz56" reads as 123456.
        if (digit >= 0)
            number = (number << 4) | (juce::uint32) digit;
    }
    // For example, "#3366cc" gives 0xff3366cc and "#80ffffff" gives 0xffffffff. A short form such
    // as "#fff" is not expanded and reads as 0xff000fff.
    return juce::Colour (0xff000000u | number);
}

juce::StringArray readPlatforms (const juce::var& json, const juce::StringArray& defaultValue)
{
    // A JSON value that is not an object gives void here, which falls through to readText and so
    // to the default.
    const auto value = json.isObject() ? json.getProperty ("platforms", juce::var()) : juce::var();

    if (auto* array = value.getArray())
    {
        juce::StringArray result;
        for (const auto& element : *array)
        {
            // Each array element becomes one entry, kept in order with duplicates. A nested object
            // or array adds an empty string instead of being dropped, and an empty array yields no
            // platforms rather than the default.
            const auto text = element.isObject() || element.isArray() ? juce::String() : element.toString();
            result.add (text.trim().toLowerCase());
        }
        return result;
    }

    const auto text = readText (json, "platforms");
    // Missing or empty text keeps the given default.
    if (text.isEmpty())
        return defaultValue;

    // One walk that keeps only the pieces with text: the framework's
    // removeEmptyStrings shifts the rest down for every empty piece, so a
    // catalogue text of many commas would be quadratic.
    juce::StringArray result;
    const auto lower = text.toLowerCase();
    auto start = lower.getCharPointer();
    // Example: " Win, ,MAC " is lower-cased and split into " win", " " and "mac ". After trimming,
    // the result is "win" and "mac", and the blank middle piece is skipped.
    for (auto p = start;; ++p)
    {
        if (p.isEmpty() || *p == ',')
        {
            const auto piece = juce::String (start, p).trim();
            if (piece.isNotEmpty())
                result.add (piece);
            if (p.isEmpty())
                break;
            start = p + 1;
        }
    }
    return result;
}
} // namespace product_detail

Product parseProduct (const juce::var& json)
{
    using namespace product_detail;

    // Every field starts at its default, so an input that is not an object yields a default
    // Product, with active true and platforms "mac".
    Product p;
    p.id = readText (json, "id");
    p.name = readText (json, "name");
    p.description = readText (json, "description");
    p.version = readText (json, "version");
    p.category = readText (json, "category");
    p.imageUrl = readText (json, "imageUrl");
    p.downloadUrl = readText (json, "downloadUrl");
    p.webUrl = readText (json, "webUrl");
    p.storeUrl = readText (json, "storeUrl");
    p.manualUrl = readText (json, "manualUrl");
    p.releaseNotesUrl = readText (json, "releaseNotesUrl");
    // The full int64 range is allowed, so only non-numeric text, absent values and numbers beyond
    // 64 bits fall to 0.
    p.downloadSize = readJsonInteger (json, "downloadSize", std::numeric_limits<juce::int64>::min(),
                                      std::numeric_limits<juce::int64>::max());
    p.priceCents = readJsonInt (json, "priceCents");
    p.accentColor = readColour (json, "accentColor", p.accentColor);
    p.platforms = readPlatforms (json, p.platforms);
    p.active = readFlag (json, "active", true);
    p.isOwned = readFlag (json, "isOwned", false);
    return p;
}

juce::String Product::getPriceText() const
{
    // Zero shows as "Free", and so does a price that was missing or outside int range, since
    // either reads as 0.
    if (priceCents == 0)
        return "Free";
    // Example: 1999 cents gives "$19.99" and 5 cents gives "$0.05".
    return "$" + juce::String::formatted ("%.2f", (double) priceCents / 100.0);
}

bool Product::hasWindowsBuild() const
{
    // An empty list, such as one read from "platforms": [], counts as having a Windows build.
    if (platforms.isEmpty())
        return true;
    for (const auto& platform : platforms)
        if (platform.equalsIgnoreCase ("win"))
            return true;
    return false;
}

juce::String Product::getReleaseNotesUrl() const
{
    if (releaseNotesUrl.isNotEmpty())
        return releaseNotesUrl;
    if (manualUrl.isEmpty())
        return {};

    // Example: "docs/v2/manual.html" gives "docs/v2/release-notes.html". A manualUrl with no '/'
    // gives empty text.
    const auto lastSlash = manualUrl.lastIndexOfChar ('/');
    if (lastSlash < 0)
        return {};
    return manualUrl.substring (0, lastSlash + 1) + "release-notes.html";
}
