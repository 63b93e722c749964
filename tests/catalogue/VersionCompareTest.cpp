/*
 * Table tests for the version helpers: compareDottedVersions returns -1, 0 or 1 for two dotted
 * strings, parseVersion splits one string into its numbers, and isNewerVersion says whether the
 * first string is strictly later than the second.
 */
#include "catalogue/VersionCompare.h"

#include <gtest/gtest.h>

TEST (VersionCompare, DottedVersionsWithoutDroppingAPrefix)
{
    struct Case { const char* a; const char* b; int expected; };
    const Case cases[] = {
        { "0.1.196", "0.1.196", 0 },
        { "0.1.196", "0.1.197", -1 },
        { "0.1.196", "0.2", -1 },
        { "0.1.196", "0.1.95", 1 },      // numbers, not text
        { "0.1.196", "0.1.196.1", -1 },
        { "0.1.196", "0.1.196.0", 0 },
        { "0.1", "0.1.0", 0 },
        { "0.1.196", "v0.2.0", -1 },     // "v0" reads as 0
        { "0.1.196", "v1.0", 1 },
        { "0.1.197b", "0.1.197", 0 },    // trailing letters ignored
        { "1..2", "1.0.2", 0 },
        { "", "0", 0 },
        { "", "0.0.1", -1 },
        { " 2.1", "2.1", 0 },
        { "-1", "0", -1 },
        { "+3", "3", 0 },
        { "99999999999", "2147483647", 0 },   // clamped to 32 bits
        { "2.0", "1.99999", 1 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (compareDottedVersions (c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must negate the result, so each row checks both orders; for equal
        // rows -0 is still 0.
        EXPECT_EQ (compareDottedVersions (c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST (VersionCompare, ParseVersionDropsLeadingVs)
{
    struct Case { const char* text; std::vector<int> expected; };
    // As the rows show, an empty or unreadable part inside the string reads as 0, one trailing
    // empty part is dropped, and a run of leading v or V is skipped.
    const Case cases[] = {
        { "1..2", { 1, 0, 2 } },
        { "1.2.", { 1, 2 } },
        { "", {} },
        { "v", {} },
        { "vV1.2", { 1, 2 } },
        { "2.0b", { 2, 0 } },
        { "V2", { 2 } },
        { ".", { 0 } },
        { "1.x.3", { 1, 0, 3 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseVersion (c.text), c.expected) << c.text;
}

TEST (VersionCompare, IsNewerVersion)
{
    struct Case { const char* a; const char* b; bool expected; };
    // Strictly newer only: rows that compare equal, such as "1.0" and "1" or "2.0b" and "2.0",
    // give false in both orders.
    const Case cases[] = {
        { "1.10", "v1.2", true },
        { "v1.2", "1.10", false },
        { "1.0", "1", false },
        { "1", "1.0.0", false },
        { "V2", "1.9.9", true },
        { "", "0", false },
        { "0.1", "", true },
        { "2.0b", "2.0", false },
        { "2.0", "2.0b", false },
        { "0.1.197", "0.1.196", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isNewerVersion (c.a, c.b), c.expected) << c.a << " vs " << c.b;
}
