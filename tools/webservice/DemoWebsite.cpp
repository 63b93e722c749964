/*
 * Renders the demo website's HTML pages from catalogue entries held as JSON objects. Each page
 * builder reads fields through text and cents, which give empty text or 0 for a missing or
 * mistyped field. Links pass through safeAddress and entry text through escape. The body is then
 * handed to document, which wraps it in the shared head, navigation bar, stylesheet and footer.
 * The entry's accent colour becomes three glow variables through shade, so each page is tinted by
 * its own entry, and nothing is kept between calls.
 */
#include "DemoWebsite.h"

#include <cstdio>

namespace webservice
{

namespace website_detail
{
    using Json = nlohmann::ordered_json;

    // Replaces the five characters that could end an attribute value or start a tag, so the result
    // fits both element text and quoted attributes: "a<b" becomes "a&lt;b", "it's" becomes
    // "it&#39;s".
    std::string escape (const std::string& text)
    {
        std::string out;
        for (char c : text)
        {
            switch (c)
            {
                case '&':  out += "&amp;"; break;
                case '<':  out += "&lt;"; break;
                case '>':  out += "&gt;"; break;
                case '"':  out += "&quot;"; break;
                case '\'': out += "&#39;"; break;
                default:   out += c;
            }
        }
        return out;
    }

    /** Only web addresses and paths reach an href or src; an edited field
        holding anything else is left out. */
    std::string safeAddress (const std::string& address)
    {
        // Accepted: an absolute http or https address, or a path with one leading slash. "/store/"
        // passes; "//host/x" (protocol-relative), a lone "/" and "javascript:…" give the empty
        // string.
        const bool web = address.rfind ("http://", 0) == 0 || address.rfind ("https://", 0) == 0
                      || (address.size() > 1 && address[0] == '/' && address[1] != '/');
        return web ? escape (address) : std::string();
    }

    // Empty for a missing key and for a value that is not a string, so a number in "name" shows as
    // nothing.
    std::string text (const Json& product, const char* key)
    {
        auto found = product.find (key);
        return found != product.end() && found->is_string() ? found->get<std::string>() : std::string();
    }

    // Only integer prices count; a missing, string or fractional "priceCents" reads as 0, which
    // priceText shows as "Free".
    int64_t cents (const Json& product)
    {
        auto found = product.find ("priceCents");
        return found != product.end() && found->is_number_integer() ? found->get<int64_t>() : 0;
    }

    /** The accent colour scaled towards black; the accent itself for 100. */
    std::string shade (const std::string& accent, int percent)
    {
        unsigned r = 0x8b, g = 0x5c, b = 0xf6;   // the site's violet when the entry has none
        // Only a seven-character "#rrggbb" value is parsed; anything else keeps the default
        // components. Integer scaling follows: "#ff0000" at 45 gives 255 * 45 / 100 = 114, so
        // "#720000".
        if (accent.size() == 7 && accent[0] == '#')
            std::sscanf (accent.c_str() + 1, "%02x%02x%02x", &r, &g, &b);

        char out[8];
        std::snprintf (out, sizeof (out), "#%02x%02x%02x", r * (unsigned) percent / 100,
                       g * (unsigned) percent / 100, b * (unsigned) percent / 100);
        return out;
    }

    std::string platformsText (const Json& product)
    {
        bool win = false, mac = false;
        // A missing "platforms" is read as an empty array; entries that are not strings are
        // skipped, and duplicates change nothing.
        for (auto& p : product.value ("platforms", Json::array()))
        {
            if (! p.is_string())
                continue;
            win = win || p.get<std::string>() == "win";
            mac = mac || p.get<std::string>() == "mac";
        }
        if (win && mac)
            return "Windows and macOS";
        if (win)
            return "Windows";
        if (mac)
            return "macOS";
        return "";
    }

    std::string sizeText (const Json& product)
    {
        auto found = product.find ("downloadSize");
        // A missing, non-integer, zero or negative size yields empty text, which makes fact drop
        // the Download row.
        if (found == product.end() || ! found->is_number_integer() || found->get<int64_t>() <= 0)
            return "";

        char out[32];
        const auto bytes = (double) found->get<int64_t>();
        // Binary units: 1572864 bytes gives "1.5 MB", 512000 gives "500 KB", and anything under
        // 512 bytes rounds to "0 KB".
        if (bytes >= 1024.0 * 1024.0)
            std::snprintf (out, sizeof (out), "%.1f MB", bytes / (1024.0 * 1024.0));
        else
            std::snprintf (out, sizeof (out), "%.0f KB", bytes / 1024.0);
        return out;
    }

