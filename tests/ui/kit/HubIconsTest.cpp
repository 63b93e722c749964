/*
 * Checks the icon kit's geometry and rendering. makeIconPath gives each icon on a 24-unit grid,
 * iconScale sizes iconBox around the centre of the caller's area, and makePlacedIconPath fits the
 * grid path into that box. The draw functions render it with the Graphics' current colour, either
 * plain, with a shadow, or crossed out. Each test renders into an image through
 * hubtest::renderWith and counts or compares pixels, so the checks cover both path bounds and
 * drawn output.
 */
#include "support/RenderProbe.h"
#include "ui/kit/HubIcons.h"

#include <gtest/gtest.h>

namespace
{
// A path scaled to fit while keeping its aspect ratio fills at least one side of its box. This
// returns true when the width or the height matches the box to within 0.01.
bool touchesLimitingSide (juce::Rectangle<float> placed, juce::Rectangle<float> box)
{
    constexpr float eps = 0.01f;
    const bool fillsWidth = std::abs (placed.getWidth() - box.getWidth()) < eps;
    const bool fillsHeight = std::abs (placed.getHeight() - box.getHeight()) < eps;
    return fillsWidth || fillsHeight;
}

// Line::getDistanceFromPoint also writes the nearest point on the line, which is not used here;
// only the shortest distance is returned.
float distanceToLine (juce::Point<float> p, juce::Line<float> line)
{
    juce::Point<float> nearest;
    return line.getDistanceFromPoint (p, nearest);
}

// Counts pixels in the area with any coverage at all (alpha above 0), so faint anti-aliased edges
// count as drawn.
int opaque (const juce::Image& image, juce::Rectangle<int> area)
{
    return hubtest::countPixels (image, area, [] (juce::Colour c) { return c.getAlpha() > 0; });
}
} // namespace

TEST (HubIcons, EveryIconIsFittedAndCentredInItsBox)
{
    // For example, an icon of scale 1.2 gets a 36-unit box centred on (25, 35), spanning x 7 to
    // 43, which is wider than the 30-unit area.
    const juce::Rectangle<float> area (10.0f, 20.0f, 30.0f, 30.0f);
    for (int icon = 0; icon < HubIcons::count; ++icon)
    {
        const auto box = iconBox (icon, area);
        EXPECT_NEAR (box.getWidth(), iconScale (icon) * 30.0f, 1.0e-4f) << icon;
        EXPECT_EQ (box.getCentre(), area.getCentre()) << icon;

        const auto placed = makePlacedIconPath (icon, area).getBounds();
        ASSERT_FALSE (placed.isEmpty()) << icon;
        // The 0.01 margin absorbs float rounding in the fit transform.
        EXPECT_TRUE (box.expanded (0.01f).contains (placed)) << icon << " " << placed.toString();
        EXPECT_TRUE (touchesLimitingSide (placed, box)) << icon << " " << placed.toString();
        EXPECT_NEAR (placed.getCentreX(), box.getCentreX(), 0.01f) << icon;
        EXPECT_NEAR (placed.getCentreY(), box.getCentreY(), 0.01f) << icon;
    }
}

TEST (HubIcons, GridPathsStayOnTheDesignGrid)
{
    for (int icon = 0; icon < HubIcons::count; ++icon)
    {
        const auto bounds = makeIconPath (icon).getBounds();
        // The raw grid paths, before any placement, must lie inside the 0-to-24 design square.
        EXPECT_TRUE (juce::Rectangle<float> (0.0f, 0.0f, 24.0f, 24.0f).contains (bounds)) << icon;
    }
}

TEST (HubIcons, ScalesAndUnknownNumbers)
{
    // Icons 10 and 11 are not listed. The entries 12 and -1 check that numbers without a known
    // icon fall back to scale 1.0.
    const std::pair<int, float> scales[] = { { 0, 1.2f }, { 1, 1.0f }, { 2, 1.0f }, { 3, 1.0f }, { 4, 1.08f },
                                             { 5, 0.92f }, { 6, 1.0f }, { 7, 0.94f }, { 8, 0.78f }, { 9, 0.72f },
                                             { 12, 1.0f }, { -1, 1.0f } };
    for (auto [icon, scale] : scales)
        EXPECT_FLOAT_EQ (iconScale (icon), scale) << icon;

    EXPECT_TRUE (makeIconPath (12).isEmpty());
    // All three draw functions get icon 12, which has an empty path, so a blank image shows that
    // none of them draws a fallback shape.
    auto image = hubtest::renderWith (20, 20, [] (juce::Graphics& g)
    {
        g.setColour (juce::Colours::white);
        drawIcon (g, 12, { 0.0f, 0.0f, 20.0f, 20.0f }, 2.0f);
        drawCrossedOutIcon (g, 12, { 0.0f, 0.0f, 20.0f, 20.0f }, 2.0f);
        drawIconWithShadow (g, 12, { 0.0f, 0.0f, 20.0f, 20.0f }, 2.0f);
    });
    EXPECT_EQ (opaque (image, image.getBounds()), 0);
}

