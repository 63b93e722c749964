/*
 * Tests the navigation bar on its own, without a main window. Built bars are checked for their six
 * buttons and their order, the exact layout for several widths, hit testing, and the rules for
 * selection, the owner callback and repaints. Button painting is checked off-screen by rendering
 * onto a black canvas and reading pixels: badge text, font and geometry, the glass wash for each
 * state, and the icon's extent. A last test puts the bar in a desktop window to check the focus
 * ring and key presses.
 */
#include "app/NavBar.h"
#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "ui/kit/HubColours.h"
#include "ui/kit/HubIcons.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Brings the base constructor and paintButton into public reach, so tests can paint a button
// directly onto an image.
struct PaintableIconButton : NavBar::IconButton
{
    using NavBar::IconButton::IconButton;
    using NavBar::IconButton::paintButton;
};

// The button paints onto a 38×38 black canvas. Any pixel that is not black was drawn by the
// button, and a white wash at alpha a reads as red ≈ a × 255.
juce::Image renderIconButton (PaintableIconButton& button, bool highlighted, bool down)
{
    auto image = hubtest::makeCanvas (38, 38, juce::Colours::black);
    juce::Graphics g (image);
    button.paintButton (g, highlighted, down);
    return image;
}

bool isBadgeRed (juce::Colour c)
{
    return hubtest::isNear (c, HubColours::badge, 6);
}

// Installed as a button's cached image, it counts each invalidation, whole or partial, as one
// repaint of that button.
struct RepaintCounter : juce::CachedComponentImage
{
    int* count;
    explicit RepaintCounter (int& c) : count (&c) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++*count; return false; }
    bool invalidate (const juce::Rectangle<int>&) override { ++*count; return false; }
    void releaseResources() override {}
};

// triggerClick delivers the click through the message queue, so posted messages are pumped before
// the result is checked.
void click (juce::Button& button)
{
    button.triggerClick();
    hubtest::pumpPostedMessages();
}
} // namespace

// Items 0–5 map in order to the labels, and each button's icon index equals its item. Only Admin
// starts hidden, and indices outside 0–5 give null.
TEST (NavBar, StartsWithFiveVisibleButtonsAndTheAdminHidden)
{
    NavBar bar;
    const char* labels[] = { "Store", "Library", "Settings", "Account", "Messages", "Admin" };
    for (int item = 0; item < 6; ++item)
    {
        auto* button = bar.getButton (item);
        ASSERT_NE (button, nullptr);
        EXPECT_EQ (button->getName(), juce::String (labels[item]));
        EXPECT_EQ (button->getTooltip(), juce::String (labels[item]));
        EXPECT_EQ (button->icon, item);
        EXPECT_FALSE (button->selected);
        EXPECT_EQ (button->badgeCount, 0);
        EXPECT_EQ (button->getParentComponent(), &bar);
        EXPECT_EQ (button->isVisible(), item != NavBar::admin) << item;
    }
    EXPECT_EQ (bar.getButton (6), nullptr);
    EXPECT_EQ (bar.getButton (-1), nullptr);
}

TEST (NavBar, LayoutCentresThePageGroupAndPinsMessagesAndAccountRight)
{
    // x0 is the Store button's x. The group is 38 px buttons at a 50 px pitch, centred: three
    // buttons span 138 px, so (1000 − 138) / 2 = 431; four span 188, so (1000 − 188) / 2 = 406. An
    // odd width rounds down: (1001 − 138) / 2 = 431.5 gives 431.
    struct Case { int width; bool admin; int x0; };
    const Case cases[] = { { 1000, false, 431 }, { 1000, true, 406 }, { 1001, false, 431 }, { 800, false, 331 },
                           { 1920, true, 866 } };
    for (const auto& c : cases)
    {
        NavBar bar;
        bar.adminButton.setVisible (c.admin);
        bar.setBounds (0, 0, c.width, 86);

        auto expectAt = [&] (NavBar::IconButton& button, int x)
        {
            EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (x, 26, 38, 38)) << button.getName() << " w=" << c.width;
        };
        expectAt (bar.storeButton, c.x0);
        expectAt (bar.libraryButton, c.x0 + 50);
        expectAt (bar.settingsButton, c.x0 + 100);
        if (c.admin)
            expectAt (bar.adminButton, c.x0 + 150);
        // Messages and Account sit at fixed offsets from the right edge, whatever the width and
        // whether Admin is shown.
        expectAt (bar.messagesButton, c.width - 108);
        expectAt (bar.accountButton, c.width - 58);
    }
}

