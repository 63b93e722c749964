#pragma once

#include <juce_graphics/juce_graphics.h>

namespace platform
{

/** Maps the Windows and macOS families the Hub names to fonts this system has:
    "Segoe UI" to Open Sans (Semilight as Light, Semibold as Semibold) and
    "SF Pro Text"/"SF Pro Display" to Inter. Families without a stand-in
    come back unchanged. Any thread. */
class FontStandIns
{
public:
    struct Face
    {
        juce::String family;
        juce::String style;
    };

    static Face resolve (const juce::String& family, const juce::String& style);
};

} // namespace platform
