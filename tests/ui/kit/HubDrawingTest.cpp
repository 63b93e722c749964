/*
 * Tests the hub drawing helpers by rendering into canvases from RenderProbe and sampling pixels.
 * It covers where the background picture lands and its opacity and tint, glass alpha conversion,
 * the glass panel's fill and rim, and text editor styling. BackgroundComponent paints only the hub
 * background, so a window and its child can each be drawn alone and their pixels compared.
 */
#include "support/RenderProbe.h"
#include "ui/kit/HubDrawing.h"

#include <gtest/gtest.h>

namespace
{
struct BackgroundComponent : juce::Component
{
    void paint (juce::Graphics& g) override { paintHubBackground (g, *this); }
};
} // namespace

TEST (PaintHubBackground, ChildShowsItsOwnPartOfTheWindowPicture)
{
    BackgroundComponent window, child;
    window.setSize (1000, 650);
    child.setBounds (100, 86, 300, 200);
    window.addAndMakeVisible (child);

    auto windowImage = hubtest::makeCanvas (1000, 650);
    {
        juce::Graphics g (windowImage);
        window.paint (g); // the window's own painting only, not its child
    }
    auto childImage = hubtest::makeCanvas (300, 200);
    {
        juce::Graphics g (childImage);
        child.paint (g);
    }

    // Samples every 7th pixel in both directions. Each child pixel at (x, y) must be within 2 of
    // the window pixel at (x + 100, y + 86), which means the picture is placed relative to the
    // window, not to the component being painted.
    int mismatches = 0;
    for (int y = 0; y < 200; y += 7)
        for (int x = 0; x < 300; x += 7)
            if (! hubtest::isNear (childImage.getPixelAt (x, y), windowImage.getPixelAt (x + 100, y + 86), 2))
                ++mismatches;
    EXPECT_EQ (mismatches, 0);

    // The picture is laid over the window, not the child: the child's own
    // top-left corner is not painted as if it were a window's corner.
    BackgroundComponent alone;
    alone.setSize (300, 200);
    auto aloneImage = hubtest::makeCanvas (300, 200);
    {
        juce::Graphics g (aloneImage);
        alone.paint (g);
    }
    // A top-level component of the same size must differ at its centre by more than 4 from the
    // child, so the picture depends on position within the window, not on size alone.
    EXPECT_FALSE (hubtest::isNear (aloneImage.getPixelAt (150, 100), childImage.getPixelAt (150, 100), 4));
}

TEST (PaintHubBackground, IsOpaquePurpleEverywhere)
{
    BackgroundComponent window;
    window.setSize (640, 400);
    auto image = hubtest::makeCanvas (640, 400);
    {
        juce::Graphics g (image);
        window.paint (g);
    }
    // Corners and centre must be fully opaque, with blue above green.
    for (auto p : { juce::Point<int> (0, 0), { 639, 0 }, { 320, 200 }, { 0, 399 }, { 639, 399 } })
    {
        const auto c = image.getPixelAt (p.x, p.y);
        EXPECT_EQ (c.getAlpha(), 255);
        EXPECT_GT ((int) c.getBlue(), (int) c.getGreen()) << p.toString();
    }
}

TEST (FillGlassPanel, AlphaConversion)
{
    struct Case { float alpha; int expected; };
    // Alpha is scaled by 255, rounded to nearest and clamped: 0.14 gives 35.7, rounded to 36; 0.28
    // gives 71.4, rounded to 71; 0.5 gives 127.5, rounded to 128. Values below 0 give 0 and values
    // above 1 give 255.
    const Case cases[] = { { 0.14f, 36 }, { 0.28f, 71 }, { 1.2f, 255 }, { 1.0f, 255 },
                           { -0.1f, 0 }, { 0.0f, 0 }, { 0.5f, 128 } };
    for (const auto& c : cases)
        EXPECT_EQ ((int) glassAlphaByte (c.alpha), c.expected) << c.alpha;
}

TEST (FillGlassPanel, FillsAtTheFillAlphaAndRimsAtTheOutlineAlpha)
{
    // A red colour with its own alpha 0x10: the alpha must be ignored.
    auto image = hubtest::renderWith (60, 40, [] (juce::Graphics& g)
    {
        fillGlassPanel (g, { 0.0f, 0.0f, 60.0f, 40.0f }, 8.0f, 0.14f, 0.28f, juce::Colour (0x10ff0000));
    });

    // The centre shows only the fill: alpha near glassAlphaByte(0.14) = 36, and full red, because
    // the colour's own alpha is ignored.
    const auto centre = image.getPixelAt (30, 20);
    EXPECT_NEAR (centre.getAlpha(), 36, 1);
    EXPECT_EQ (centre.getRed(), 255);
    EXPECT_EQ (centre.getGreen(), 0);

    // The rim along the top edge: fill and outline composited.
    const auto rim = image.getPixelAt (30, 0);
    // The outline adds more than 40 alpha over the fill along the top edge.
    EXPECT_GT (rim.getAlpha(), centre.getAlpha() + 40);

    // Rounded corners stay clear.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
}

TEST (FillGlassPanel, FlatRectangleStillDrawsWithoutNegativeSizes)
{
    // A height of 0.5 is smaller than twice the corner size of 4, yet some pixel must still be
    // drawn.
    auto image = hubtest::renderWith (20, 10, [] (juce::Graphics& g)
    {
        fillGlassPanel (g, { 5.0f, 4.0f, 10.0f, 0.5f }, 4.0f, 1.0f, 1.0f, juce::Colours::white);
    });
    EXPECT_GT (hubtest::countPixels (image, image.getBounds(), [] (juce::Colour c) { return c.getAlpha() > 0; }), 0);
}

TEST (StyleTextEditor, SetsIndentsJustificationAndGlassColours)
{
    juce::TextEditor multi;
    multi.setJustification (juce::Justification::centred);
    const auto background = multi.findColour (juce::TextEditor::backgroundColourId);
    // With (false, true), the editor keeps its own justification and background colour and gets a
    // top indent of 8.
    styleTextEditor (multi, false, true);
    EXPECT_EQ (multi.getLeftIndent(), 12);
    EXPECT_EQ (multi.getTopIndent(), 8);
    EXPECT_EQ (multi.getJustificationType(), juce::Justification (juce::Justification::centred));
    EXPECT_EQ (multi.findColour (juce::TextEditor::backgroundColourId), background);

    juce::TextEditor single;
    single.setJustification (juce::Justification::topLeft);
    single.setReadOnly (true);
    // With (true, false), the editor is made single-line and centred-left, gets a top indent of 4,
    // and takes the glass background and text colours, while its read-only flag is left as set.
    styleTextEditor (single, true, false);
    EXPECT_EQ (single.getLeftIndent(), 12);
    EXPECT_EQ (single.getTopIndent(), 4);
    EXPECT_EQ (single.getJustificationType(), juce::Justification (juce::Justification::centredLeft));
    EXPECT_EQ (single.findColour (juce::TextEditor::backgroundColourId).getARGB(), 0x1affffffu);
    EXPECT_EQ (single.findColour (juce::TextEditor::textColourId).getARGB(), 0xebffffffu);
    EXPECT_TRUE (single.isReadOnly());
    EXPECT_FALSE (single.isMultiLine());
}
