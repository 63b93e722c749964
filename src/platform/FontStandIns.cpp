#include "platform/FontStandIns.h"

namespace platform
{

FontStandIns::Face FontStandIns::resolve (const juce::String& family, const juce::String& style)
{
    const bool bold = style.containsIgnoreCase ("bold");
    const bool italic = style.containsIgnoreCase ("italic");

    if (family == "Segoe UI")
    {
        // Open Sans ships Light, Regular, Semibold and Bold (plus italics).
        juce::String face = "Regular";
        // The light words are tested first, so "Semilight" gives Light, and a style naming both
        // light and bold also lands on Light.
        if (style.containsIgnoreCase ("semilight") || style.containsIgnoreCase ("light")
            || style.containsIgnoreCase ("thin"))
            face = "Light";
        else if (style.containsIgnoreCase ("semibold"))
            face = "Semibold";
        else if (bold)
            face = "Bold";

        // Italic is added after the weight: a plain italic becomes "Italic", and "Bold Italic"
        // becomes "Bold Italic".
        if (italic)
            face = face == "Regular" ? juce::String ("Italic") : face + " Italic";
        return { "Open Sans", face };
    }

    if (family == "SF Pro Text" || family == "SF Pro Display")
    {
        // Inter names its weights with a space: "Semi Bold", "Extra Light".
        juce::String face = "Regular";
        // Semibold must be tested before bold because "semibold" contains "bold"; unlike the Segoe
        // branch, bold wins over light here, so "Light Bold" gives Bold.
        if (style.containsIgnoreCase ("semibold"))
            face = "Semi Bold";
        else if (style.containsIgnoreCase ("medium"))
            face = "Medium";
        else if (bold)
            face = "Bold";
        else if (style.containsIgnoreCase ("light") || style.containsIgnoreCase ("thin"))
            face = "Light";

        if (italic)
            face = face == "Regular" ? juce::String ("Italic") : face + " Italic";
        return { "Inter", face };
    }

    return { family, style };
}

} // namespace platform
