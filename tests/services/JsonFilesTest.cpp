#include "services/JsonFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (JsonFiles, RepliesNestedBeyondTheLimitAreRefusedNotParsed)
{
    const auto deep = juce::String::repeatedString ("[", maxJsonNesting + 1)
                      + juce::String::repeatedString ("]", maxJsonNesting + 1);
    const auto atLimit = juce::String::repeatedString ("[", maxJsonNesting)
                         + juce::String::repeatedString ("]", maxJsonNesting);
    // Brackets inside strings, also after escaped quotes, do not count.
    const auto bracketsInText = "{\"a\": \"" + juce::String::repeatedString ("[", 2000) + "\\\"[[\"}";

    struct Case { const char* name; juce::String text; bool parses; };
    const Case cases[] = {
        { "plain object", "{\"k\": [1, 2, {\"x\": true}]}", true },
        { "nested just to the limit", atLimit, true },
        { "nested past the limit", deep, false },
        { "brackets inside a string", bracketsInText, true },
        { "not JSON", "<html>", false },
        { "empty", "", false },
    };

    for (const auto& c : cases)
    {
        juce::var value;
        EXPECT_EQ (parseJsonReply (c.text, value), c.parses) << c.name;
        if (! c.parses)
            EXPECT_TRUE (value.isVoid()) << c.name;
    }

    // A reply far deeper than any stack could take is refused at once.
    juce::var huge;
    EXPECT_FALSE (parseJsonReply (juce::String::repeatedString ("[", 400000), huge));
}

namespace
{
const char* kindOf (const juce::var& v)
{
    return v.isInt() ? "int" : v.isInt64() ? "int64" : v.isDouble() ? "double" : v.isString() ? "string" : "other";
}

bool sameDouble (double a, double b)
{
    if (std::isinf (a) || std::isinf (b) || a == b)
        return a == b;
    return std::abs (a - b) <= 1e-15 * std::abs (b);
}
} // namespace

TEST (JsonFiles, NumbersBeyondSixtyFourBitsReadAsDoublesNotWrappedAround)
{
    const auto inf = std::numeric_limits<double>::infinity();
    const auto int64Max = std::numeric_limits<juce::int64>::max();
    const auto nines400 = juce::String::repeatedString ("9", 400);

    struct Case { const char* name; juce::String element; juce::var expected; };
    const Case cases[] = {
        { "19 digits that fit", "9223372036854775807", juce::var (int64Max) },
        { "19 digits one past int64", "9223372036854775808", juce::var (9223372036854775808.0) },
        { "19 digits beyond int64", "9999999999999999999", juce::var (1e19) },
        { "20 digits", "99999999999999999999", juce::var (1e20) },
        { "400 digits", nines400, juce::var (inf) },
        { "negative, fits", "-9223372036854775807", juce::var (-int64Max) },
        { "negative smallest int64", "-9223372036854775808", juce::var (-9223372036854775808.0) },
        { "negative, 20 digits", "-99999999999999999999", juce::var (-1e20) },
        { "negative 400 digits after spaces", "- \n" + nines400, juce::var (-inf) },
        { "leading zeros", "000000000000000000000000042", juce::var (42) },
        { "zeros before too many digits", "0000" + nines400.substring (0, 20), juce::var (1e20) },
        { "long integer part with a fraction", "12345678901234567890.5", juce::var (12345678901234567890.5) },
        { "long integer part with an exponent", "12345678901234567890e-10", juce::var (1234567890.1234567890) },
        { "huge exponent", "1e99999999999", juce::var (inf) },
        { "huge negative exponent", "-2.5E-99999999999", juce::var (-0.0) },
        { "long exponent of small value", "1E+0000000000000000000000000002", juce::var (100.0) },
        { "long integer part and huge exponent", nines400 + "e-99999999999999", juce::var (0.0) },
        { "plain small numbers stay", "-12.5e1", juce::var (-125.0) },
        { "inside a string", "\"99999999999999999999 1e99999999999 -x\"", juce::var ("99999999999999999999 1e99999999999 -x") },
        { "inside single quotes with an escaped quote", "'\\'99999999999999999999\"'", juce::var ("'99999999999999999999\"") },
    };

    for (const auto& c : cases)
    {
        // Alone, and deep in nested arrays and objects, beside strings.
        for (const auto& text : { "[" + c.element + "]",
                                  "{\"a\":\"-\",\"b\":[1,[\"1e99999999999\",{\"c\":[" + c.element + "]}]]}" })
        {
            juce::var parsed;
            ASSERT_TRUE (parseJsonReply (text, parsed)) << c.name << ": " << text;
            const auto value = parsed.isArray() ? parsed[0] : parsed["b"][1][1]["c"][0];
            EXPECT_STREQ (kindOf (value), kindOf (c.expected)) << c.name << ": " << text;
            if (value.isDouble())
            {
                EXPECT_TRUE (sameDouble ((double) value, (double) c.expected)) << c.name << ": " << (double) value;
            }
            else
            {
                EXPECT_EQ (value.toString(), c.expected.toString()) << c.name;
            }
            if (! parsed.isArray())
            {
                EXPECT_EQ (parsed["b"][1][0].toString(), "1e99999999999") << c.name;
            }
        }
    }

    // The reader would take whatever follows a minus for a digit, up to
    // reading past the end of the text.
    for (auto* text : { "[-]", "[1,-", "[- x]", "{\"a\":-\"1\"}" })
    {
        juce::var parsed;
        EXPECT_FALSE (parseJsonReply (text, parsed)) << text;
        EXPECT_TRUE (parsed.isVoid()) << text;
    }

    // A double quote inside single quotes does not hide nesting from the limit.
    const auto deep = juce::String::repeatedString ("[", maxJsonNesting + 1)
                      + juce::String::repeatedString ("]", maxJsonNesting + 1);
    juce::var parsed;
    EXPECT_FALSE (parseJsonReply ("['\"'," + deep + ",\"x\"]", parsed));
    EXPECT_TRUE (parseJsonReply ("['\"',[[1]],\"x\"]", parsed));
}