// Making Admin visible does not relayout by itself. Only resized() moves the group to 406, with
// Admin at 406 + 150 = 556.
TEST (NavBar, ShowingTheAdminNeedsANewLayout)
{
    NavBar bar;
    bar.setBounds (0, 0, 1000, 86);
    const auto hiddenBounds = bar.adminButton.getBounds();
    bar.adminButton.setVisible (true);
    EXPECT_EQ (bar.adminButton.getBounds(), hiddenBounds);
    EXPECT_EQ (bar.storeButton.getX(), 431);
    bar.resized();
    EXPECT_EQ (bar.storeButton.getX(), 406);
    EXPECT_EQ (bar.adminButton.getX(), 556);
}

TEST (NavBar, HitAreasAreTheButtons)
{
    NavBar bar;
    bar.setBounds (0, 0, 1000, 86);
    bar.setVisible (true);

    struct Case { int x, y; juce::Component* expected; };
    // Store spans 431–468 and 26–63 inclusive, so 430, 469, y 25 and y 64 fall on the bar. The
    // hidden Admin button would span 581–618, so point 580 hits the bar. Point 935 lies in the gap
    // between Messages (892–929) and Account (942).
    const Case cases[] = {
        { 431, 26, &bar.storeButton }, { 468, 63, &bar.storeButton }, { 469, 40, &bar }, { 430, 40, &bar },
        { 450, 25, &bar }, { 450, 64, &bar }, { 481, 40, &bar.libraryButton }, { 568, 40, &bar.settingsButton },
        { 580, 40, &bar }, // where the hidden admin button would be
        { 892, 40, &bar.messagesButton }, { 942, 40, &bar.accountButton }, { 935, 40, &bar },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bar.getComponentAt (c.x, c.y), c.expected) << c.x << "," << c.y;
}

// The page items highlight exclusively. Messages is reported without touching any highlight.
// Pressing an already highlighted item reports it again, giving 5 + 1 + 1 = 7 reports.
TEST (NavBar, PressesHighlightPageItemsAndReportEveryItem)
{
    NavBar bar;
    bar.setBounds (0, 0, 1000, 86);
    bar.adminButton.setVisible (true);

    std::vector<NavBar::Item> reported;
    std::vector<bool> selectedWhenReported;
    bar.onItemSelected = [&] (NavBar::Item item)
    {
        reported.push_back (item);
        selectedWhenReported.push_back (bar.getButton (item)->selected);
    };

    for (int item : { 0, 1, 2, 3, 5 })
    {
        click (*bar.getButton (item));
        for (int other : { 0, 1, 2, 3, 5 })
            EXPECT_EQ (bar.getButton (other)->selected, other == item) << item << " " << other;
        EXPECT_FALSE (bar.messagesButton.selected);
    }
    ASSERT_EQ (reported.size(), 5u);
    EXPECT_EQ (reported, (std::vector<NavBar::Item> { NavBar::store, NavBar::library, NavBar::settings,
                                                      NavBar::account, NavBar::admin }));
    for (bool selected : selectedWhenReported)
        EXPECT_TRUE (selected); // the highlight moves before the owner hears of it

    // Messages: reported, highlight untouched (the owner shows the panel).
    click (bar.messagesButton);
    EXPECT_EQ (reported.back(), NavBar::messages);
    EXPECT_FALSE (bar.messagesButton.selected);
    EXPECT_TRUE (bar.adminButton.selected);

    // The highlighted item again: reported again.
    click (bar.adminButton);
    EXPECT_EQ (reported.size(), 7u);
    EXPECT_EQ (reported.back(), NavBar::admin);
}

