/*
 * Tests that the hub look-and-feel's drawing routines paint the expected pixels for buttons, tick
 * boxes, scrollbars, progress bars, popup menu items, combo boxes, text editors and toggles. Most
 * tests call one drawing method into an offscreen image through hubtest::renderWith, then sample
 * single pixels or count matching pixels in a rectangle. The focus and toggle tests instead lay
 * out real components and snapshot them. Each test makes its own ScopedHubLookAndFeel, so no
 * drawing state is shared between tests.
 */
#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "ui/kit/HubColours.h"
#include "ui/kit/HubFont.h"

#include <gtest/gtest.h>

namespace
{
// Renders only the button background into a 120 x 32 image; the TextButton exists because
// drawButtonBackground needs an owner, and its size matches the image so the fill covers the same
// area that is sampled.
juce::Image drawButtonBackground (HubLookAndFeel& lnf, juce::Colour colour, bool highlighted, bool down)
{
    juce::TextButton button;
    button.setSize (120, 32);
    return hubtest::renderWith (120, 32, [&] (juce::Graphics& g)
    {
        lnf.drawButtonBackground (g, button, colour, highlighted, down);
    });
}

// The image is sized to the area's right and bottom edges, so an area at the origin fills it
// exactly; every pixel the item leaves untouched keeps the given background colour, which the
// separator and header tests compare against.
juce::Image drawMenuItem (HubLookAndFeel& lnf, juce::Rectangle<int> area, const juce::PopupMenu::Item& item,
                          bool highlighted)
{
    return hubtest::renderWith (area.getRight(), area.getBottom(), [&] (juce::Graphics& g)
    {
        lnf.drawPopupMenuItemWithOptions (g, area, highlighted, item, juce::PopupMenu::Options());
    }, juce::Colour (0xff17131f));
}

// Scans columns left to right and, within each column, top to bottom, returning the first x whose
// pixel has red and green both above 120, or -1 if none does; a violet tick fails the check, so
// the result marks where the label text starts.
int leftmostTextColumn (const juce::Image& image, juce::Rectangle<int> area)
{
    for (int x = area.getX(); x < area.getRight(); ++x)
        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            const auto c = image.getPixelAt (x, y);
            if (c.getRed() > 120 && c.getGreen() > 120) // light text, not the violet tick
                return x;
        }
    return -1;
}
} // namespace

TEST (ControlDrawing, PrimaryButtonIsAGradientOnlyForTheExactHighlightColour)
{
    hubtest::ScopedHubLookAndFeel scoped;
    auto& lnf = scoped.lookAndFeel;

    // Pixels at x 3 and 116 sit near the two ends of the 120 px button at mid-height, so a
    // gradient shows as opposite red/blue balance at each end.
    auto primary = drawButtonBackground (lnf, HubColours::highlight, false, false);
    const auto left = primary.getPixelAt (3, 16), right = primary.getPixelAt (116, 16);
    EXPECT_GT (left.getRed(), left.getBlue());   // pink end
    EXPECT_GT (right.getBlue(), right.getRed()); // blue end

    // A colour other than HubColours::highlight must be drawn flat, with both ends identical to
    // the input.
    auto flat = drawButtonBackground (lnf, juce::Colour (0xff8b5cf7), false, false);
    EXPECT_EQ (flat.getPixelAt (3, 16), juce::Colour (0xff8b5cf7));
    EXPECT_EQ (flat.getPixelAt (116, 16), juce::Colour (0xff8b5cf7));

    // Pressing darkens the primary button, hovering lightens it.
    auto pressed = drawButtonBackground (lnf, HubColours::highlight, false, true);
    auto hovered = drawButtonBackground (lnf, HubColours::highlight, true, false);
    // All three images are compared at the centre column, x 60, where the gradient is the same in
    // each.
    EXPECT_LT (pressed.getPixelAt (60, 16).getBrightness(), primary.getPixelAt (60, 16).getBrightness());
    EXPECT_GT (hovered.getPixelAt (60, 16).getBrightness(), primary.getPixelAt (60, 16).getBrightness());
}

