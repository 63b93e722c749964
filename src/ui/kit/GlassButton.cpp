/*
 * Draws the Hub's glass button inside its bounds inset by glowMargin, and gives it that panel's
 * hit area and its Space and Tab behaviour. getPanelBounds is the one source of the panel
 * rectangle: hit testing, the glow, the panel fill, the content and the focus ring all derive from
 * it. paintButton draws in a fixed order, first glow and panel, then the text or icon, and the
 * focus ring last so nothing covers it. The icon and tint setters repaint only when their value
 * actually changes.
 */
#include "ui/kit/GlassButton.h"

#include "ui/kit/FocusVisibility.h"
#include "ui/kit/GlassViewport.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubFont.h"
#include "ui/kit/HubIcons.h"

namespace glassbutton_detail
{
// Shared by the panel, the glow's path and the focus ring, which adds 3 to keep its corners
// concentric with the panel's.
constexpr float cornerSize = 8.0f;
constexpr float minimumGlowBrightness = 0.8f;
} // namespace glassbutton_detail

GlassButton::GlassButton (const juce::String& text)
    : juce::Button (text)
{
    setButtonText (text);
}

void GlassButton::setIcon (int iconNumber)
{
    if (icon == iconNumber)
        return;
    icon = iconNumber;
    repaint();
}

void GlassButton::setTintColour (juce::Colour colour)
{
    if (tint == colour)
        return;
    tint = colour;
    repaint();
}

void GlassButton::clearTint()
{
    if (! tint.has_value())
        return;
    tint.reset();
    repaint();
}

// Example: a tint at brightness 0.5 comes back at 0.8 with the same hue, saturation and alpha; one
// at 0.9 comes back unchanged.
juce::Colour GlassButton::glowColourFor (juce::Colour tintColour)
{
    float h = 0.0f, s = 0.0f, b = 0.0f;
    tintColour.getHSB (h, s, b);
    if (b >= glassbutton_detail::minimumGlowBrightness)
        return tintColour;
    return juce::Colour::fromHSV (h, s, glassbutton_detail::minimumGlowBrightness, tintColour.getFloatAlpha());
}

// Example: a 100×40 button gives a panel at (12, 12), 76×16; below 24 pixels on a side the panel
// shrinks to zero rather than turning negative.
juce::Rectangle<float> GlassButton::getPanelBounds() const
{
    const float m = (float) glowMargin;
    return { m, m, juce::jmax ((float) getWidth() - 2.0f * m, 0.0f),
                   juce::jmax ((float) getHeight() - 2.0f * m, 0.0f) };
}

// Pixels in the glow margin report no hit, so clicks there reach whatever lies beneath the button.
bool GlassButton::hitTest (int x, int y)
{
    return x >= glowMargin && x < getWidth() - glowMargin
        && y >= glowMargin && y < getHeight() - glowMargin;
}

bool GlassButton::keyPressed (const juce::KeyPress& key)
{
    // Space with any modifier held, or on a disabled button, falls through to the base class's
    // handling.
    if (key.getKeyCode() == juce::KeyPress::spaceKey && ! key.getModifiers().isAnyModifierKeyDown() && isEnabled())
    {
        triggerClick();
        return true;
    }
    return juce::Button::keyPressed (key);
}

void GlassButton::focusGained (FocusChangeType cause)
{
    juce::Button::focusGained (cause);
    // Only Tab scrolls, so focus gained by a click never moves the page.
    if (cause == focusChangedByTabKey)
        scrollIntoViewWithMargin (*this);
}

void GlassButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto panel = getPanelBounds();
    const bool enabled = isEnabled();

    // The keyboard focus looks like the pointer over it, with a ring in the
    // glow margin around the panel.
    const bool focused = enabled && FocusVisibility::isFocusShown (*this);
    highlighted = highlighted || focused;

    // A tint shows only while enabled: a disabled tinted button draws as plain disabled glass.
    if (tint.has_value() && enabled)
    {
        const auto c = glowColourFor (*tint);
        paintGlow (g, c, highlighted, down);
        fillGlassPanel (g, panel, glassbutton_detail::cornerSize,
                        down ? 0.46f : (highlighted ? 0.36f : 0.24f),
                        down ? 0.95f : (highlighted ? 0.8f : 0.55f), c);
    }
    else
    {
        // The states take precedence in this order: disabled, then down, then highlighted (which
        // includes focused).
        float fill = 0.14f, outline = 0.26f;
        if (! enabled)         { fill = 0.04f; outline = 0.10f; }
        else if (down)         { fill = 0.32f; outline = 0.52f; }
        else if (highlighted)  { fill = 0.24f; outline = 0.44f; }
        fillGlassPanel (g, panel, glassbutton_detail::cornerSize, fill, outline, juce::Colours::white);
    }

    paintContent (g, enabled);

    if (focused)
        drawFocusRing (g, panel.expanded (3.0f), glassbutton_detail::cornerSize + 3.0f);
}

void GlassButton::paintGlow (juce::Graphics& g, juce::Colour colour, bool highlighted, bool down) const
{
    const auto panel = getPanelBounds();
    juce::Path panelPath;
    panelPath.addRoundedRectangle (panel, glassbutton_detail::cornerSize);

    // The glow belongs to the margin only: the panel itself stays glass.
    juce::Path outside;
    outside.addRectangle (getLocalBounds().toFloat());
    outside.addPath (panelPath);
    // Even-odd filling makes this the window's rectangle minus the panel, so the shadows clipped
    // to it never fall inside the glass.
    outside.setUsingNonZeroWinding (false);

    // Both shadows scale with this, the wider one at two thirds of it: when down, alphas 1.0 and
    // 0.66.
    const float strength = down ? 1.0f : (highlighted ? 0.86f : 0.68f);

    // Restores the clip on return, so the panel painted after the glow is not cut away.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (outside);
    juce::DropShadow (colour.withAlpha (strength), 5, {}).drawForPath (g, panelPath);
    juce::DropShadow (colour.withAlpha (0.66f * strength), 12, {}).drawForPath (g, panelPath);
}

void GlassButton::paintContent (juce::Graphics& g, bool enabled) const
{
    const auto panel = getPanelBounds();
    g.setColour (enabled ? juce::Colours::white : juce::Colours::white.withAlpha ((juce::uint8) 0x6b));

    if (icon.has_value())
    {
        // Example: a 76×16 panel gives a centred icon 7.68 pixels square.
        const float side = 0.48f * juce::jmin (panel.getWidth(), panel.getHeight());
        drawIcon (g, *icon, { panel.getX() + (panel.getWidth() - side) / 2.0f,
                              panel.getY() + (panel.getHeight() - side) / 2.0f, side, side }, 1.7f);
        return;
    }

    // Centred on the panel and cut at its edges: a label too long for its
    // button shows its middle, not an ellipsis.
    const auto font = makeHubFont ("Semibold", 13.0f);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, getButtonText(), 0.0f, 0.0f);
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), panel.getX(), panel.getY(),
                          panel.getWidth(), panel.getHeight(), juce::Justification::centred);

    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (panel.getSmallestIntegerContainer());
    glyphs.draw (g);
}
