/*
 * Generates a catalogue of made-up products and serves the image and page each entry links to.
 * catalogueJson builds entries whose colour, price, size, version and category are all derived
 * from the product number. answer parses that number back out of "/images/gNNNN.png" or
 * "/products/gNNNN/" through indexOf and renders the matching PNG or HTML page on the fly. The
 * same number always yields the same entry, picture and page. The PNG is assembled by hand from a
 * raw pixel buffer, a stored deflate block and checksummed chunks, so no image library is needed.
 */
#include "GeneratedCatalogue.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>

namespace webservice
{

namespace generated_detail
{
    using Json = nlohmann::ordered_json;

    const char* const categories[] = { "Instruments", "Effects", "Keys", "Percussion", "Notation", "Sound Design" };

    struct Rgb { uint8_t r, g, b; };

    /** A colour of its own per product: the hue walks round the circle. */
    Rgb colourOf (int index)
    {
        // The hue steps 137 degrees per product, then is split into six 60-degree sectors with f
        // the position inside one. For index 1, hue 137 is in sector 2 with f = 17 * 255 / 60 =
        // 72. That gives up = 60 + 160 * 72 / 255 = 105, so {60, 220, 105}, "#3cdc69".
        auto hue = (index * 137) % 360;
        auto sector = hue / 60;
        auto f = (uint8_t) ((hue % 60) * 255 / 60);
        const uint8_t hi = 220, lo = 60;
        auto up = (uint8_t) (lo + (hi - lo) * f / 255);
        auto down = (uint8_t) (hi - (hi - lo) * f / 255);

        switch (sector)
        {
            case 0:  return { hi, up, lo };
            case 1:  return { down, hi, lo };
            case 2:  return { lo, hi, up };
            case 3:  return { lo, down, hi };
            case 4:  return { up, lo, hi };
            default: return { hi, lo, down };
        }
    }

    std::string hexColour (Rgb c)
    {
        char text[8];
        std::snprintf (text, sizeof (text), "#%02x%02x%02x", c.r, c.g, c.b);
        return text;
    }

