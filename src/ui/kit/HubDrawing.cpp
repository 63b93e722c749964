/*
 * Paints the Hub's shared window background and builds the glass panel, the text-editor styling
 * and the focus ring on top of it. paintHubBackground maps the top-level window's bounds into the
 * component's coordinates, fills a vertical gradient and then lays the glow table over it.
 * paintQuestionPanel clips to a rounded shape, paints that background, darkens it and finishes
 * with fillGlassPanel, which turns its 0..1 alphas into bytes through glassAlphaByte. Every
 * function takes its state as arguments; the only shared data is the constant glow table.
 */
#include "ui/kit/HubDrawing.h"

namespace hubdrawing_detail
{
// One radial light: argb is the colour at its centre, which fades to transparent at its radius. fx
// and fy are fractions of the window and may fall outside 0..1, as 1.02 does, which puts the
// centre just beyond the window's right edge.
struct Glow
{
    juce::uint32 argb;
    float fx, fy, radius;
};

// Soft light sources over the base gradient, in painting order. Horizontal
// offsets and radii follow the window's width, vertical positions its height.
constexpr Glow glows[] = {
    { 0x8ce08a5a, 0.02f, 0.00f, 0.42f },
    { 0x99c044cc, 0.24f, 0.46f, 0.52f },
    { 0x8c5566cc, 0.80f, 0.04f, 0.46f },
    { 0x6b6a5ae0, 1.02f, 0.34f, 0.40f },
    { 0x73a83bb5, 0.66f, 0.94f, 0.46f },
    { 0x8c3d1458, 0.08f, 0.92f, 0.38f },
};
} // namespace hubdrawing_detail

void paintHubBackground (juce::Graphics& g, const juce::Component& component)
{
    using namespace juce;

    const auto* top = component.getTopLevelComponent();
    // Maps the window's rectangle into this component's coordinates, so the origin is usually
    // negative. A component at (200, 80) inside the window gets window = (-200, -80, W, H), so
    // each component paints only its slice of the same picture.
    const auto window = component.getLocalArea (top, top->getLocalBounds().toFloat());
    const auto bounds = component.getLocalBounds().toFloat();

    if (bounds.isEmpty())
        return;

    const float x = window.getX(), y = window.getY();
    const float w = window.getWidth(), h = window.getHeight();

    // The gradient runs from the window's top to its bottom, not the component's, so neighbouring
    // components meet without a seam.
    g.setGradientFill (ColourGradient (Colour (0xff4a2270), x + w / 2.0f, y,
                                       Colour (0xff2a1142), x + w / 2.0f, y + h, false));
    g.fillRect (bounds);

    // With no window size every glow would get radius 0 and both gradient points on one spot, so
    // only the base fill is drawn.
    if (w <= 0.0f || h <= 0.0f)
        return;

    for (const auto& glow : hubdrawing_detail::glows)
    {
        const Colour colour (glow.argb);
        const float cx = x + glow.fx * w;
        const float cy = y + glow.fy * h;
        // The radius scales with the width alone, so a glow stays circular however tall the window
        // is: at w = 1000 the second glow has r = 520.
        const float r = glow.radius * w;
        // A radial gradient from the colour to the same colour at alpha 0, reaching zero at
        // distance r from the centre.
        g.setGradientFill (ColourGradient (colour, cx, cy, colour.withAlpha ((uint8) 0), cx + r, cy, true));
        // Beyond its radius a glow is fully transparent: filling only the
        // square around its circle paints the same pixels at a fraction of
        // the cost, which scrolling pages pay on every frame.
        const auto reach = Rectangle<float> (cx - r, cy - r, 2.0f * r, 2.0f * r)
                               .getSmallestIntegerContainer().expanded (1).toFloat();
        // The square is clipped to the component, so a glow whose square misses this component
        // fills nothing at all.
        const auto area = bounds.getIntersection (reach);
        if (! area.isEmpty())
            g.fillRect (area);
    }
}

juce::uint8 glassAlphaByte (float alpha) noexcept
{
    if (alpha <= 0.0f)
        return 0;
    if (alpha >= 1.0f)
        return 255;
    // For example 0.14 gives roundToInt (35.7) = 36. The clamps above matter: 1.5 would give 383,
    // which the byte cast would wrap to 127.
    return (juce::uint8) juce::roundToInt (alpha * 255.0f);
}

void fillGlassPanel (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize,
                     float fillAlpha, float outlineAlpha, juce::Colour colour)
{
    g.setColour (colour.withAlpha (glassAlphaByte (fillAlpha)));
    g.fillRoundedRectangle (area, cornerSize);

    // Moving the rim in by half a pixel puts the 1-px stroke on pixel centres inside the area;
    // jmax keeps the size at zero for areas under 1 px.
    const juce::Rectangle<float> rim (area.getX() + 0.5f, area.getY() + 0.5f,
                                      juce::jmax (area.getWidth() - 1.0f, 0.0f),
                                      juce::jmax (area.getHeight() - 1.0f, 0.0f));
    g.setColour (colour.withAlpha (glassAlphaByte (outlineAlpha)));
    g.drawRoundedRectangle (rim, cornerSize, 1.0f);
}

void styleTextEditor (juce::TextEditor& editor, bool glassColours, bool multiLine)
{
    // The left indent is 12 px; the top indent is 8 px for multi-line editors and 4 px for
    // single-line ones.
    editor.setIndents (12, multiLine ? 8 : 4);

    if (! multiLine && editor.getJustificationType() != juce::Justification::centredLeft)
        editor.setJustification (juce::Justification::centredLeft);

    // Without glass colours the editor keeps whatever colours it already resolves, such as the
    // look-and-feel's surface background.
    if (glassColours)
    {
        editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
        editor.setColour (juce::TextEditor::textColourId, juce::Colours::white.withAlpha ((juce::uint8) 0xeb));
    }
}

void drawFocusRing (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize)
{
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xcc));
    g.drawRoundedRectangle (area, cornerSize, 1.6f);
}

void paintQuestionPanel (juce::Graphics& g, const juce::Component& component, float cornerSize)
{
    const auto bounds = component.getLocalBounds().toFloat();
    {
        // The saved state limits the rounded clip to this block, so the caller's clip is back in
        // force when the glass panel is drawn.
        juce::Graphics::ScopedSaveState state (g);
        juce::Path shape;
        shape.addRoundedRectangle (bounds, cornerSize);
        g.reduceClipRegion (shape);
        // The background fills the whole bounds; the rounded clip cuts the corners away.
        paintHubBackground (g, component);
        // A shade darker than a sheet's panel, so a box over a sheet stands out.
        g.fillAll (juce::Colour (0xa6000000));
    }
    fillGlassPanel (g, bounds, cornerSize, 0.14f, 0.28f, juce::Colours::white);
}
