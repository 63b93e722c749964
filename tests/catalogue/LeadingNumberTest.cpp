#include "catalogue/LeadingNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (LeadingNumber, ReadsAsTheFrameworkDoesWithoutOverflowingOnLongExponents)
{
    const auto inf = std::numeric_limits<double>::infinity();
    struct Case { const char* text; double expected; };
    const Case cases[] = {
        { "0.5", 0.5 },
        { "  1", 1.0 },
        { "-2.25e1 px", -22.5 },
        { "+3", 3.0 },
        { ".75", 0.75 },
        { "5.", 5.0 },
        { "5.5 AppData", 5.5 },
        { "1e", 1.0 },            // no exponent digits: the number ends before the e
        { "", 0.0 },
        { "x1", 0.0 },
        { "-", 0.0 },
        { "1e9999999999", inf },  // the framework's own reader overflows an int here
        { "-1e9999999999", -inf },
        { "1e-9999999999", 0.0 },
        { "5e9999999999 AppData", inf },
    };
    for (const auto& c : cases)
        EXPECT_EQ (readLeadingDouble (c.text), c.expected) << c.text;

    // Where the framework's reader is safe, both read alike.
    for (const auto* text : { "0.5", "12.125", "-7", "1e3", "2.5E-2", " 9.75kHz" })
        EXPECT_EQ (readLeadingDouble (text), juce::String (text).getDoubleValue()) << text;
}