// With no owner callback set, a press still moves the highlight.
TEST (NavBar, PressWithoutOwnerCallbackOnlyMovesTheHighlight)
{
    NavBar bar;
    click (bar.settingsButton);
    EXPECT_TRUE (bar.settingsButton.selected);
}

// Messages' flag survives every call. Item 4 (Messages) and the out-of-range values 6, −1 and 99
// clear all page items.
TEST (NavBar, SetSelectedItemNeverTouchesMessages)
{
    NavBar bar;
    bar.messagesButton.selected = true;
    bar.setSelectedItem (NavBar::library);
    EXPECT_TRUE (bar.libraryButton.selected);
    EXPECT_TRUE (bar.messagesButton.selected);

    for (int item : { 4, 6, -1, 99 })
    {
        bar.setSelectedItem (NavBar::library);
        bar.setSelectedItem (item);
        for (int page : { 0, 1, 2, 3, 5 })
            EXPECT_FALSE (bar.getButton (page)->selected) << item << " " << page;
        EXPECT_TRUE (bar.messagesButton.selected) << item;
    }
}

// Only buttons whose highlight changes repaint. Library first gives Library 1; selecting it again
// changes nothing; Admin repaints both Library and Admin. Messages clears Admin (2) but leaves the
// Messages button itself at 0.
TEST (NavBar, OnlyButtonsWhoseHighlightChangedRepaint)
{
    NavBar bar;
    bar.setBounds (0, 0, 1000, 86);
    bar.adminButton.setVisible (true);
    bar.resized();

    int repaints[6] = {};
    for (int item = 0; item < 6; ++item)
    {
        bar.getButton (item)->setCachedComponentImage (new RepaintCounter (repaints[item]));
        // Counts are reset after each counter is installed, so only the calls below are counted.
        repaints[item] = 0;
    }
    auto counts = [&] { return std::vector<int> (std::begin (repaints), std::end (repaints)); };

    bar.setSelectedItem (NavBar::library);
    EXPECT_EQ (counts(), (std::vector<int> { 0, 1, 0, 0, 0, 0 }));
    bar.setSelectedItem (NavBar::library);
    EXPECT_EQ (counts(), (std::vector<int> { 0, 1, 0, 0, 0, 0 }));
    bar.setSelectedItem (NavBar::admin);
    EXPECT_EQ (counts(), (std::vector<int> { 0, 2, 0, 0, 0, 1 }));
    bar.setSelectedItem (NavBar::messages);
    EXPECT_EQ (counts(), (std::vector<int> { 0, 2, 0, 0, 0, 2 }));
}

TEST (NavBar, BadgeTextAndFont)
{
    hubtest::ScopedHubLookAndFeel lnf;
    struct Case { int count; const char* text; float height; };
    // The text caps at "99+" from 100. The height is 9.5 for one digit and 8.5 otherwise.
    const Case cases[] = { { 1, "1", 9.5f }, { 7, "7", 9.5f }, { 9, "9", 9.5f }, { 10, "10", 8.5f },
                           { 42, "42", 8.5f }, { 99, "99", 8.5f }, { 100, "99+", 8.5f }, { 150, "99+", 8.5f } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (NavBar::IconButton::badgeText (c.count), juce::String (c.text)) << c.count;
        const auto font = NavBar::IconButton::badgeFont (c.count);
        EXPECT_FLOAT_EQ (font.getHeight(), c.height) << c.count;
        EXPECT_EQ (font.getTypefaceName(), juce::String ("SF Pro Text"));
        EXPECT_TRUE (font.isBold());

        const auto badge = NavBar::IconButton::badgeBounds ({ 0.0f, 0.0f, 38.0f, 38.0f }, c.count);
        // The badge is as wide as its text plus 9, but never under 15, and its right edge sits 1
        // px in from the button's right edge. For "1" the narrow text gives the 15 px minimum.
        const float expectedWidth = juce::jmax (font.getStringWidthFloat (c.text) + 9.0f, 15.0f);
        EXPECT_FLOAT_EQ (badge.getWidth(), expectedWidth) << c.count;
        EXPECT_FLOAT_EQ (badge.getRight(), 37.0f);
        EXPECT_FLOAT_EQ (badge.getY(), 1.0f);
        EXPECT_FLOAT_EQ (badge.getHeight(), 15.0f);
    }
    // The stand-in font resolves, so widths are real text widths.
    EXPECT_EQ (NavBar::IconButton::badgeFont (7).getTypefacePtr()->getName(), juce::String ("Inter"));
}