TEST (HubIcons, ChevronSpansItsBoxHeight)
{
    const juce::Rectangle<float> area (0.0f, 0.0f, 20.0f, 20.0f);
    // In a 20-unit area, the expected width of 14.4 means scale 0.72. Centred on 10, the box
    // starts at 10 − 7.2 = 2.8.
    const auto box = iconBox (HubIcons::back, area);
    EXPECT_NEAR (box.getX(), 2.8f, 1.0e-4f);
    EXPECT_NEAR (box.getWidth(), 14.4f, 1.0e-4f);

    const auto placed = makePlacedIconPath (HubIcons::back, area).getBounds();
    EXPECT_NEAR (placed.getHeight(), 14.4f, 1.0e-3f);
    EXPECT_NEAR (placed.getY(), 2.8f, 1.0e-3f);
    // The chevron is limited by its height, so it fills the box's 14.4 height. Its width is the
    // grid width of 6.4 scaled by 14.4 / 14, which implies a grid chevron 14 units tall.
    EXPECT_NEAR (placed.getWidth(), 6.4f * 14.4f / 14.0f, 1.0e-3f);
}

TEST (HubIcons, ShoppingBagReachesBeyondItsArea)
{
    const auto box = iconBox (HubIcons::store, { 0.0f, 0.0f, 20.0f, 20.0f });
    // The expected size of 24 in a 20-unit area means scale 1.2. Centred on 10, the box starts at
    // 10 − 12 = −2, which is outside the area.
    EXPECT_NEAR (box.getX(), -2.0f, 1.0e-4f);
    EXPECT_NEAR (box.getY(), -2.0f, 1.0e-4f);
    EXPECT_NEAR (box.getWidth(), 24.0f, 1.0e-4f);
}

TEST (HubIcons, DrawIconStrokesOnlyAroundItsBox)
{
    hubtest::ScopedHubLookAndFeel lnf;
    for (int icon = 0; icon < HubIcons::count; ++icon)
    {
        const juce::Rectangle<float> area (20.0f, 20.0f, 24.0f, 24.0f);
        auto image = hubtest::renderWith (64, 64, [&] (juce::Graphics& g)
        {
            g.setColour (juce::Colours::white);
            drawIcon (g, icon, area, 1.7f);
        });
        // The allowed region is the box grown by half the 1.7 stroke (0.85) plus one pixel for
        // anti-aliasing, then rounded out to whole pixels.
        const auto allowed = iconBox (icon, area).expanded (0.85f + 1.0f).getSmallestIntegerContainer();
        EXPECT_GT (opaque (image, allowed), 10) << icon;
        // Every drawn pixel must fall inside the allowed region. The check at the line above,
        // requiring more than 10 pixels, keeps this from passing on an empty render.
        EXPECT_EQ (opaque (image, image.getBounds()), opaque (image, allowed)) << icon;
    }
}

TEST (HubIcons, ShadowSitsBehindTheIconAndKeepsTheCallersColour)
{
    const juce::Rectangle<float> area (16.0f, 16.0f, 32.0f, 32.0f);
    auto plain = hubtest::renderWith (64, 64, [&] (juce::Graphics& g)
    {
        g.setColour (juce::Colours::white);
        drawIcon (g, HubIcons::windowMark, area, 1.6f);
    });
    auto shadowed = hubtest::renderWith (64, 64, [&] (juce::Graphics& g)
    {
        g.setColour (juce::Colours::white);
        drawIconWithShadow (g, HubIcons::windowMark, area, 1.6f);
        // This fill comes after drawIconWithShadow, so the white pixel at (1, 1) shows that the
        // call restored the caller's colour.
        g.fillRect (0, 0, 4, 4); // still the caller's colour after the call
    });

    EXPECT_EQ (shadowed.getPixelAt (1, 1), juce::Colours::white);

    int shadowOnly = 0, iconKept = 0, iconPixels = 0;
    // The scan starts at 8, so the white 4×4 corner fill is never counted as shadow.
    for (int y = 8; y < 64; ++y)
        for (int x = 8; x < 64; ++x)
        {
            const auto p = plain.getPixelAt (x, y);
            const auto s = shadowed.getPixelAt (x, y);
            // A pixel that is empty without the shadow but covered with it must belong to the
            // shadow, and that pixel must be dark.
            if (p.getAlpha() == 0 && s.getAlpha() > 0)
            {
                ++shadowOnly;
                EXPECT_LT ((int) (s.getBrightness() * 255.0f), 40) << x << "," << y; // dark
            }
            // Every fully covered icon pixel must still be pure white, which shows the shadow is
            // drawn beneath the icon and not over it.
            if (p.getAlpha() == 255)
            {
                ++iconPixels;
                if (s == juce::Colours::white)
                    ++iconKept;
            }
        }
    EXPECT_GT (shadowOnly, 20);
    EXPECT_GT (iconPixels, 0);
    EXPECT_EQ (iconKept, iconPixels);
}

