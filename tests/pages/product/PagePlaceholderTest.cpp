#include "pages/product/PagePlaceholder.h"
#include "support/RenderProbe.h"

#include <gtest/gtest.h>

TEST (PagePlaceholder, BandHeightFollowsTheWidthAndNeverPassesTheArea)
{
    struct Case { float width, height, band; };
    const Case cases[] = {
        { 300.0f, 1000.0f, 322.0f },   // 0.08 w below 56
        { 2000.0f, 1000.0f, 418.0f },  // 0.08 w above 104
        { 1000.0f, 1000.0f, 370.0f },
        { 2000.0f, 200.0f, 200.0f },   // the area is lower than the band
        { 2000.0f, -5.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (pageGlowBandHeight (c.width, c.height), c.band) << c.width << " x " << c.height;
}

TEST (PagePlaceholder, PaintsOnlyTheVisibleGlowsInTheBandAndTheBaseElsewhere)
{
    const int w = 1000, h = 800, header = 56;
    const juce::Colour base (PageGlowColours::baseColour);

    PageGlowColours onlyB;
    onlyB.b = 0xff00ff00;
    auto image = hubtest::renderWith (w, h, [&] (juce::Graphics& g)
    {
        paintPagePlaceholder (onlyB, g, juce::Rectangle<float> (0.0f, (float) header, (float) w, (float) (h - header)),
                              (float) header);
    });

    const float band = pageGlowBandHeight ((float) w, (float) (h - header));
    // The second glow's centre is green; the first glow's is the base colour.
    const auto atB = image.getPixelAt ((int) (0.85f * w), header + (int) (0.25f * band));
    EXPECT_GT (atB.getGreen(), base.getGreen() + 60) << atB.toDisplayString (true);
    EXPECT_TRUE (hubtest::isNear (image.getPixelAt ((int) (0.10f * w), header + 2), base, 6))
        << image.getPixelAt ((int) (0.10f * w), header + 2).toDisplayString (true);
    // Below the band and in the header's far corner: nothing but the base.
    EXPECT_TRUE (hubtest::isNear (image.getPixelAt (w / 2, header + (int) band + 5), base));
    EXPECT_TRUE (hubtest::isNear (image.getPixelAt (5, h - 5), base));

    // No glow at all: the base colour everywhere, header included.
    auto plain = hubtest::renderWith (w, h, [&] (juce::Graphics& g)
    {
        paintPagePlaceholder (PageGlowColours(), g, juce::Rectangle<float> (0.0f, (float) header, (float) w,
                                                                            (float) (h - header)), (float) header);
    });
    EXPECT_EQ (hubtest::countPixels (plain, plain.getBounds(), [&] (juce::Colour c) { return ! hubtest::isNear (c, base); }), 0);
}
