#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** How paths inside the user's home are shown: "~" in place of the home.
    A path counts as inside only at a "/" boundary ("/home/ann" does not hold
    "/home/anna/x"), compared case-sensitively as Linux paths are. Pure
    functions of their arguments apart from reading the home; any thread. */
class HomePath
{
public:
    /** True when path is home itself or lies below it. */
    static bool isInside (const juce::String& path, const juce::String& home);
    static bool isInsideHome (const juce::String& path);

    /** "~" plus the rest of the path ("~/Music/x") when it is inside home,
        else the path unchanged. */
    static juce::String abbreviate (const juce::String& path, const juce::String& home);
    static juce::String abbreviateHome (const juce::String& path);

    /** The profile folder as the platform reports it. */
    static juce::String getHome();
};

} // namespace platform
