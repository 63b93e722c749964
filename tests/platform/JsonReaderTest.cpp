/*
 * Tests the strict JSON reader and the UTF-8 check beneath it: what counts as text, which hostile
 * inputs are refused and with which status, and the limits on depth, distinct key names and key
 * pairs. Each case feeds raw bytes through parseBytes and checks three things together: the
 * status, a void value whenever the status is not ok, and a non-empty reason that never quotes the
 * input. Reads from files go through readFile, which adds the statuses for missing, unreadable and
 * oversized files and allows more keys than a parsed reply. Random objects are also compared with
 * the framework's own reader, so member order and repeated keys must agree with it.
 */
#include "platform/JsonReader.h"
#include "platform/Utf8Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <limits>
#include <optional>
#include <string>

using platform::JsonReader;
using platform::Utf8Text;
using Status = JsonReader::Status;

namespace
{
// Passes the bytes with an explicit length, so NUL bytes and invalid sequences reach the reader
// exactly as written; a test that needs a tighter nesting limit supplies its own.
JsonReader::Result parseBytes (const std::string& bytes, int maxDepth = JsonReader::defaultMaxDepth)
{
    return JsonReader::parse (bytes.data(), bytes.size(), maxDepth);
}

// Concatenates n copies of s; the single reserve keeps the 400 000- and 600 000-byte inputs from
// reallocating on every append.
std::string repeated (const std::string& s, size_t n)
{
    std::string out;
    out.reserve (s.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}
} // namespace

// Every case is checked three ways, and all three must agree: isStrict, whether decode returns a
// value, and what decodeLossy returns.
TEST (Utf8Text, OnlyShortestFormsWithoutSurrogatesOrBeyondTheLastCodePointAreText)
{
    struct Case { const char* name; std::string bytes; bool strict; };
    const Case cases[] = {
        { "ascii", "plain", true },
        { "two-byte", "caf\xc3\xa9", true },
        { "three-byte", "\xe2\x80\xa6", true },
        { "four-byte", "\xf0\x9f\x8e\xb9", true },
        { "last code point", "\xf4\x8f\xbf\xbf", true },
        { "overlong NUL", std::string ("a\xc0\x80" "b", 4), false },
        { "overlong slash", "a\xc0\xaf" "b", false },
        { "overlong three-byte", "\xe0\x80\xaf", false },
        { "overlong four-byte", "\xf0\x80\x80\xaf", false },
        { "surrogate", "\xed\xa0\x80", false },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", false },
        { "lead F5", "\xf5\x80\x80\x80", false },
        { "stray continuation", "\xa2", false },
        { "truncated at the end", "ab\xc9", false },
        { "truncated in the middle", "\xe2\x80" "a", false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (Utf8Text::isStrict (c.bytes.data(), c.bytes.size()), c.strict) << c.name;
        EXPECT_EQ (Utf8Text::decode (c.bytes.data(), c.bytes.size()).has_value(), c.strict) << c.name;
        // The lossy form always gives text and keeps what was well formed.
        const auto lossy = Utf8Text::decodeLossy (c.bytes.data(), c.bytes.size());
        // For text that is well formed, the lossy decoder must return exactly what the strict one
        // does; for anything else it must include the replacement character in place of the bad
        // bytes.
        if (c.strict)
            EXPECT_EQ (lossy, *Utf8Text::decode (c.bytes.data(), c.bytes.size())) << c.name;
        else
            EXPECT_TRUE (lossy.containsChar (0xfffd)) << c.name;
    }

    // A NUL byte is well formed but cannot live inside a juce::String.
    const std::string withNul ("a\0b", 3);
    // A NUL byte passes the byte-level check, but decode still refuses it because a juce::String
    // cannot hold it. The lossy form replaces it with the same replacement character.
    EXPECT_TRUE (Utf8Text::isStrict (withNul.data(), withNul.size()));
    EXPECT_FALSE (Utf8Text::decode (withNul.data(), withNul.size()).has_value());
    EXPECT_EQ (Utf8Text::decodeLossy (withNul.data(), withNul.size()), juce::String::fromUTF8 ("a\xef\xbf\xbd" "b"));
}

// Covers the three refusal kinds seen here: bytes that are not UTF-8, nesting past the default
// depth, and anything else that is not exactly one JSON value. The first two cases put invalid
// bytes ahead of deep nesting or digits, so the UTF-8 refusal must come before any structure is
// read.
TEST (JsonReader, HostileRepliesAreRefusedWithTheirReason)
{
    struct Case { const char* name; std::string bytes; Status status; };
    const Case cases[] = {
        // A stray continuation byte is what the framework's reader took for a quote.
        { "stray A2 before deep nesting", "[\"\xa2," + repeated ("[", 100000), Status::notUtf8 },
        { "digits hidden in B9 bytes", "{\"downloadSize\": 9" + repeated ("\xb9", 20) + "}", Status::notUtf8 },
        { "one byte C9", "\xc9", Status::notUtf8 },
        { "overlong NUL in a string", std::string ("[\"a\xc0\x80\"]"), Status::notUtf8 },
        { "400 000 open brackets", repeated ("[", 400000), Status::tooDeep },
        { "deep objects", repeated ("{\"a\":", 600) + "1" + repeated ("}", 600), Status::tooDeep },
        { "empty", "", Status::malformed },
        { "white space only", " \r\n\t", Status::malformed },
        { "truncated object", "{\"a\": [1, 2", Status::malformed },
        { "single quotes", "{'a': 1}", Status::malformed },
        { "trailing comma", "[1, 2,]", Status::malformed },
        { "text after the value", "{} x", Status::malformed },
        { "lone minus", "[-]", Status::malformed },
        { "minus then space", "[- 1]", Status::malformed },
        { "leading zero", "[01]", Status::malformed },
        { "raw control character in a string", "[\"a\x01\"]", Status::malformed },
        { "bad escape", "[\"\\q\"]", Status::malformed },
        { "truncated escape", "[\"\\u12", Status::malformed },
        { "comment", "[1] // x", Status::malformed },
        { "bare word", "nope", Status::malformed },
    };
    for (const auto& c : cases)
    {
        const auto result = parseBytes (c.bytes);
        // The reason is streamed with a failure so that a wrong status shows what the reader said
        // about it.
        EXPECT_EQ (result.status, c.status) << c.name << ": " << result.reason;
        EXPECT_TRUE (result.value.isVoid()) << c.name;
        EXPECT_TRUE (result.reason.isNotEmpty()) << c.name;
        // Reasons are logged: they never quote the text.
        EXPECT_FALSE (result.reason.contains ("[[")) << c.name;
    }
}

// With a limit of 40, forty nested arrays read and forty-one are refused as tooDeep. Each opening
// bracket counts as one level, and the innermost empty array counts too.
TEST (JsonReader, NestingUpToTheLimitReadsAndOneMoreLevelDoesNot)
{
    const int limit = 40;
    const auto atLimit = repeated ("[", limit) + repeated ("]", limit);
    const auto beyond = repeated ("[", limit + 1) + repeated ("]", limit + 1);
    EXPECT_TRUE (parseBytes (atLimit, limit).ok());
    EXPECT_EQ (parseBytes (beyond, limit).status, Status::tooDeep);

    // Brackets inside strings do not count.
    const auto inText = "{\"a\": \"" + repeated ("[", 5000) + "\\\"[\"}";
    // In the JSON text the string holds 5000 brackets, an escaped quote and one more bracket, so
    // the decoded value is 5000 + 1 + 1 = 5002 characters long. None of those brackets may count
    // toward the limit of 40.
    const auto result = parseBytes (inText, limit);
    ASSERT_TRUE (result.ok()) << result.reason;
    EXPECT_EQ (result.value["a"].toString().length(), 5002);
}

TEST (JsonReader, KeyNamesUpToTheLimitReadAndOneMoreDoesNot)
{
    // Names spread over many objects or packed into one count alike; a name
    // used again does not count twice.
    const auto objects = [] (size_t names, size_t perObject)
    {
        // Builds an array of objects holding the keys k0 up to k(names-1), perObject keys per
        // object, and then one last object that repeats k0 and k1. For example, names 3 and
        // perObject 2 give [{"k0":0,"k1":1},{"k2":2},{"k0":1,"k1":2}]. The last object checks that
        // a repeated name adds nothing to the count.
        std::string text = "[";
        for (size_t i = 0; i < names; i += perObject)
        {
            text += i == 0 ? "{" : ",{";
            for (size_t k = i; k < std::min (names, i + perObject); ++k)
                text += (k == i ? "\"k" : ",\"k") + std::to_string (k) + "\":" + std::to_string (k);
            text += "}";
        }
        return text + ",{\"k0\":1,\"k1\":2}]";
    };

    // The limit counts distinct key names across the whole text, not per object. That is why one
    // name per object and all names in one object must hit the limit at the same count.
    const auto limit = JsonReader::maxKeyNames;
    struct Case { size_t names, perObject; Status status; };
    const Case cases[] = {
        { limit, 1, Status::ok },
        { limit, limit, Status::ok },
        { limit + 1, 1, Status::tooManyKeys },
        { limit + 1, limit + 1, Status::tooManyKeys },
        { 200000, 1, Status::tooManyKeys },
    };
    for (const auto& c : cases)
    {
        const auto result = parseBytes (objects (c.names, c.perObject));
        EXPECT_EQ (result.status, c.status) << c.names << " names, " << c.perObject << " per object: " << result.reason;
        if (c.status == Status::ok)
        {
            ASSERT_TRUE (result.value.isArray());
            // Index size()-2 is the last object the loop built, because the final element is the
            // object that repeats names. Its last key is k(names-1) with value names-1, whether
            // that object holds one key or all of them.
            EXPECT_EQ (result.value[(int) result.value.size() - 2][juce::Identifier ("k" + juce::String ((juce::int64) c.names - 1))],
                       juce::var ((int) c.names - 1));
        }
        else
        {
            EXPECT_TRUE (result.value.isVoid());
            EXPECT_FALSE (result.reason.contains ("k1")) << "reasons never quote the text";
        }
    }

    // The empty key is skipped, so it takes no name.
    std::string withEmpty = "{\"\":0";
    // Each of the limit names is followed by a repeat of the empty key. Parsing succeeds only
    // because the empty key is skipped and takes no name.
    for (size_t k = 0; k < limit; ++k)
        withEmpty += ",\"k" + std::to_string (k) + "\":0,\"\":1";
    EXPECT_TRUE (parseBytes (withEmpty + "}").ok());
}

// As a reply, 2000 distinct product names exceed the name limit. Read from a file, the same text
// must succeed, so readFile applies a larger key allowance than parse does by default.
TEST (JsonReader, SavedFilesKeyedPerProductReadBeyondTheLimitOfReplies)
{
    // The installed record and the page colours hold one key per product:
    // a large library must never read as a damaged file.
    std::string record = "{";
    for (int i = 0; i < 2000; ++i)
        record += (i == 0 ? "\"p" : ",\"p") + std::to_string (i) + "\":{\"version\":\"1.0.0\",\"files\":[]}";
    record += "}";

    EXPECT_EQ (parseBytes (record).status, Status::tooManyKeys);

    // createTempFile yields an unused path without creating anything, so the next line makes it a
    // folder to hold the test file.
    const auto folder = juce::File::createTempFile ("jsonkeys");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("installed_plugins.json");
    ASSERT_TRUE (file.replaceWithText (juce::String (record)));
    const auto read = JsonReader::readFile (file);
    ASSERT_TRUE (read.ok()) << read.reason;
    EXPECT_EQ (read.value["p1999"]["version"].toString(), "1.0.0");
    folder.deleteRecursively();
}

TEST (JsonReader, ObjectsOfManyKeysReadUpToTheirPairsAndNoFurther)
{
    // Keys that share an object are what the framework's objects walk: 256
    // objects of 1024 keys stay within the pairs a text may hold, one more
    // does not, in a reply as in a saved file.
    const auto objects = [] (size_t count, size_t keys)
    {
        std::string text = "[";
        for (size_t i = 0; i < count; ++i)
        {
            text += i == 0 ? "{" : ",{";
            for (size_t k = 0; k < keys; ++k)
                text += (k == 0 ? "\"k" : ",\"k") + std::to_string (k) + "\":" + std::to_string (i);
            text += "}";
        }
        return text + "]";
    };
    // One object of 1024 keys holds 1024 × 1023 / 2 = 523 776 pairs. 256 such objects make 134 086
    // 656 pairs and 257 make 134 610 432. The two assertions tie maxKeyPairs to lie between these
    // values, so the cases below keep their meaning only while that holds.
    const size_t pairsOfOne = 1024 * 1023 / 2;
    ASSERT_LE (256 * pairsOfOne, JsonReader::maxKeyPairs);
    ASSERT_GT (257 * pairsOfOne, JsonReader::maxKeyPairs);

    // All objects reuse the names k0 to k1023, so the name count stays at 1024 and only the pair
    // count grows from object to object.
    const auto atLimit = parseBytes (objects (256, 1024));
    ASSERT_TRUE (atLimit.ok()) << atLimit.reason;
    EXPECT_EQ ((int) atLimit.value[255]["k1023"], 255);
    const auto beyond = parseBytes (objects (257, 1024));
    EXPECT_EQ (beyond.status, Status::tooManyKeys);
    EXPECT_TRUE (beyond.value.isVoid());
    EXPECT_FALSE (beyond.reason.contains ("k1")) << "reasons never quote the text";

    // A saved file holds one object of 16384 keys (a record of as many
    // products), each given again as often as it likes: a key given again
    // replaces its value in its place and counts no pair.
    const auto folder = juce::File::createTempFile ("jsonpairs");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("installed_plugins.json");
    // Four rounds over p0 to p16383 repeat each key three more times. Every repeat replaces the
    // value in place, so the object ends with 16 384 members in first-seen order, each holding 3.
    // One object of 16 384 keys makes 16 384 × 16 383 / 2 = 134 209 536 pairs.
    std::string record = "{";
    for (int round = 0; round < 4; ++round)
        for (int k = 0; k < 16384; ++k)
            record += (round == 0 && k == 0 ? "\"p" : ",\"p") + std::to_string (k) + "\":" + std::to_string (round);
    ASSERT_TRUE (file.replaceWithText (juce::String (record + "}")));
    const auto read = JsonReader::readFile (file);
    ASSERT_TRUE (read.ok()) << read.reason;
    const auto& members = read.value.getDynamicObject()->getProperties();
    ASSERT_EQ (members.size(), 16384);
    EXPECT_EQ (members.getName (16383).toString(), "p16383");
    EXPECT_EQ ((int) members.getValueAt (16383), 3);

    // A single further distinct key, p16384, turns the same file into tooManyKeys.
    ASSERT_TRUE (file.replaceWithText (juce::String (record + ",\"p16384\":0}")));
    EXPECT_EQ (JsonReader::readFile (file).status, Status::tooManyKeys);
    folder.deleteRecursively();
}

TEST (JsonReader, KeysGivenAgainKeepTheirPlaceAndTheLastValueAtEveryDepth)
{
    // Beside the framework's own reader (which sets every member through the
    // object): nested objects that use their parents' names, keys given
    // again around them, objects large and small.
    juce::Random random (2025);
    const char* names[] = { "a", "b", "c", "d", "e" };
    std::function<std::string (int)> value = [&] (int depth) -> std::string
    {
        // The top level is always an object, and depth 4 and below are always numbers, which
        // bounds the nesting. Elsewhere, kind 0 is a number, 1 is an array, and 2 to 4 are
        // objects, so objects come up most often.
        const auto kind = depth == 0 ? 2 : depth >= 4 ? 0 : random.nextInt (5);   // the framework reads objects and arrays only
        if (kind == 0)
            return std::to_string (random.nextInt (100));
        if (kind == 1)
        {
            std::string text = "[";
            for (int i = 0, n = random.nextInt (3); i < n; ++i)
                text += (i == 0 ? "" : ",") + value (depth + 1);
            return text + "]";
        }
        std::string text = "{";
        // One object in four is large: its first 40 slots draw, half the time, from the names n0
        // to n39, and the rest of the names come from five letters, so repeats are frequent at
        // every size.
        const int large = random.nextInt (4) == 0 ? 40 : 0;
        for (int i = 0, n = random.nextInt (8) + large; i < n; ++i)
        {
            const auto name = i < large && random.nextBool() ? "n" + std::to_string (random.nextInt (large))
                                                             : std::string (names[random.nextInt (5)]);
            text += (i == 0 ? "\"" : ",\"") + name + "\":" + value (depth + 1);
        }
        return text + "}";
    };

    for (int n = 0; n < 400; ++n)
    {
        const auto text = value (0);
        const auto ours = parseBytes (text);
        ASSERT_TRUE (ours.ok()) << ours.reason << ": " << text;
        // Comparing the serialised forms checks member order and the last value of each repeated
        // key, not just which keys are present.
        EXPECT_EQ (juce::JSON::toString (ours.value, true), juce::JSON::toString (juce::JSON::parse (juce::String (text)), true))
            << text;
    }

    // A key given again after a nested object took its name keeps its place.
    std::string wide = "{";
    for (int k = 0; k < 1000; ++k)
        wide += (k == 0 ? "\"k" : ",\"k") + std::to_string (k) + "\":0";
    // Nested objects reuse k5 and k999 before the outer object gives those keys again. The outer
    // values 7 and 8 must replace the first values at indices 5 and 999 without adding members.
    wide += ",\"k5\":{\"k5\":1,\"k6\":{\"k5\":2,\"k5\":3}},\"k5\":7,\"k999\":[{\"k999\":4}],\"k999\":8}";
    const auto result = parseBytes (wide);
    ASSERT_TRUE (result.ok()) << result.reason;
    const auto& members = result.value.getDynamicObject()->getProperties();
    ASSERT_EQ (members.size(), 1000);
    EXPECT_EQ (members.getName (5).toString(), "k5");
    EXPECT_EQ ((int) members.getValueAt (5), 7);
    EXPECT_EQ ((int) members.getValueAt (999), 8);
}

// Whole numbers that fit in int read as int, and those beyond it but within int64 read as int64.
// Anything past the int64 range, or an exponent that overflows a double, reads as void. Fractions
// and exponents read as double, and an exponent that underflows reads as 0.0. In every case the
// object itself still parses.
TEST (JsonReader, NumbersReadAsTheirKindAndBeyondRangeAsMissing)
{
    const auto int64Max = std::numeric_limits<juce::int64>::max();
    const auto int64Min = std::numeric_limits<juce::int64>::min();

    struct Case { const char* text; const char* kind; double value; };
    const Case cases[] = {
        { "0", "int", 0 },
        { "-0", "int", 0 },
        { "2147483647", "int", 2147483647.0 },
        { "2147483648", "int64", 2147483648.0 },
        { "9223372036854775807", "int64", (double) int64Max },
        { "-9223372036854775808", "int64", (double) int64Min },
        { "9223372036854775808", "void", 0 },
        { "-9223372036854775809", "void", 0 },
        { "99999999999999999999999999999999999999999", "void", 0 },
        { "1.5", "double", 1.5 },
        { "-2.5e3", "double", -2500.0 },
        { "1e308", "double", 1e308 },
        { "1e999999", "void", 0 },
        { "1e99999999999999999999", "void", 0 },
        { "1e-999999", "double", 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto result = parseBytes (std::string ("{\"n\": ") + c.text + "}");
        ASSERT_TRUE (result.ok()) << c.text << ": " << result.reason;
        const auto n = result.value["n"];
        // Turns the var's type into a short name so that an unexpected type shows up in the
        // failure message.
        const char* kind = n.isInt() ? "int" : n.isInt64() ? "int64" : n.isDouble() ? "double" : n.isVoid() ? "void" : "other";
        EXPECT_STREQ (kind, c.kind) << c.text;
        if (! n.isVoid())
            EXPECT_EQ ((double) n, c.value) << c.text;
    }
}

// Every JSON number that becomes an integer is checked for its range as
// the reader gave it: a double beyond the range is never converted.
TEST (JsonReader, IntegersAreReadOnlyWithinTheirRange)
{
    const auto int64Max = std::numeric_limits<juce::int64>::max();
    const auto int64Min = std::numeric_limits<juce::int64>::min();
    const auto none = std::optional<juce::int64>();

    struct Case { const char* text; juce::int64 low, high; std::optional<juce::int64> expected; };
    const Case cases[] = {
        { "2", 0, 10, 2 },
        { "10", 0, 10, 10 },
        { "11", 0, 10, none },
        { "-1", 0, 10, none },
        { "2147483648", INT_MIN, INT_MAX, none },
        { "-2147483649", INT_MIN, INT_MAX, none },
        { "9223372036854775807", int64Min, int64Max, int64Max },
        { "-9223372036854775808", int64Min, int64Max, int64Min },
        { "2e3", 0, 10000, 2000 },
        { "7.0", 0, 10, 7 },
        { "2.5", 0, 10, none },
        { "1e300", INT_MIN, INT_MAX, none },
        { "-1e300", int64Min, int64Max, none },
        { "1e19", int64Min, int64Max, none },
        { "9.3e18", int64Min, int64Max, none },
        { "-9.3e18", int64Min, int64Max, none },
        { "9.2e18", int64Min, int64Max, (juce::int64) 9.2e18 },
        { "3e9", INT_MIN, INT_MAX, none },
        { "\"12\"", 0, 100, none },
        { "true", 0, 100, none },
        { "null", 0, 100, none },
        { "[1]", 0, 100, none },
        { "{\"a\": 1}", 0, 100, none },
        { "1e999999", 0, 100, none },   // read as missing
    };
    // integerIn returns a value only for a number that is whole and lies within [low, high]. For
    // example, 7.0 gives 7 and 2e3 gives 2000, while 2.5, strings, booleans, null, arrays, objects
    // and void give nothing. 9.3e18 is past the int64 maximum and is refused without conversion,
    // while 9.2e18 is within range and converts.
    for (const auto& c : cases)
    {
        const auto result = parseBytes (std::string ("{\"n\": ") + c.text + "}");
        ASSERT_TRUE (result.ok()) << c.text << ": " << result.reason;
        EXPECT_EQ (platform::JsonReader::integerIn (result.value["n"], c.low, c.high), c.expected) << c.text;
    }

    // intIn uses the int bounds: INT_MAX and INT_MIN themselves are accepted, while 2147483648 and
    // 1e300 are refused.
    const auto big = parseBytes ("[1e300, 2147483647, -2147483648, 2147483648]");
    ASSERT_TRUE (big.ok());
    EXPECT_EQ (platform::JsonReader::intIn (big.value[0]), std::optional<int>());
    EXPECT_EQ (platform::JsonReader::intIn (big.value[1]), std::optional<int> (INT_MAX));
    EXPECT_EQ (platform::JsonReader::intIn (big.value[2]), std::optional<int> (INT_MIN));
    EXPECT_EQ (platform::JsonReader::intIn (big.value[3]), std::optional<int>());
}

TEST (JsonReader, StringsKeepTheirTextAndEscapes)
{
    // Includes escapes for quote, backslash, slash and newline, a surrogate pair, lone surrogates,
    // an escaped NUL, a repeated key and an empty key.
    const auto result = parseBytes ("\xef\xbb\xbf{\"plain\": \"caf\xc3\xa9 \xf0\x9f\x8e\xb9\","
                                    " \"escaped\": \"a\\\"b\\\\c\\/d\\n\\u00e9\\ud83c\\udfb9\","
                                    " \"lone\": \"x\\ud800y\\udc00z\", \"nul\": \"a\\u0000b\","
                                    " \"dup\": 1, \"dup\": 2, \"\": 3, \"list\": [true, false, null]}");
    ASSERT_TRUE (result.ok()) << result.reason;
    const auto& v = result.value;
    EXPECT_EQ (v["plain"].toString(), juce::String::fromUTF8 ("caf\xc3\xa9 \xf0\x9f\x8e\xb9"));
    EXPECT_EQ (v["escaped"].toString(), juce::String::fromUTF8 ("a\"b\\c/d\n\xc3\xa9\xf0\x9f\x8e\xb9"));
    // Each lone surrogate escape becomes a replacement character rather than failing the parse,
    // and so does the escaped NUL on the next line.
    EXPECT_EQ (v["lone"].toString(), juce::String::fromUTF8 ("x\xef\xbf\xbdy\xef\xbf\xbdz"));
    EXPECT_EQ (v["nul"].toString(), juce::String::fromUTF8 ("a\xef\xbf\xbd" "b"));
    EXPECT_EQ ((int) v["dup"], 2);
    // Six members remain: plain, escaped, lone, nul, dup and list. The repeated dup counts once,
    // holding its last value 2.
    EXPECT_EQ (v.getDynamicObject()->getProperties().size(), 6);   // the empty key is skipped
    ASSERT_TRUE (v["list"].isArray());
    EXPECT_TRUE ((bool) v["list"][0]);
    EXPECT_FALSE ((bool) v["list"][1]);
    EXPECT_TRUE (v["list"][2].isVoid());

    // What the framework's writer writes reads back the same.
    const auto written = juce::JSON::toString (v, false);
    // Round trip through the overload that takes a juce::String, so the framework's writer and
    // this reader must agree on escapes and multi-byte text.
    const auto again = JsonReader::parse (written);
    ASSERT_TRUE (again.ok()) << again.reason;
    EXPECT_EQ (again.value["escaped"].toString(), v["escaped"].toString());
    EXPECT_EQ (again.value["plain"].toString(), v["plain"].toString());
}

TEST (JsonReader, FilesAreReadWholeWithinTheirSizeLimit)
{
    const auto folder = juce::File::createTempFile ("jsonreader");
    ASSERT_TRUE (folder.createDirectory());
    const auto good = folder.getChildFile ("good.json");
    const auto big = folder.getChildFile ("big.json");
    const auto deep = folder.getChildFile ("deep.json");
    ASSERT_TRUE (good.replaceWithText ("{\"uiScale\": 1.25}"));
    // The array text is 1 + 600 × 2 + 2 = 1203 bytes, so a limit of 1000 refuses it and the
    // default limit accepts it.
    ASSERT_TRUE (big.replaceWithText ("[" + juce::String::repeatedString ("1,", 600) + "1]"));
    ASSERT_TRUE (deep.replaceWithText (juce::String::repeatedString ("[", 100000)));

    const auto ok = JsonReader::readFile (good);
    ASSERT_TRUE (ok.ok()) << ok.reason;
    EXPECT_EQ ((double) ok.value["uiScale"], 1.25);

    // An absent file reads as missing and a folder as unreadable, which callers can tell apart
    // from damaged content.
    EXPECT_EQ (JsonReader::readFile (folder.getChildFile ("absent.json")).status, Status::missing);
    EXPECT_EQ (JsonReader::readFile (folder).status, Status::unreadable);
    EXPECT_EQ (JsonReader::readFile (big, 1000).status, Status::tooLarge);
    EXPECT_TRUE (JsonReader::readFile (big).ok());
    EXPECT_EQ (JsonReader::readFile (deep).status, Status::tooDeep);

    folder.deleteRecursively();
}
