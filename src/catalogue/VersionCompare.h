#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Version texts are dotted numbers ("0.1.196", "2.0.10"); parts are compared
    as integers, a missing part counting as 0 ("0.1" equals "0.1.0"). Each
    part is read from its leading white space, sign and digits; anything else
    ends it, and a part without digits counts 0 ("2.0b" reads as 2.0).
    Values beyond 32 bits are clamped. Pure functions; any thread. */

/** -1 when a is lower than b, 0 when equal, 1 when higher. Nothing is dropped
    first: "v1.0" reads as 0.0. The version check uses this to compare the
    running version with the announced minimum. */
int compareDottedVersions (const juce::String& a, const juce::String& b);

/** The numeric parts after dropping every leading "v" and "V"; a trailing "."
    adds no part, an empty text gives none. */
std::vector<int> parseVersion (const juce::String& text);

/** True when a is newer than b, a leading "v"/"V" ignored on both ("1.10" is
    newer than "v1.2"). Used for catalogue, recorded and announced versions. */
bool isNewerVersion (const juce::String& a, const juce::String& b);