TEST (HubIcons, CrossedOutIconIsFilledWithAClearBandAlongTheSlash)
{
    const juce::Rectangle<float> area (8.0f, 8.0f, 48.0f, 48.0f);
    const float t = 3.0f;
    auto image = hubtest::renderWith (64, 64, [&] (juce::Graphics& g)
    {
        g.setColour (juce::Colours::white);
        drawCrossedOutIcon (g, HubIcons::windowMark, area, t);
    });

    // The slash runs from 4% to 96% of the area on both axes, from (9.92, 9.92) to (54.08, 54.08).
    const juce::Line<float> slash (area.getX() + 0.04f * 48.0f, area.getY() + 0.04f * 48.0f,
                                   area.getX() + 0.96f * 48.0f, area.getY() + 0.96f * 48.0f);
    const auto placed = makePlacedIconPath (HubIcons::windowMark, area);

    int bandPixels = 0, solidPixels = 0, slashPixels = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            const juce::Point<float> centre ((float) x + 0.5f, (float) y + 0.5f);
            const float d = distanceToLine (centre, slash);
            const auto alpha = image.getPixelAt (x, y).getAlpha();

            // The clear band: beyond the slash's own half width, within 1.3 t.
            if (d > 0.5f * t + 0.8f && d < 1.3f * t - 0.8f)
            {
                ++bandPixels;
                EXPECT_LT (alpha, 40) << x << "," << y;
            }
            // Away from the slash, inside a pane: filled solid, not outlined.
            if (d > 1.3f * t + 1.5f && placed.contains (centre)
                && placed.getBounds().reduced (1.0f).contains (centre))
            {
                const bool deepInside = placed.contains (centre + juce::Point<float> (1.0f, 0))
                                     && placed.contains (centre - juce::Point<float> (1.0f, 0))
                                     && placed.contains (centre + juce::Point<float> (0, 1.0f))
                                     && placed.contains (centre - juce::Point<float> (0, 1.0f));
                if (deepInside)
                {
                    ++solidPixels;
                    EXPECT_EQ (alpha, 255) << x << "," << y;
                }
            }
            // The slash itself, along its length.
            if (d < 0.2f && x > 12 && x < 52)
            {
                ++slashPixels;
                EXPECT_GT (alpha, 200) << x << "," << y;
            }
        }
    // Each minimum count ensures its region was actually sampled, so the expectations inside the
    // loop cannot pass vacuously.
    EXPECT_GT (bandPixels, 40);
    EXPECT_GT (solidPixels, 200);
    EXPECT_GT (slashPixels, 10);
}

TEST (HubIcons, CrossedOutAppleLeavesItsBiteOpen)
{
    const juce::Rectangle<float> area (0.0f, 0.0f, 48.0f, 48.0f);
    auto image = hubtest::renderWith (48, 48, [&] (juce::Graphics& g)
    {
        g.setColour (juce::Colours::white);
        drawCrossedOutIcon (g, HubIcons::apple, area, 1.0f);
    });

    // The bite circle, placed like the apple: its inside is clear although it
    // overlaps the apple's body.
    juce::Path bite;
    // The bite is given in grid units, then placed with the same scale-to-fit transform into
    // iconBox. It should land where makePlacedIconPath puts the apple.
    bite.addEllipse (17.3f, 8.4f, 6.4f, 6.4f);
    const auto apple = makeIconPath (HubIcons::apple);
    bite.applyTransform (apple.getTransformToScaleToFit (iconBox (HubIcons::apple, area), true));
    const auto placedApple = makePlacedIconPath (HubIcons::apple, area);

    int checked = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
        {
            const juce::Point<float> c ((float) x + 0.5f, (float) y + 0.5f);
            const auto biteBounds = bite.getBounds();
            // A point counts as well inside the bite when it lies at least 1.5 px inside the bite
            // circle's radius.
            const bool wellInsideBite = c.getDistanceFrom (biteBounds.getCentre()) < biteBounds.getWidth() / 2.0f - 1.5f;
            if (wellInsideBite && placedApple.contains (c)
                && distanceToLine (c, { 1.92f, 1.92f, 46.08f, 46.08f }) > 3.0f)
            {
                ++checked;
                EXPECT_LT (image.getPixelAt (x, y).getAlpha(), 30) << x << "," << y;
            }
        }
    EXPECT_GT (checked, 5);
}
