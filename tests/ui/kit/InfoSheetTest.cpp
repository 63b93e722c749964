// The info sheet: card geometry in large and small windows, its layout and
// rows, posted closing that survives the owner deleting it, and real Escape
// and clicks (margin, card, after the window grew) on a private X server.
#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "ui/kit/InfoSheet.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
std::vector<InfoSheet::Item> makeItems (int count, bool withActions = false)
{
    std::vector<InfoSheet::Item> items;
    for (int i = 0; i < count; ++i)
    {
        InfoSheet::Item item { "Path " + juce::String (i + 1), "/opt/Quorvelle/Library/Item " + juce::String (i + 1), {} };
        if (withActions)
            item.action = [] (juce::Component&) {};
        items.push_back (std::move (item));
    }
    return items;
}

/** The page beneath the sheet: counts the presses that reach it. */
struct Page : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff3060c0)); }
    void mouseDown (const juce::MouseEvent&) override { ++presses; }
    int presses = 0;
};
} // namespace

TEST (InfoSheet, CardGeometryFollowsTheWindow)
{
    hubtest::ScopedHubLookAndFeel lnf;
    struct Case { int w, h, rows; bool subtitle; juce::Rectangle<int> card; };
    const Case cases[] = {
        { 1000, 650, 3, true, { 210, 175, 580, 300 } },
        { 1000, 650, 3, false, { 210, 184, 580, 282 } },
        { 1000, 650, 0, false, { 210, 235, 580, 180 } },
        { 1000, 200, 0, false, { 210, 10, 580, 180 } },   // taller than h - 96
        { 1000, 650, 40, true, { 210, 48, 580, 554 } },   // stops at h - 96
        { 1000, 400, 3, true, { 210, 50, 580, 300 } },
        { 300, 650, 3, true, { 10, 175, 280, 300 } },     // wider than w - 72
        { 500, 400, 3, true, { 36, 50, 428, 300 } },
        { 100, 100, 2, true, { -90, -40, 280, 180 } },    // a window smaller than the smallest card
    };
    for (const auto& c : cases)
    {
        InfoSheet sheet ("Installation Paths", c.subtitle ? "Quorvelle Piano" : "", makeItems (c.rows));
        sheet.setSize (c.w, c.h);
        const auto card = sheet.getCardBounds();
        EXPECT_EQ (card, c.card) << c.w << "x" << c.h << " rows " << c.rows;

        const int header = c.subtitle ? 80 : 62;
        EXPECT_EQ (sheet.getDoneButton().getBounds(),
                   juce::Rectangle<int> (card.getRight() - 22 - 84 - 12, card.getBottom() - 54 + 11 - 12, 108, 56));
        EXPECT_EQ (sheet.getViewport().getBounds(),
                   juce::Rectangle<int> (card.getX() + 22, card.getY() + header, card.getWidth() - 44,
                                         card.getHeight() - header - 54));
        hubtest::renderComponent (sheet);
    }
}

TEST (InfoSheet, RowsAreListedWithSeparatorsAndMoreButtonsAndScrollBackToTheTop)
{
    hubtest::ScopedHubLookAndFeel lnf;
    auto items = makeItems (40, true);
    items[1].action = nullptr;
    juce::Component* anchor = nullptr;
    items[0].action = [&anchor] (juce::Component& c) { anchor = &c; };
    InfoSheet sheet ("Installation Paths", "Quorvelle Piano", std::move (items));
    sheet.setSize (1000, 650);

    auto& list = sheet.getList();
    ASSERT_EQ (list.getNumRows(), 40);
    EXPECT_EQ (list.getRow (0)->getName(), "Path 1: /opt/Quorvelle/Library/Item 1");
    EXPECT_FALSE (list.getRow (0)->hasSeparator());
    EXPECT_TRUE (list.getRow (1)->hasSeparator());
    EXPECT_EQ (list.getRow (1)->getMoreButton(), nullptr);
    ASSERT_NE (list.getRow (2)->getMoreButton(), nullptr);
    EXPECT_EQ (list.getRow (2)->getMoreButton()->getTooltip(), "More");
    EXPECT_EQ (list.getRow (3)->getBounds().getY(), 3 * 54);

    // The list scrolls: width of the view less 6, height 40 × 54 + 10.
    const auto& viewport = sheet.getViewport();
    EXPECT_EQ (list.getHeight(), 40 * 54 + 10);
    EXPECT_EQ (list.getWidth(), juce::jmax (200, viewport.getMaximumVisibleWidth() - 6));
    const auto row = list.getRow (2)->getBounds();
    EXPECT_EQ (list.getRow (2)->getMoreButton()->getBounds(), juce::Rectangle<int> (row.getWidth() - 40, 3, 50, 48));

    sheet.getViewport().setViewPosition (0, 500);
    sheet.setSize (1100, 700);
    EXPECT_EQ (sheet.getViewport().getViewPositionY(), 0);

    // The separator line: white at 0x1a over the top pixel row of later rows.
    auto* second = list.getRow (1);
    const auto firstImage = hubtest::renderComponent (*list.getRow (0));
    const auto secondImage = hubtest::renderComponent (*second);
    EXPECT_EQ (firstImage.getPixelAt (100, 0), juce::Colour (juce::Colours::black));
    EXPECT_TRUE (hubtest::isNear (secondImage.getPixelAt (100, 0), juce::Colour (0xff1a1a1a)));

    list.getRow (0)->getMoreButton()->triggerClick();
    ASSERT_TRUE (hubtest::pumpUntil ([&anchor] { return anchor != nullptr; }));
    EXPECT_EQ (anchor, list.getRow (0)->getMoreButton());
}