TEST (ControlDrawing, FlatButtonHoverBrightensMoreThanPress)
{
    hubtest::ScopedHubLookAndFeel scoped;
    auto& lnf = scoped.lookAndFeel;
    const juce::Colour base (0xff262633);

    // Hovering alone brightens by 0.12, while hover plus press brightens by only 0.06, so a
    // pressed button looks darker than a hovered one.
    EXPECT_EQ (drawButtonBackground (lnf, base, false, false).getPixelAt (60, 16), base);
    EXPECT_EQ (drawButtonBackground (lnf, base, true, false).getPixelAt (60, 16), base.brighter (0.12f));
    EXPECT_EQ (drawButtonBackground (lnf, base, true, true).getPixelAt (60, 16), base.brighter (0.06f));
    // Checks that the two expected colours really are ordered, so the exact-equality checks above
    // cannot pass with swapped amounts.
    EXPECT_LT (base.brighter (0.06f).getBrightness(), base.brighter (0.12f).getBrightness());

    // The rounded 1-px inset leaves the corner clear.
    EXPECT_EQ (drawButtonBackground (lnf, base, false, false).getPixelAt (0, 0).getAlpha(), 0);
}

TEST (ControlDrawing, TickBoxOutlineAndCheckMark)
{
    hubtest::ScopedHubLookAndFeel scoped;
    auto& lnf = scoped.lookAndFeel;
    juce::ToggleButton owner;

    auto draw = [&] (bool ticked)
    {
        return hubtest::renderWith (20, 20, [&] (juce::Graphics& g)
        {
            lnf.drawTickBox (g, owner, 0.0f, 0.0f, 20.0f, 20.0f, ticked, true, false, false);
        });
    };

    auto ticked = draw (true);
    auto empty = draw (false);
    // Outline on the left edge, mid-height (x = 1.5 is the rim's centre).
    EXPECT_GT ((int) ticked.getPixelAt (1, 10).getBlue(), (int) empty.getPixelAt (1, 10).getBlue() + 40);
    EXPECT_FALSE (hubtest::isVioletish (empty.getPixelAt (1, 10)));
    // Unticked: a rim slightly brighter than the box's fill.
    EXPECT_GT (empty.getPixelAt (1, 10).getBrightness(), empty.getPixelAt (10, 10).getBrightness());

    // The 10 x 10 square centred in the 20 px box holds the check mark: more than 8 violet pixels
    // when ticked, none when empty.
    const juce::Rectangle<int> inner (5, 5, 10, 10);
    EXPECT_GT (hubtest::countPixels (ticked, inner, hubtest::isVioletish), 8);
    EXPECT_EQ (hubtest::countPixels (empty, inner, hubtest::isVioletish), 0);
}

TEST (ControlDrawing, ScrollbarDrawsOnlyASlimThumb)
{
    hubtest::ScopedHubLookAndFeel scoped;
    auto& lnf = scoped.lookAndFeel;
    // drawScrollbar is called with the full 12 px width this getter reports.
    EXPECT_EQ (lnf.getDefaultScrollbarWidth(), 12);

    juce::ScrollBar bar (true);
    auto draw = [&] (int thumbStart, int thumbSize, bool over, bool down)
    {
        return hubtest::renderWith (12, 100, [&] (juce::Graphics& g)
        {
            lnf.drawScrollbar (g, bar, 0, 0, 12, 100, true, thumbStart, thumbSize, over, down);
        });
    };

    auto idle = draw (20, 40, false, false);
    // Thumb spans x 3.6 .. 8.4 and y 22 .. 58.
    EXPECT_EQ (idle.getPixelAt (6, 40).getAlpha(), 0x47);
    // Pixels at x 1 and 10 lie outside the thumb's 3.6 to 8.4 span, and y 15 and 65 lie beyond its
    // 22 to 58 range, so all stay transparent.
    EXPECT_EQ (idle.getPixelAt (1, 40).getAlpha(), 0);
    EXPECT_EQ (idle.getPixelAt (10, 40).getAlpha(), 0);
    EXPECT_EQ (idle.getPixelAt (6, 15).getAlpha(), 0);
    EXPECT_EQ (idle.getPixelAt (6, 65).getAlpha(), 0);

    // Hover and then press raise the thumb's alpha from 0x47 to 0x73 and then to 0x99.
    EXPECT_EQ (draw (20, 40, true, false).getPixelAt (6, 40).getAlpha(), 0x73);
    EXPECT_EQ (draw (20, 40, true, true).getPixelAt (6, 40).getAlpha(), 0x99);

    // A thumb only 4 px long draws nothing anywhere in the image.
    auto tiny = draw (20, 4, false, false);
    EXPECT_EQ (hubtest::countPixels (tiny, tiny.getBounds(), [] (juce::Colour c) { return c.getAlpha() > 0; }), 0);
}