    // The stylesheet shared by every page. It reads --glow-a, --glow-b and --glow-c, which
    // document defines just before it in the same style element.
    const char* const styles = R"CSS(
body { margin: 0; min-height: 100vh; color: #ececf1; background: #0b0b10;
       font: 16px/1.55 "Inter", "Open Sans", system-ui, sans-serif; }
a { color: #b9a6ff; }
header.nav { position: relative; z-index: 1; display: flex; align-items: center; gap: 1.6em; padding: .9em 2.5em;
             background: rgba(11, 11, 16, .85); border-bottom: 1px solid #22222c; }
header.nav .brand { font-weight: 700; letter-spacing: .08em; text-transform: uppercase; color: #fff; text-decoration: none; margin-right: auto; }
header.nav a { color: #c9c9d6; text-decoration: none; }
.hero-bg { position: absolute; inset: 0 0 auto 0; height: 560px; z-index: 0; pointer-events: none;
           background: radial-gradient(circle at 18% 20%, var(--glow-a), transparent 55%),
                       radial-gradient(circle at 82% 10%, var(--glow-b), transparent 60%),
                       linear-gradient(180deg, var(--glow-c), transparent); opacity: .55;
           -webkit-mask-image: linear-gradient(180deg, #000 55%, transparent); mask-image: linear-gradient(180deg, #000 55%, transparent); }
main { position: relative; z-index: 1; max-width: 60em; margin: 0 auto; padding: 3.5em 2.5em 2em; }
.hero { display: flex; gap: 3em; align-items: center; flex-wrap: wrap; }
.hero img { width: 240px; height: 240px; border-radius: 22px; box-shadow: 0 18px 50px rgba(0, 0, 0, .55); }
.hero .text { flex: 1; min-width: 18em; }
.eyebrow { color: #9d9db0; font-size: .85em; letter-spacing: .12em; text-transform: uppercase; }
h1 { font-size: 3em; line-height: 1.1; margin: .2em 0 .35em; color: #fff; }
.lead { font-size: 1.2em; color: #d6d6e0; margin: 0; }
.page-buy, .checkout { display: flex; gap: 1em; align-items: center; margin: 2em 0 0; flex-wrap: wrap; }
.btn { display: inline-block; padding: .7em 1.5em; border-radius: 10px; text-decoration: none; color: #fff; font-weight: 600; }
.btn-primary { background: #8b5cf6; }
.btn-primary:hover { background: #7c4dea; }
.btn-ghost { border: 1px solid #8b8b9d; }
.btn[aria-disabled="true"] { opacity: .45; cursor: not-allowed; }
.hero-note { color: #ffb74d; }
.facts { display: grid; grid-template-columns: repeat(auto-fit, minmax(11em, 1fr)); gap: 1em; margin: 3.5em 0 0; }
.fact { background: rgba(255, 255, 255, .04); border: 1px solid #23232e; border-radius: 12px; padding: 1em 1.2em; }
.fact dt { color: #8d8d9f; font-size: .8em; text-transform: uppercase; letter-spacing: .1em; }
.fact dd { margin: .2em 0 0; font-size: 1.1em; color: #fff; }
.price { font-size: 2.2em; font-weight: 700; color: #fff; }
.note { color: #9d9db0; font-size: .95em; max-width: 36em; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(13em, 1fr)); gap: 1.4em; margin-top: 2em; }
.card { display: block; background: rgba(255, 255, 255, .04); border: 1px solid #23232e; border-radius: 14px;
        padding: 1em; color: inherit; text-decoration: none; }
.card img { width: 100%; aspect-ratio: 1; border-radius: 10px; }
.card h2 { font-size: 1.1em; margin: .6em 0 .1em; color: #fff; }
.card .card-price { color: #c9c9d6; }
footer { position: relative; z-index: 1; max-width: 60em; margin: 0 auto; padding: 2em 2.5em 3em; color: #6f6f80; font-size: .85em; }
)CSS";

    // Glow colours are the accent at 100, 45 and 18 per cent, so an empty or malformed accent
    // still gives the default violet and its darker steps. The title is escaped here; body must
    // already be markup.
    std::string document (const std::string& title, const std::string& accent, const std::string& body)
    {
        return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
               "<title>" + escape (title) + "</title>\n<style>\n"
               ":root { --glow-a: " + shade (accent, 100) + "; --glow-b: " + shade (accent, 45)
             + "; --glow-c: " + shade (accent, 18) + "; }" + styles + "</style>\n</head>\n<body>\n"
               "<header class=\"nav\"><a class=\"brand\" href=\"/\">Quorvelle</a>"
               "<a href=\"/store/\">Products</a><a href=\"/support/\">Support</a><a href=\"/account/\">Account</a></header>\n"
               "<div class=\"hero-bg\"></div>\n"
             + body
             + "<footer>Quorvelle &middot; sampled instruments and audio plug-ins</footer>\n</body>\n</html>\n";
    }

    // An empty value drops the whole row rather than showing a label with nothing under it.
    std::string fact (const std::string& label, const std::string& value)
    {
        return value.empty() ? std::string()
                             : "<div class=\"fact\"><dt>" + escape (label) + "</dt><dd>" + escape (value) + "</dd></div>";
    }
}

// Zero and negative amounts both read "Free". Otherwise 1999 gives "$19.99" and 5 gives "$0.05",
// the cents always padded to two digits.
std::string DemoWebsite::priceText (int64_t cents)
{
    if (cents <= 0)
        return "Free";

    char out[32];
    std::snprintf (out, sizeof (out), "$%lld.%02lld", (long long) (cents / 100), (long long) (cents % 100));
    return out;
}

std::string DemoWebsite::slugOf (const std::string& address, const std::string& prefix)
{
    // The last occurrence of prefix is used. The address must end in '/' and hold at least one
    // character between prefix and that slash: "/products//" gives empty.
    const auto at = address.rfind (prefix);
    if (at == std::string::npos || address.size() < at + prefix.size() + 2 || address.back() != '/')
        return {};

    auto slug = address.substr (at + prefix.size(), address.size() - at - prefix.size() - 1);
    return slug.find ('/') == std::string::npos ? slug : std::string();
}

std::string DemoWebsite::productPage (const Json& product)
{
    using namespace website_detail;

    const auto name = text (product, "name");
    const auto price = priceText (cents (product));
    const auto store = safeAddress (text (product, "storeUrl"));
    const auto image = safeAddress (text (product, "imageUrl"));

    // The buy row stays empty unless storeUrl survives safeAddress; a price of 0 or less reads
    // "Get it free", otherwise "Buy $19.99".
    std::string buy;
    if (! store.empty())
        buy = "<a class=\"btn btn-primary\" href=\"" + store + "\">"
            + (cents (product) > 0 ? "Buy " + price : std::string ("Get it free")) + "</a>";

    // Category, name and description are escaped; the image is left out when imageUrl is refused.
    // The facts list is built of rows that fact leaves out when their value is empty.
    std::string body = "<main>\n<section class=\"hero\">"
                     + (image.empty() ? std::string() : "<img src=\"" + image + "\" alt=\"\">")
                     + "<div class=\"text\"><div class=\"eyebrow\">" + escape (text (product, "category")) + "</div>"
                       "<h1>" + escape (name) + "</h1>"
                       "<p class=\"lead\">" + escape (text (product, "description")) + "</p>"
                       "<div class=\"page-buy\">" + buy + "</div></div></section>\n"
                       "<dl class=\"facts\">"
                     + fact ("Price", price) + fact ("Version", text (product, "version"))
                     + fact ("Runs on", platformsText (product)) + fact ("Download", sizeText (product))
                     + "</dl>\n</main>\n";

    return document (name + " \xe2\x80\x94 Quorvelle", text (product, "accentColor"), body);
}

std::string DemoWebsite::storePage (const Json& product)
{
    using namespace website_detail;

    const auto name = text (product, "name");
    const auto image = safeAddress (text (product, "imageUrl"));
    const auto page = safeAddress (text (product, "webUrl"));
    // Same rule as priceText: zero and negative prices are treated as free.
    const auto free = cents (product) <= 0;

    // The pay button carries no href and is marked aria-disabled, so the stylesheet fades it and
    // it leads nowhere. The back link appears only when webUrl is accepted.
    std::string body = "<main>\n<section class=\"hero\">"
                     + (image.empty() ? std::string() : "<img src=\"" + image + "\" alt=\"\">")
                     + "<div class=\"text\"><div class=\"eyebrow\">Checkout</div>"
                       "<h1>" + escape (name) + "</h1>"
                       "<div class=\"price\">" + escape (priceText (cents (product))) + "</div>"
                       "<div class=\"checkout\"><a class=\"btn btn-primary\" aria-disabled=\"true\">"
                     + (free ? "Add to account" : "Pay now") + "</a>"
                     + (page.empty() ? std::string() : "<a class=\"btn btn-ghost\" href=\"" + page + "\">Back to " + escape (name) + "</a>")
                     + "</div>"
                       "<p class=\"note\">This shop is the demo website on this computer: it takes no payments. "
                       "Products that an account owns appear in the library of Quorvelle Hub, ready to install.</p>"
                       "</div></section>\n</main>\n";

    return document (name + " \xe2\x80\x94 Quorvelle Store", text (product, "accentColor"), body);
}

std::string DemoWebsite::storeFront (const Json& products)
{
    using namespace website_detail;

    std::string cards;
    for (auto& product : products)
    {
        const auto page = safeAddress (text (product, "webUrl"));
        const auto image = safeAddress (text (product, "imageUrl"));
        // A card whose webUrl is refused is still an anchor, just without href, so the product
        // stays listed but cannot be followed.
        cards += "<a class=\"card\"" + (page.empty() ? std::string() : " href=\"" + page + "\"") + ">"
               + (image.empty() ? std::string() : "<img src=\"" + image + "\" alt=\"\" loading=\"lazy\">")
               + "<h2>" + escape (text (product, "name")) + "</h2>"
                 "<div class=\"card-price\">" + escape (priceText (cents (product))) + "</div></a>\n";
    }

    std::string body = "<main>\n<div class=\"eyebrow\">Store</div><h1>Instruments, plug-ins and tools</h1>"
                       "<p class=\"lead\">Everything Quorvelle makes, installed and kept up to date by Quorvelle Hub.</p>\n"
                       "<div class=\"grid\">\n" + cards + "</div>\n</main>\n";

    // The front page belongs to no entry, so it uses the fixed violet accent.
    return document ("Quorvelle Store", "#8b5cf6", body);
}

} // namespace webservice
