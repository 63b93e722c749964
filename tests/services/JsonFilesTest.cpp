#include "services/JsonFiles.h"

#include "platform/Utf8Text.h"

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

TEST (JsonFiles, RepliesThatSlippedPastTheOldGuardsAreRefused)
{
    // Stray continuation bytes that the framework's reader decoded as a
    // quote or as digits, and a lone lead byte at the end of the reply.
    const std::string replies[] = {
        "[\"\xa2," + std::string (100000, '['),
        "{\"downloadSize\": 9" + std::string (20, '\xb9') + "}",
        "\xc9",
    };
    for (const auto& bytes : replies)
    {
        // As text they are whatever the lossy decoding makes of them: never JSON.
        juce::var parsed { 1 };
        EXPECT_FALSE (parseJsonReply (platform::Utf8Text::decodeLossy (bytes.data(), bytes.size()), parsed));
        EXPECT_TRUE (parsed.isVoid());
    }

    // Numbers beyond 64 bits count as missing, never as a wrapped or clamped value.
    juce::var parsed;
    ASSERT_TRUE (parseJsonReply ("{\"downloadSize\": 99999999999999999999, \"priceCents\": 1900}", parsed));
    EXPECT_TRUE (parsed["downloadSize"].isVoid());
    EXPECT_EQ ((int) parsed["priceCents"], 1900);
}