TEST (ControlDrawing, ProgressBarFillsItsShareOfTheTrack)
{
    hubtest::ScopedHubLookAndFeel scoped;
    auto& lnf = scoped.lookAndFeel;
    double value = 0.0;
    juce::ProgressBar bar (value);

    auto draw = [&] (double progress)
    {
        return hubtest::renderWith (200, 10, [&] (juce::Graphics& g)
        {
            lnf.drawProgressBar (g, bar, 200, 10, progress, {});
        });
    };

    // At progress 0.5 the fill covers the left half of the 200 px track: x 50 shows the highlight
    // colour and x 150 the control colour.
    auto half = draw (0.5);
    EXPECT_EQ (half.getPixelAt (50, 5), HubColours::highlight);
    EXPECT_EQ (half.getPixelAt (150, 5), HubColours::control);

    auto full = draw (1.0);
    // Full progress fills almost to the right edge, and zero progress leaves even x 5 unfilled.
    EXPECT_EQ (full.getPixelAt (195, 5), HubColours::highlight);

    auto none = draw (0.0);
    EXPECT_EQ (none.getPixelAt (5, 5), HubColours::control);
}

TEST (ControlDrawing, PopupItemSizes)
{
    hubtest::ScopedHubLookAndFeel scoped;
    auto& lnf = scoped.lookAndFeel;
    const juce::PopupMenu::Options options;

    int w = 0, h = 0;
    // Empty text with isSeparator set to true gives a 60 x 11 separator even though the standard
    // height is 24.
    lnf.getIdealPopupMenuItemSizeWithOptions ({}, true, 24, w, h, options);
    EXPECT_EQ (w, 60);
    EXPECT_EQ (h, 11);

    // With standard height 24 a text item is 30 px tall; asking for 36 gives 36.
    lnf.getIdealPopupMenuItemSizeWithOptions ("Window scale 125%", false, 24, w, h, options);
    EXPECT_EQ (h, 30);
    lnf.getIdealPopupMenuItemSizeWithOptions ("Window scale 125%", false, 36, w, h, options);
    EXPECT_EQ (h, 36);

    // Text width, the 44 px of padding, and the tick column every item keeps.
    const auto textWidth = (int) std::ceil (lnf.getPopupMenuFont().getStringWidthFloat ("Window scale 125%"));
    // The width measured from the text's ceiling width, 44 px of padding and the tick column;
    // because the tick column is added for an unticked item too, text lines up whether or not an
    // item is ticked.
    EXPECT_EQ (w, textWidth + 44 + HubLookAndFeel::popupTickColumnWidth);
    EXPECT_GT (HubLookAndFeel::popupTickColumnWidth, 0);

    // The popup border is 7 px for default options.
    EXPECT_EQ (lnf.getPopupMenuBorderSizeWithOptions (options), 7);
}