    uint32_t crc32 (const std::string& bytes)
    {
        uint32_t crc = 0xffffffffu;
        // Bitwise CRC-32 without a lookup table; putChunk feeds it the chunk type and data, which
        // is what a PNG chunk's checksum covers.
        for (unsigned char byte : bytes)
        {
            crc ^= byte;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xffffffffu;
    }

    uint32_t adler32 (const std::string& bytes)
    {
        uint32_t a = 1, b = 0;
        for (unsigned char byte : bytes)
        {
            // Adler-32 over the uncompressed scanlines, the checksum that ends a zlib stream.
            a = (a + byte) % 65521;
            b = (b + a) % 65521;
        }
        return (b << 16) | a;
    }

    void putBigEndian (std::string& out, uint32_t value)
    {
        // Most significant byte first, the order PNG uses for every length, size and checksum.
        out += (char) (value >> 24);
        out += (char) (value >> 16);
        out += (char) (value >> 8);
        out += (char) value;
    }

    void putChunk (std::string& out, const char* type, const std::string& data)
    {
        // The length counts only data, while the checksum is taken over type plus data, which is
        // why both are joined in typed first.
        putBigEndian (out, (uint32_t) data.size());
        std::string typed (type, 4);
        typed += data;
        out += typed;
        putBigEndian (out, crc32 (typed));
    }

    /** A 64 × 64 RGB PNG: the product's colour fading to dark along the
        diagonal, zlib-wrapped in one stored (uncompressed) deflate block. */
    std::string makePng (Rgb colour)
    {
        const int size = 64;
        std::string raw;
        // Each of the 64 rows is one filter byte plus 64 * 3 colour bytes: 64 * 193 = 12352 bytes.
        // That fits the 16-bit length of one stored block.
        raw.reserve ((size_t) size * (1 + size * 3));

        for (int y = 0; y < size; ++y)
        {
            raw += '\0';   // filter: none
            for (int x = 0; x < size; ++x)
            {
                // Brightness falls along the diagonal from 255 at the top left to 255 - 126 * 160
                // / 128 = 98 at the bottom right, so the darkest pixel keeps about 38 % of the
                // colour.
                auto shade = 255 - (x + y) * 160 / (2 * size);
                raw += (char) (colour.r * shade / 255);
                raw += (char) (colour.g * shade / 255);
                raw += (char) (colour.b * shade / 255);
            }
        }

        std::string zlib;
        zlib += (char) 0x78;
        zlib += (char) 0x01;
        zlib += (char) 0x01;     // final block, stored
        // The stored block's length is written low byte first, followed by its one's complement.
        auto length = (uint16_t) raw.size();
        zlib += (char) (length & 0xff);
        zlib += (char) (length >> 8);
        zlib += (char) (~length & 0xff);
        zlib += (char) ((uint16_t) ~length >> 8);
        zlib += raw;
        putBigEndian (zlib, adler32 (raw));

        std::string header;
        putBigEndian (header, size);
        putBigEndian (header, size);
        header += (char) 8;      // bit depth
        header += (char) 2;      // colour type: RGB
        // Compression, filter and interlace methods, all zero.
        header += std::string (3, '\0');

        std::string png ("\x89PNG\r\n\x1a\n", 8);
        putChunk (png, "IHDR", header);
        putChunk (png, "IDAT", zlib);
        putChunk (png, "IEND", {});
        return png;
    }

    /** The number of a generated id "gNNNN", or 0 when it is none. */
    int indexOf (const std::string& id)
    {
        // Exactly 'g' and four digits: "g0042" gives 42, while "g42" and "gx001" give 0. So does
        // "g0000", which callers reject with their index < 1 test.
        if (id.size() != 5 || id[0] != 'g')
            return 0;

        int value = 0;
        for (size_t i = 1; i < id.size(); ++i)
        {
            if (id[i] < '0' || id[i] > '9')
                return 0;
            value = value * 10 + (id[i] - '0');
        }
        return value;
    }

    std::string pageOf (int index)
    {
        auto colour = colourOf (index);
        // The glow steps are the product colour divided by 3 and by 8.
        auto dark = Rgb { (uint8_t) (colour.r / 3), (uint8_t) (colour.g / 3), (uint8_t) (colour.b / 3) };
        auto darker = Rgb { (uint8_t) (colour.r / 8), (uint8_t) (colour.g / 8), (uint8_t) (colour.b / 8) };
        auto name = "Generated Product " + std::to_string (index);

        return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + name + "</title>\n"
               "<style>\n:root { --glow-a: " + hexColour (colour) + "; --glow-b: " + hexColour (dark)
               + "; --glow-c: " + hexColour (darker) + "; }\n"
               "body { margin: 0; min-height: 100vh; color: #f0f0f0; font-family: sans-serif;\n"
               "       background: radial-gradient(circle at 20% 20%, var(--glow-a), transparent 60%), var(--glow-c); }\n"
               "main { max-width: 40em; margin: 0 auto; padding: 4em 2em; }\n</style>\n</head>\n<body>\n<main>\n<h1>"
               + name + "</h1>\n<p>This is the demo page of " + name + ".</p>\n</main>\n</body>\n</html>\n";
    }
}

std::string GeneratedCatalogue::idOf (int index)
{
    char text[8];
    // Zero-padded to four digits: 7 gives "g0007". maxProducts keeps the id at five characters.
    std::snprintf (text, sizeof (text), "g%04d", index);
    return text;
}

std::string GeneratedCatalogue::imageOf (int index)
{
    return generated_detail::makePng (generated_detail::colourOf (index));
}

std::string GeneratedCatalogue::catalogueJson (int count)
{
    using namespace generated_detail;

    Json list = Json::array();
    // Counts above maxProducts are capped, and a count of 0 or less yields "[]".
    for (int i = 1; i <= count && i <= maxProducts; ++i)
    {
        auto id = idOf (i);
        // Each fourth product (i = 4, 8, …) has price 0, and the others 10, 20 or 30 dollars.
        // Product 1 is 2 MiB, "1.1.0" and "Instruments". storeUrl and downloadUrl stay empty.
        list.push_back (Json {
            { "id", id },
            { "name", "Generated Product " + std::to_string (i) },
            { "description", "A made-up product of the generated catalogue." },
            { "version", "1." + std::to_string (i % 10) + ".0" },
            { "category", categories[(i - 1) % (int) (sizeof (categories) / sizeof (categories[0]))] },
            { "imageUrl", "${ORIGIN}/images/" + id + ".png" },
            { "downloadUrl", "" },
            { "webUrl", "${ORIGIN}/products/" + id + "/" },
            { "storeUrl", "" },
            { "manualUrl", "" },
            { "releaseNotesUrl", "" },
            { "downloadSize", (int64_t) 1048576 * (1 + i % 50) },
            { "priceCents", (i % 4) * 1000 },
            { "accentColor", hexColour (colourOf (i)) },
            { "active", true },
            { "platforms", Json::array ({ "win", "mac" }) },
        });
    }
    return list.dump();
}

std::optional<ScriptedReply> GeneratedCatalogue::answer (const RecordedRequest& request, int count)
{
    using namespace generated_detail;

    // Only reads are answered; any other method, or a catalogue of no products, gets nothing.
    if (count <= 0 || (request.method != "GET" && request.method != "HEAD"))
        return std::nullopt;

    const std::string imagePrefix = "/images/", pagePrefix = "/products/";
    const auto& path = request.path;

    // "/images/" plus "gNNNN.png" is 8 + 9 characters. Five characters are then cut after the
    // prefix, and indexOf checks them.
    if (path.compare (0, imagePrefix.size(), imagePrefix) == 0 && path.size() == imagePrefix.size() + 9
        && path.compare (path.size() - 4, 4, ".png") == 0)
    {
        auto index = indexOf (path.substr (imagePrefix.size(), 5));
        if (index < 1 || index > count)
            return std::nullopt;

        ScriptedReply reply;
        reply.body = imageOf (index);
        reply.headers.emplace ("Content-Type", "image/png");
        return reply;
    }

    if (path.compare (0, pagePrefix.size(), pagePrefix) == 0)
    {
        // The trailing slash is optional, so "/products/g0001" and "/products/g0001/" both match;
        // "/products/g0001//" leaves "g0001/", which indexOf refuses.
        auto slug = path.substr (pagePrefix.size());
        if (! slug.empty() && slug.back() == '/')
            slug.pop_back();

        auto index = indexOf (slug);
        if (index < 1 || index > count)
            return std::nullopt;

        return ScriptedReply::text (200, pageOf (index), "text/html; charset=utf-8");
    }

    return std::nullopt;
}

} // namespace webservice