TEST (InfoSheet, PaintsTheDarkOverlayOverItsParentWithoutABackground)
{
    hubtest::ScopedHubLookAndFeel lnf;
    Page page;
    page.setSize (1000, 650);
    InfoSheet sheet ("Installation Paths", {}, makeItems (1));
    page.addAndMakeVisible (sheet);
    EXPECT_EQ (sheet.getBounds(), page.getLocalBounds());
    EXPECT_FALSE (sheet.getBackground().isValid());

    const auto image = hubtest::renderComponent (page);
    const auto expected = juce::Colour (0xff3060c0).overlaidWith (juce::Colour (0x8c000000));
    EXPECT_TRUE (hubtest::isNear (image.getPixelAt (20, 20), expected));
    // The card is lighter than the margin.
    EXPECT_GT (image.getPixelAt (500, 340).getBrightness(), image.getPixelAt (20, 20).getBrightness());

    // A captured background: a quarter-size blurred picture.
    InfoSheet captured ("Installation Paths", {}, makeItems (1));
    captured.captureBackground (page);
    EXPECT_EQ (captured.getBackground().getWidth(), 250);
    EXPECT_EQ (captured.getBackground().getHeight(), 162);
}

TEST (InfoSheet, ClosingIsPostedAndHarmlessAfterTheOwnerDeletedTheSheet)
{
    hubtest::ScopedHubLookAndFeel lnf;
    Page page;
    page.setSize (1000, 650);
    auto sheet = std::make_unique<InfoSheet> ("Installation Paths", "", makeItems (2));
    int closes = 0;
    sheet->onClose = [&] { ++closes; sheet.reset(); };
    page.addAndMakeVisible (*sheet);

    sheet->getDoneButton().triggerClick();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return closes > 0; }));
    EXPECT_EQ (closes, 1);
    EXPECT_EQ (sheet, nullptr);

    // Two dismissals before the first call runs: the second finds no sheet.
    sheet = std::make_unique<InfoSheet> ("Installation Paths", "", makeItems (2));
    sheet->onClose = [&] { ++closes; sheet.reset(); };
    page.addAndMakeVisible (*sheet);
    sheet->dismiss();
    sheet->dismiss();
    EXPECT_EQ (closes, 1);   // nothing runs before the loop does
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return closes == 2; }));
    ASSERT_TRUE (hubtest::pumpPostedMessages());
    EXPECT_EQ (closes, 2);
    EXPECT_EQ (sheet, nullptr);
}

// Real keys and clicks on a private X server.
TEST (InfoSheet, RealEscapeAndMarginClicksCloseItAndNothingReachesThePage)
{
    if (hubtest::handedToPrivateDisplay())
        return;

    hubtest::ScopedHubLookAndFeel lnf;
    Page page;
    page.setSize (1000, 650);
    hubtest::DesktopWindow window (page, 1000, 650);
    window.host.setTopLeftPosition (0, 0);
    ASSERT_TRUE (hubtest::waitUntilMapped (window.host));

    int closes = 0;
    std::unique_ptr<InfoSheet> sheet;
    const auto open = [&]
    {
        sheet = std::make_unique<InfoSheet> ("Installation Paths", "Quorvelle Piano", makeItems (3, true));
        sheet->onClose = [&] { ++closes; sheet.reset(); };
        sheet->captureBackground (page);
        page.addAndMakeVisible (*sheet);
    };
    const auto screen = [&page] (int x, int y) { return page.localPointToGlobal (juce::Point<int> (x, y)); };
    // Judged once the window handled the input (a pointer move after it was
    // seen) and what that posted ran.
    const auto handled = [&] { return hubtest::waitForHeldEvents (window.host, { 2, 2 }) && hubtest::pumpPostedMessages(); };

    // Escape with Shift or Ctrl does nothing; plain Escape closes.
    open();
    ASSERT_TRUE (hubtest::clickAt (screen (500, 200)));   // inside the card: gives the window the input focus
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet->hasKeyboardFocus (true); }));
    for (const auto* key : { "shift+Escape", "ctrl+Escape" })
    {
        ASSERT_TRUE (hubtest::xdotool ({ "key", key }));
        ASSERT_TRUE (handled());
        EXPECT_EQ (closes, 0) << key;
    }
    ASSERT_TRUE (hubtest::xdotool ({ "key", "Escape" }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return closes == 1; }));

    // A press in the card does nothing; one in the margin closes.
    open();
    ASSERT_TRUE (hubtest::clickAt (screen (260, 300)));
    ASSERT_TRUE (handled());
    EXPECT_EQ (closes, 1);
    ASSERT_TRUE (hubtest::clickAt (screen (50, 50)));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return closes == 2; }));

    // The window grew: the sheet still covers all of it.
    open();
    window.host.setSize (1200, 800);
    page.setSize (1200, 800);
    EXPECT_EQ (sheet->getBounds(), page.getLocalBounds());
    ASSERT_TRUE (hubtest::waitUntilMapped (window.host));
    ASSERT_TRUE (hubtest::clickAt (screen (1150, 760)));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return closes == 3; }));

    // Done closes too.
    open();
    ASSERT_TRUE (hubtest::clickAt (sheet->getDoneButton().getScreenBounds().getCentre()));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return closes == 4; }));

    ASSERT_TRUE (handled());
    EXPECT_EQ (page.presses, 0);
}