TEST (ControlDrawing, TickedPopupItemShowsAVioletTickAndKeepsItsTextInPlace)
{
    hubtest::ScopedHubLookAndFeel scoped;
    auto& lnf = scoped.lookAndFeel;
    const juce::Rectangle<int> area (0, 0, 220, 30);

    juce::PopupMenu::Item ticked ("All products");
    ticked.isTicked = true;
    juce::PopupMenu::Item plain ("All products");

    // The tick rectangle is rounded out to whole pixels and grown 2 px on each side to catch
    // antialiasing; subtracting 2 from its right edge below gives back the unexpanded edge, which
    // the text area must not start before.
    const auto tickArea = HubLookAndFeel::popupItemTickArea (area).getSmallestIntegerContainer().expanded (2);
    const auto textArea = HubLookAndFeel::popupItemTextArea (area);
    EXPECT_GE (textArea.getX(), tickArea.getRight() - 2); // the tick never covers the text

    for (bool highlighted : { false, true })
    {
        auto withTick = drawMenuItem (lnf, area, ticked, highlighted);
        auto without = drawMenuItem (lnf, area, plain, highlighted);

        EXPECT_GT (hubtest::countPixels (withTick, tickArea, hubtest::isVioletish), 6) << highlighted;
        EXPECT_EQ (hubtest::countPixels (without, tickArea, hubtest::isVioletish), 0) << highlighted;
        EXPECT_EQ (hubtest::countPixels (withTick, textArea, hubtest::isVioletish), 0) << highlighted;

        // Text may start up to 1 px left of the text area for antialiasing, and must start at the
        // same column with or without a tick.
        const int textStart = leftmostTextColumn (withTick, area);
        EXPECT_GE (textStart, textArea.getX() - 1);
        EXPECT_EQ (textStart, leftmostTextColumn (without, area)) << highlighted;
    }

    // A disabled ticked item still shows its tick, dimmed.
    ticked.isEnabled = false;
    auto disabled = drawMenuItem (lnf, area, ticked, false);
    // The dimmed tick may no longer pass isVioletish, so a looser blue-over-green test is used,
    // needing more than 3 such pixels.
    EXPECT_GT (hubtest::countPixels (disabled, tickArea, [] (juce::Colour c) { return c.getBlue() > c.getGreen() + 20; }), 3);
}

TEST (ControlDrawing, PopupItemTextColourFollowsState)
{
    hubtest::ScopedHubLookAndFeel scoped;
    auto& lnf = scoped.lookAndFeel;
    const juce::Rectangle<int> area (0, 0, 220, 30);

    // Returns the highest green channel value in the image, a proxy for how bright the label text
    // is.
    auto brightest = [] (const juce::Image& image)
    {
        int best = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                best = juce::jmax (best, (int) image.getPixelAt (x, y).getGreen());
        return best;
    };

    juce::PopupMenu::Item item ("Library");
    const int highlighted = brightest (drawMenuItem (lnf, area, item, true));
    const int normal = brightest (drawMenuItem (lnf, area, item, false));
    item.isEnabled = false;
    const int disabled = brightest (drawMenuItem (lnf, area, item, false));
    EXPECT_GT (highlighted, normal);
    // A disabled item's text must be well dimmer, more than 60 green levels below normal.
    EXPECT_GT (normal, disabled + 60);

    juce::PopupMenu::Item separator;
    separator.isSeparator = true;
    auto line = drawMenuItem (lnf, area, separator, false);
    // The separator line crosses y 14 at the centre, stops short of x 4 at the left, and leaves y
    // 5 at the background colour.
    EXPECT_NE (line.getPixelAt (110, 14), juce::Colour (0xff17131f));
    EXPECT_EQ (line.getPixelAt (4, 14), juce::Colour (0xff17131f));
    EXPECT_EQ (line.getPixelAt (110, 5), juce::Colour (0xff17131f));
}

TEST (ControlDrawing, SectionHeaderIsDrawnLikeAnOrdinaryItem)
{
    hubtest::ScopedHubLookAndFeel scoped;
    auto& lnf = scoped.lookAndFeel;
    const juce::Rectangle<int> area (0, 0, 220, 30);

    auto header = hubtest::renderWith (area.getRight(), area.getBottom(), [&] (juce::Graphics& g)
    {
        lnf.drawPopupMenuSectionHeaderWithOptions (g, area, "Show", juce::PopupMenu::Options());
    }, juce::Colour (0xff17131f));
    auto item = drawMenuItem (lnf, area, juce::PopupMenu::Item ("Show"), false);

    // Counts pixels that differ between the section header and an ordinary item drawn with the
    // same text; the header must match it exactly.
    int differing = 0;
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            differing += header.getPixelAt (x, y) != item.getPixelAt (x, y) ? 1 : 0;

    // More than 10 bright pixels prove the item drew visible text, so matching images cannot come
    // from two blank renders.
    EXPECT_GT (hubtest::countPixels (item, area, [] (juce::Colour c) { return c.getGreen() > 120; }), 10);
    EXPECT_EQ (differing, 0);
}