// Zero and negative counts draw no badge. A count of 7 fills its badge with red, keeps out of rows
// 17–37 and has light digits, detected by high green, which the red fill lacks. The pill for 150
// is wider and reaches a 2 px strip, just inside its left edge, that the 7's pill does not.
TEST (NavBar, BadgeIsDrawnOnlyForCountsAboveZero)
{
    hubtest::ScopedHubLookAndFeel lnf;
    PaintableIconButton button ("Messages", 4);
    button.setSize (38, 38);

    auto redIn = [] (const juce::Image& image, juce::Rectangle<int> area)
    {
        return hubtest::countPixels (image, area, isBadgeRed);
    };

    for (int count : { 0, -3 })
    {
        button.badgeCount = count;
        auto image = renderIconButton (button, false, false);
        EXPECT_EQ (redIn (image, image.getBounds()), 0) << count;
    }

    button.badgeCount = 7;
    auto seven = renderIconButton (button, false, false);
    const auto sevenBadge = NavBar::IconButton::badgeBounds ({ 0.0f, 0.0f, 38.0f, 38.0f }, 7);
    EXPECT_GT (redIn (seven, sevenBadge.getSmallestIntegerContainer()), 60);
    EXPECT_EQ (redIn (seven, { 0, 17, 38, 21 }), 0); // only the top strip
    // White digits inside the badge.
    EXPECT_GT (hubtest::countPixels (seven, sevenBadge.getSmallestIntegerContainer(),
                                     [] (juce::Colour c) { return c.getGreen() > 200; }), 3);

    button.badgeCount = 150;
    auto many = renderIconButton (button, false, false);
    const auto manyBadge = NavBar::IconButton::badgeBounds ({ 0.0f, 0.0f, 38.0f, 38.0f }, 150);
    EXPECT_GT (manyBadge.getWidth(), sevenBadge.getWidth());
    const int leftEdge = (int) std::ceil (manyBadge.getX()) + 1;
    EXPECT_GT (redIn (many, { leftEdge, 4, 2, 8 }), 0);   // the wider pill reaches further left
    EXPECT_EQ (redIn (seven, { leftEdge, 4, 2, 8 }), 0);
}

