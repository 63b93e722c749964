#pragma once

#include <juce_core/juce_core.h>

/** The four colours of a product page's background: the palette's base
    colour and three glows (ARGB). A glow is visible when its alpha is not 0. */
struct PageGlowColours
{
    static constexpr juce::uint32 baseColour = 0xff0b0b10;

    juce::uint32 base = baseColour;
    juce::uint32 a = 0;
    juce::uint32 b = 0;
    juce::uint32 c = 0;

    bool hasVisibleGlow() const noexcept
    {
        return (a >> 24) != 0 || (b >> 24) != 0 || (c >> 24) != 0;
    }

    bool operator== (const PageGlowColours& other) const noexcept
    {
        return base == other.base && a == other.a && b == other.b && c == other.c;
    }

    bool operator!= (const PageGlowColours& other) const noexcept { return ! operator== (other); }
};