TEST (ControlDrawing, ComboBoxAndTextEditorOutlinesFollowTheFocus)
{
    // The keyboard focus: another test's window on a shared display takes it.
    if (hubtest::handedToPrivateDisplay())
        return;
    hubtest::ScopedHubLookAndFeel scoped;
    juce::Component content;
    content.setSize (300, 120);
    juce::ComboBox box;
    box.setBounds (10, 10, 200, 30);
    box.addItem ("100%", 1);
    box.setSelectedId (1);
    box.setWantsKeyboardFocus (true);
    juce::TextEditor editor;
    editor.setBounds (10, 60, 200, 30);
    content.addAndMakeVisible (box);
    content.addAndMakeVisible (editor);
    hubtest::DesktopWindow window (content, 300, 120);

    // Snapshots repaint the component with its current focus state, so each call reflects the most
    // recent focus change.
    auto renderBox = [&] { return box.createComponentSnapshot (box.getLocalBounds()); };
    auto renderEditor = [&] { return editor.createComponentSnapshot (editor.getLocalBounds()); };

    // Without focus: the box's outline is the control colour, the editor has none.
    editor.giveAwayKeyboardFocus();
    box.giveAwayKeyboardFocus();
    EXPECT_EQ (renderBox().getPixelAt (0, 15), HubColours::controlHighlight);
    EXPECT_FALSE (hubtest::isVioletish (renderEditor().getPixelAt (0, 15)));
    // Pixel 1 inside the editor's edge shows the surface fill, confirming there is no outline
    // there.
    EXPECT_EQ (renderEditor().getPixelAt (1, 15), HubColours::surface);

    // ASSERT stops the test if focus cannot be moved, since the violet checks depend on it.
    ASSERT_TRUE (window.focus (box));
    EXPECT_TRUE (hubtest::isVioletish (renderBox().getPixelAt (0, 15)));

    ASSERT_TRUE (window.focus (editor));
    EXPECT_TRUE (hubtest::isVioletish (renderEditor().getPixelAt (0, 15)));

    // The arrow in the secondary text colour sits 8 to 16 px from the right.
    const auto arrow = renderBox().getPixelAt (188, 14);
    EXPECT_TRUE (hubtest::isNear (arrow, HubColours::textSecondary, 40));
}

TEST (ControlDrawing, ComboBoxTextPositionAndFont)
{
    hubtest::ScopedHubLookAndFeel scoped;
    juce::ComboBox box;
    box.setBounds (0, 0, 180, 28);
    auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
    // The combo box's first child is expected to be its Label; the ASSERT stops before a null
    // dereference.
    ASSERT_NE (label, nullptr);
    scoped.lookAndFeel.positionComboBoxText (box, *label);
    // The label starts 8 px in and is 152 px wide, leaving 180 - 8 - 152 = 20 px at the right.
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (8, 0, 152, 28));
    EXPECT_EQ (label->getFont(), makeHubFont ("Thin", 12.0f));
}

TEST (ControlDrawing, DisabledToggleDimsItsTextButNotItsTickBox)
{
    hubtest::ScopedHubLookAndFeel scoped;
    juce::ToggleButton enabled ("Remember me"), disabled ("Remember me");
    for (auto* toggle : { &enabled, &disabled })
    {
        toggle->setSize (200, 24);
        toggle->setToggleState (true, juce::dontSendNotification);
        toggle->setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    }
    disabled.setEnabled (false);

    auto on = hubtest::renderComponent (enabled);
    auto off = hubtest::renderComponent (disabled);

    // Tick box: font 15 (0.75 x 24 is above 15), box 16.5 px at x 4.
    const juce::Rectangle<int> tickBox (4, 3, 18, 18);
    // The disabled toggle keeps exactly as many violet tick-box pixels as the enabled one.
    EXPECT_EQ (hubtest::countPixels (off, tickBox, hubtest::isVioletish),
               hubtest::countPixels (on, tickBox, hubtest::isVioletish));
    EXPECT_GT (hubtest::countPixels (off, tickBox, hubtest::isVioletish), 10);

    // Starts at x 30, right of the tick box's 4 to 22 range, so only the label text is measured.
    auto brightestText = [] (const juce::Image& image)
    {
        int best = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 30; x < image.getWidth(); ++x)
                best = juce::jmax (best, (int) image.getPixelAt (x, y).getGreen());
        return best;
    };
    EXPECT_GT (brightestText (on), 200);
    // Disabled text comes out about half as bright as enabled text, within 12 green levels.
    EXPECT_NEAR (brightestText (off), brightestText (on) / 2, 12);
}