// At the probe point the red channel measures the wash: 0 when idle, about 23 on hover, about 41
// when pressed with or without hover, and about 51 when selected, whatever the hover or press
// state.
TEST (NavBar, SelectedAndHoverGlassFollowTheState)
{
    hubtest::ScopedHubLookAndFeel lnf;
    PaintableIconButton button ("Store", 0);
    button.setSize (38, 38);
    const juce::Point<int> probe (3, 19); // inside the button, clear of the icon

    auto washAt = [&] (bool selected, bool over, bool down)
    {
        button.selected = selected;
        return (int) renderIconButton (button, over, down).getPixelAt (probe.x, probe.y).getRed();
    };

    EXPECT_EQ (washAt (false, false, false), 0);
    EXPECT_NEAR (washAt (false, true, false), 0.09f * 255.0f, 1.5f);
    EXPECT_NEAR (washAt (false, true, true), 0.16f * 255.0f, 1.5f);
    EXPECT_NEAR (washAt (false, false, true), 0.16f * 255.0f, 1.5f);
    EXPECT_NEAR (washAt (true, false, false), 0.20f * 255.0f, 1.5f);
    EXPECT_EQ (washAt (true, true, false), washAt (true, false, false));
    EXPECT_EQ (washAt (true, true, true), washAt (true, false, false));

    // The icon is white within its 15.96-px square.
    button.selected = false;
    auto image = renderIconButton (button, false, false);
    // The icon square is inset 29% on each side: 38 × 0.42 = 15.96 px, starting at 11.02.
    const auto iconArea = juce::Rectangle<float> (0.29f * 38.0f, 0.29f * 38.0f, 38.0f - 0.58f * 38.0f,
                                                  38.0f - 0.58f * 38.0f);
    const auto allowed = iconBox (HubIcons::store, iconArea).expanded (0.85f + 1.0f).getSmallestIntegerContainer();
    auto isInk = [] (juce::Colour c) { return c.getRed() > 100; };
    EXPECT_GT (hubtest::countPixels (image, allowed, isInk), 30);
    // Every bright pixel on the canvas must lie inside the icon's box widened by 1.85 px.
    EXPECT_EQ (hubtest::countPixels (image, image.getBounds(), isInk), hubtest::countPixels (image, allowed, isInk));
}

// The keyboard focus shows on every item, the current page's too, and Return
// or Space on the focused item presses it.
TEST (NavBar, FocusedItemsShowARingAndKeysPressThem)
{
    // The body runs only where handedToPrivateDisplay() reports false; otherwise the test returns
    // at once.
    if (hubtest::handedToPrivateDisplay())
        return;

    hubtest::ScopedHubLookAndFeel lnf;
    NavBar bar;
    bar.setBounds (0, 0, 1000, 86);
    hubtest::DesktopWindow window (bar, 1000, 86);
    // Focus marks show once the keyboard is in use (the focus moves
    // directly below).
    lnf.lookAndFeel.getFocusVisibility().noteKeyboardUse();
    std::vector<NavBar::Item> reported;
    bar.onItemSelected = [&] (NavBar::Item item) { reported.push_back (item); };

    // The ring's left edge, clear of the glass rim and the icon.
    auto edgeBrightness = [] (NavBar::IconButton& button)
    {
        // paintEntireComponent also draws the focus ring. Pixel (1, 19) sits at the ring's left
        // edge, halfway down.
        auto image = hubtest::makeCanvas (38, 38, juce::Colours::black);
        juce::Graphics g (image);
        button.paintEntireComponent (g, false);
        return (int) image.getPixelAt (1, 19).getRed();
    };

    struct Case
    {
        NavBar::Item item;
        bool selected;
        juce::KeyPress key;
    };
    const Case cases[] = {
        { NavBar::store, false, juce::KeyPress (juce::KeyPress::returnKey) },
        { NavBar::settings, true, juce::KeyPress (juce::KeyPress::spaceKey) },
        { NavBar::messages, false, juce::KeyPress (juce::KeyPress::spaceKey) },
        { NavBar::account, false, juce::KeyPress (juce::KeyPress::returnKey) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.item);
        auto& button = *bar.getButton (c.item);
        // −1 clears the highlight, so the selected case shows the ring appears on the current
        // page's item too.
        bar.setSelectedItem (c.selected ? (int) c.item : -1);

        // Focusing Library first gives a baseline for the button without focus.
        ASSERT_TRUE (window.focus (bar.libraryButton));
        const int unfocused = edgeBrightness (button);
        ASSERT_TRUE (window.focus (button));
        const int focused = edgeBrightness (button);
        EXPECT_GT (focused, 150);
        EXPECT_GT (focused, unfocused + 60);

        reported.clear();
        ASSERT_NE (window.host.getPeer(), nullptr);
        EXPECT_TRUE (window.host.getPeer()->handleKeyPress (c.key));
        // The press is handled by the peer, but the report may arrive later, so messages are
        // pumped until it does.
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return ! reported.empty(); }));
        EXPECT_EQ (reported, std::vector<NavBar::Item> { c.item });
    }
}
