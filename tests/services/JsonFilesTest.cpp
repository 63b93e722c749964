#include "services/JsonFiles.h"

#include <gtest/gtest.h>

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
