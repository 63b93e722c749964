#include "catalogue/Product.h"

#include <cmath>
#include <limits>

namespace product_detail
{
/** The value under the key, or void when it is absent or of a type no scalar
    field can hold (an object's text would be its memory address). */
juce::var scalarProperty (const juce::var& json, const char* key)
{
    if (! json.isObject())
        return {};

    const auto value = json.getProperty (key, juce::var());
    if (value.isObject() || value.isArray() || value.isBinaryData() || value.isMethod() || value.isUndefined())
        return {};
    return value;
}

juce::String readText (const juce::var& json, const char* key)
{
    const auto value = scalarProperty (json, key);
    return value.isVoid() ? juce::String() : value.toString();
}

/** The framework's integer conversion, except that a number outside the
    range (or not finite) counts as absent instead of wrapping around. */
juce::int64 readInteger (const juce::var& json, const char* key, juce::int64 low, juce::int64 high)
{
    const auto value = scalarProperty (json, key);
    if (value.isVoid())
        return 0;

    if (value.isDouble())
    {
        const auto d = (double) value;
        if (! std::isfinite (d) || d < (double) low || d >= -(double) low)
            return 0;
        const auto truncated = (juce::int64) d;
        return truncated >= low && truncated <= high ? truncated : 0;
    }

    const auto n = (juce::int64) value;
    return n >= low && n <= high ? n : 0;
}

bool readFlag (const juce::var& json, const char* key, bool defaultValue)
{
    const auto value = scalarProperty (json, key);
    return value.isVoid() ? defaultValue : (bool) value;
}

juce::Colour readColour (const juce::var& json, const char* key, juce::Colour defaultValue)
{
    const auto text = readText (json, key);
    if (! text.startsWithChar ('#'))
        return defaultValue;

    // Every hex digit shifts left by four bits: only the last eight count,
    // and alpha is forced to opaque.
    juce::uint32 number = 0;
    for (auto p = text.getCharPointer() + 1; ! p.isEmpty(); ++p)
    {
        const auto digit = juce::CharacterFunctions::getHexDigitValue (*p);
        if (digit >= 0)
            number = (number << 4) | (juce::uint32) digit;
    }
    return juce::Colour (0xff000000u | number);
}

juce::StringArray readPlatforms (const juce::var& json, const juce::StringArray& defaultValue)
{
    const auto value = json.isObject() ? json.getProperty ("platforms", juce::var()) : juce::var();

    if (auto* array = value.getArray())
    {
        juce::StringArray result;
        for (const auto& element : *array)
        {
            const auto text = element.isObject() || element.isArray() ? juce::String() : element.toString();
            result.add (text.trim().toLowerCase());
        }
        return result;
    }

    const auto text = readText (json, "platforms");
    if (text.isEmpty())
        return defaultValue;

    juce::StringArray result;
    result.addTokens (text.toLowerCase(), ",", "");
    result.trim();
    result.removeEmptyStrings (true);
    return result;
}
} // namespace product_detail

Product parseProduct (const juce::var& json)
{
    using namespace product_detail;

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
    p.downloadSize = readInteger (json, "downloadSize", std::numeric_limits<juce::int64>::min(),
                                  std::numeric_limits<juce::int64>::max());
    p.priceCents = (int) readInteger (json, "priceCents", std::numeric_limits<int>::min(),
                                      std::numeric_limits<int>::max());
    p.accentColor = readColour (json, "accentColor", p.accentColor);
    p.platforms = readPlatforms (json, p.platforms);
    p.active = readFlag (json, "active", true);
    p.isOwned = readFlag (json, "isOwned", false);
    return p;
}

juce::String Product::getPriceText() const
{
    if (priceCents == 0)
        return "Free";
    return "$" + juce::String::formatted ("%.2f", (double) priceCents / 100.0);
}

bool Product::hasWindowsBuild() const
{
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

    const auto lastSlash = manualUrl.lastIndexOfChar ('/');
    if (lastSlash < 0)
        return {};
    return manualUrl.substring (0, lastSlash + 1) + "release-notes.html";
}
