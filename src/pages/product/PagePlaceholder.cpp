/*
 * Paints the product page's placeholder from its glow colours. paintPagePlaceholder fills the base
 * colour over the area and the header above it. When a glow is visible, it clips to the header
 * plus a band whose height pageGlowBandHeight gives, paints the three glows there with
 * paintPageGlow, and fades the band into the base colour.
 */
#include "pages/product/PagePlaceholder.h"

float pageGlowBandHeight (float width, float height)
{
    // The clamp keeps the extra height between 112 and 208: a 1000-pixel width gives 0.08 × 1000 =
    // 80, so 210 + 160 = 370, which is then limited to 0..height.
    const auto band = 210.0f + 2.0f * juce::jlimit (56.0f, 104.0f, 0.08f * width);
    return juce::jmax (0.0f, juce::jmin (band, height));
}

void paintPageGlow (juce::Graphics& g, juce::Rectangle<float> band, float fx, float fy,
                    float radiusX, float radiusY, juce::Colour colour)
{
    if (colour.getAlpha() == 0 || radiusX <= 0.0f)
        return;

    const auto cx = band.getX() + fx * band.getWidth();
    const auto cy = band.getY() + fy * band.getHeight();
    const auto w = band.getWidth();

    juce::Graphics::ScopedSaveState state (g);
    // Squashing y by radiusY/radiusX around the centre turns the circular gradient of radius
    // radiusX into the requested ellipse.
    g.addTransform (juce::AffineTransform::scale (1.0f, radiusY / radiusX, cx, cy));
    g.setGradientFill (juce::ColourGradient (colour, cx, cy, colour.withAlpha ((juce::uint8) 0),
                                             cx + radiusX, cy, true));
    // The oversized rectangle still covers the whole band after the vertical squash.
    g.fillRect (juce::Rectangle<float> (band.getX() - w, band.getY() - w, 3.0f * w, band.getHeight() + 2.0f * w));
}

void paintPagePlaceholder (const PageGlowColours& colours, juce::Graphics& g,
                           juce::Rectangle<float> area, float headerHeight)
{
    const juce::Colour base (colours.base);
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    g.setColour (base);
    g.fillRect (juce::Rectangle<float> (x, y - headerHeight, w, h + headerHeight));

    if (! colours.hasVisibleGlow())
        return;

    const auto b = pageGlowBandHeight (w, h);

    juce::Graphics::ScopedSaveState state (g);
    // Glows stop at the band's bottom edge, and the clip is rounded to whole pixels.
    g.reduceClipRegion (juce::roundToInt (x), juce::roundToInt (y - headerHeight),
                        juce::roundToInt (w), juce::roundToInt (headerHeight + b));

    const juce::Rectangle<float> band (x, y, w, b);
    paintPageGlow (g, band, 0.18f, 0.15f, 616.0f, 358.4f, juce::Colour (colours.a));
    paintPageGlow (g, band, 0.85f, 0.25f, 672.0f, 403.2f, juce::Colour (colours.b));
    paintPageGlow (g, band, 0.55f, 0.95f, 504.0f, 336.0f, juce::Colour (colours.c));

    // The band is transparent down to 40% of its height and solid base from 98%, so the glows melt
    // into the base below.
    g.setGradientFill (juce::ColourGradient (base.withAlpha ((juce::uint8) 0), x + w / 2.0f, y + 0.4f * b,
                                             base, x + w / 2.0f, y + 0.98f * b, false));
    g.fillRect (band);
}
