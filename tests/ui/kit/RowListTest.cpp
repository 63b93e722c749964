// Row lists: stacking and heights, the row's button geometry and text room,
// the heading's upper case, and callbacks that rebuild the list or the row
// that called them.
#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "ui/kit/GlassViewport.h"
#include "ui/kit/HubFont.h"
#include "ui/kit/RowList.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The width expected of an action button: the text's width in Semibold 12.5, rounded up, plus 34,
// and never less than 84. Text 40.2 wide gives 41 + 34 = 75, so 84; text 80.3 wide gives 81 + 34 =
// 115.
int measuredActionWidth (const juce::String& text)
{
    return juce::jmax (84, (int) std::ceil (makeHubFont ("Semibold", 12.5f).getStringWidthFloat (text)) + 34);
}

/** The topmost and bottommost pixel rows holding bright (text) pixels. */
std::pair<int, int> textRows (const juce::Image& image, int fromX, int toX, float threshold = 0.3f)
{
    // Each row is scanned from fromX up to toX, and the break stops at its first bright pixel.
    // Both results stay -1 when no pixel is brighter than the threshold.
    int first = -1, last = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = fromX; x < toX; ++x)
            if (image.getPixelAt (x, y).getBrightness() > threshold)
            {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
    return { first, last };
}

/** The rightmost pixel column holding bright (text) pixels in the rows. */
int rightmostText (const juce::Image& image, int fromY, int toY)
{
    // Scans columns from the right edge leftwards and returns the first one with a pixel brighter
    // than 0.6 in the rows fromY to toY; returns -1 when there is none.
    for (int x = image.getWidth() - 1; x >= 0; --x)
        for (int y = fromY; y < toY; ++y)
            if (image.getPixelAt (x, y).getBrightness() > 0.6f)
                return x;
    return -1;
}

// lnf is declared first, so the look and feel is installed before the list is built and removed
// only after the list is destroyed.
struct RowListFixture : ::testing::Test
{
    hubtest::ScopedHubLookAndFeel lnf;
    RowList list;
};
} // namespace

TEST_F (RowListFixture, StacksEntriesEightPixelsApartAndReportsTheirHeight)
{
    list.setSize (600, 10);
    EXPECT_EQ (list.getTotalHeight(), 0);
    list.addHeading ("Notation apps");
    // A heading alone is 40 tall, with no gap after it.
    EXPECT_EQ (list.getTotalHeight(), 40);
    auto* first = list.addRow ("Sibelius");
    auto* second = list.addRow ("Dorico");
    // 40 heading + 8 + 66 row + 8 + 66 row = 188; gaps lie only between entries.
    EXPECT_EQ (list.getTotalHeight(), 188);

    EXPECT_EQ (list.getEntry (0)->getBounds(), juce::Rectangle<int> (0, 0, 600, 40));
    EXPECT_EQ (first->getBounds(), juce::Rectangle<int> (0, 48, 600, 66));
    // 48 = 40 + 8 for the first row, and 122 = 48 + 66 + 8 for the second.
    EXPECT_EQ (second->getBounds(), juce::Rectangle<int> (0, 122, 600, 66));
    EXPECT_TRUE (second->isVisible());
    EXPECT_EQ (second->getName(), "Dorico");

    list.clear();
    EXPECT_EQ (list.getTotalHeight(), 0);
    EXPECT_EQ (list.getNumEntries(), 0);
    // clear removes the child components as well as the entries.
    EXPECT_EQ (list.getNumChildComponents(), 0);
    ASSERT_TRUE (hubtest::pumpPostedMessages());

    // In a glass viewport, sized by its height for the width.
    GlassViewport viewport;
    viewport.setBounds (0, 0, 600, 400);
    // false keeps the viewport from deleting the list, which belongs to the fixture.
    viewport.setViewedComponent (&list, false);
    list.addHeading ("General");
    list.addRow ("Version");
    list.addRow ("Window scale");
    layoutViewportContent (viewport, list, 320, [this] (int) { return list.getTotalHeight(); }, 0, 56);
    // The same heading and two rows give 188 again once the layout has sized the list for its
    // width.
    EXPECT_EQ (list.getHeight(), 188);
}

TEST_F (RowListFixture, ButtonsShowWithTheirCallbacksAndSitAtTheRight)
{
    // With no callbacks set, both buttons start hidden.
    ListRow row ("Version");
    row.setSize (600, 66);
    EXPECT_FALSE (row.actionButton.isVisible());
    EXPECT_FALSE (row.moreButton.isVisible());
    EXPECT_EQ (row.moreButton.getTooltip(), "More");

    // Boxes 30 tall, centred: bounds top 18 - 12, height 54.
    row.setMoreAction ([] (juce::Component&) {});
    // The right inset is 18: 600 - 18 - 32 = 550 for a 32-wide box, less 12 of padding gives 538,
    // and the width is 32 + 24 = 56.
    EXPECT_EQ (row.moreButton.getBounds(), juce::Rectangle<int> (538, 6, 56, 54));

    row.setAction ("OK", [] {});
    // "OK" plus 34 is below the minimum, so the button keeps 84.
    EXPECT_EQ (row.getActionButtonWidth(), 84);
    EXPECT_EQ (row.actionButton.getButtonText(), "OK");
    // 524 is the inner width 564 less 40, the More box and its gap. The action box ends at 542, so
    // 542 - 84 - 12 = 446, and the width is 84 + 24.
    EXPECT_EQ (row.actionButton.getBounds(), juce::Rectangle<int> (18 + 524 - 84 - 12, 6, 108, 54));

    const juce::String longText ("Install Notation Support Files");
    row.setAction (longText, [] {});
    const int e = measuredActionWidth (longText);
    ASSERT_GT (e, 84);
    EXPECT_EQ (row.getActionButtonWidth(), e);
    EXPECT_EQ (row.actionButton.getBounds(), juce::Rectangle<int> (18 + 524 - e - 12, 6, e + 24, 54));

    // Narrow: the action box is cut to what is left.
    row.setSize (150, 66);
    // The inner width is 150 - 36 = 114, so the More button sits at 18 + 114 - 32 - 12 = 88.
    EXPECT_EQ (row.moreButton.getBounds(), juce::Rectangle<int> (18 + 114 - 32 - 12, 6, 56, 54));
    // Only 114 - 40 = 74 is left, less than the measured width, so the box is 74 wide and starts
    // at the left inset less its padding.
    EXPECT_EQ (row.actionButton.getBounds(), juce::Rectangle<int> (18 - 12, 6, 74 + 24, 54));

    // A few pixels wide: no negative sizes.
    for (int width : { 40, 20, 3, 0 })
    {
        row.setSize (width, 66);
        EXPECT_GE (row.actionButton.getWidth(), 0) << width;
        EXPECT_GE (row.moreButton.getWidth(), 0) << width;
        // Painting at these widths must also get through without trouble.
        hubtest::renderComponent (row);
    }

    // Clearing a callback hides its button.
    row.setSize (600, 66);
    // A null callback hides the button even though a label is given.
    row.setAction ("OK", nullptr);
    EXPECT_FALSE (row.actionButton.isVisible());
    row.setMoreAction (nullptr);
    EXPECT_FALSE (row.moreButton.isVisible());
}

TEST_F (RowListFixture, TitleGetsTheRoomTheButtonsLeaveAndMovesUpForADetail)
{
    ListRow row ("A title long enough to run into every button placed at the right of this row, and then some more words");
    row.setSize (600, 66);

    auto image = hubtest::renderComponent (row);
    const auto alone = textRows (image, 18, 300);
    // 600 - 18 - 12 = 570 is where the text may end; more than 500 shows it was not cut short.
    EXPECT_GT (rightmostText (image, 20, 46), 500);   // no buttons: the text runs to 600 - 18 - 12

    row.setDetail ("Installed 1.2.0");
    image = hubtest::renderComponent (row);
    // A detail line moves the title's first text row up by 9 pixels, give or take 1.
    EXPECT_NEAR (textRows (image, 18, 300).first, alone.first - 9, 1);

    // The detail line alone lies in its 16 px below the title's 20.
    ListRow detailOnly ("");
    detailOnly.setSize (600, 66);
    detailOnly.setDetail ("Installed 1.2.0");
    const auto detailRows = textRows (hubtest::renderComponent (detailOnly), 18, 300);
    // The detail's text starts no higher than row 34 and ends before row 50.
    EXPECT_GE (detailRows.first, 14 + 20);
    EXPECT_LT (detailRows.second, 14 + 36);

    // Both buttons reserve the action width + 40 + 12; the title stops there.
    row.setDetail ({});
    row.setMoreAction ([] (juce::Component&) {});
    row.setAction ("Check Now", [] {});
    // With an action width of 84 this gives 18 + 564 - 136 = 446.
    const int textEnd = 18 + (600 - 36) - (row.getActionButtonWidth() + 40 + 12);
    // Calls paint alone, so the child buttons are not drawn and every bright column belongs to the
    // title.
    image = hubtest::renderWith (600, 66, [&row] (juce::Graphics& g) { row.paint (g); }, juce::Colours::black);
    const int right = rightmostText (image, 25, 45);
    EXPECT_LE (right, textEnd);
    // The title ends within 30 pixels of its limit: it uses the room and is not stopped early.
    EXPECT_GT (right, textEnd - 30);

    // Only a More button: 32 + 12.
    row.setAction ("Check Now", nullptr);
    image = hubtest::renderWith (600, 66, [&row] (juce::Graphics& g) { row.paint (g); }, juce::Colours::black);
    // 18 + 564 - 44 = 538.
    EXPECT_LE (rightmostText (image, 25, 45), 18 + 564 - 44);
    EXPECT_GT (rightmostText (image, 25, 45), 18 + 564 - 44 - 30);
}

TEST_F (RowListFixture, HeadingIsPaintedUpperCase)
{
    ListHeading given ("Notation apps"), upper ("NOTATION APPS");
    EXPECT_EQ (given.getText(), "Notation apps");
    EXPECT_EQ (given.getName(), "Notation apps");
    given.setSize (400, 40);
    upper.setSize (400, 40);
    // Identical renders of the mixed-case and the upper-case heading show the painting turns the
    // text into upper case, while getText and getName keep it as it was given.
    const auto a = hubtest::renderComponent (given), b = hubtest::renderComponent (upper);
    int differing = 0, lit = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 400; ++x)
        {
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
            lit += a.getPixelAt (x, y).getBrightness() > 0.2f ? 1 : 0;
        }
    EXPECT_EQ (differing, 0);
    // Two blank renders would also be identical; more than 50 lit pixels shows that text was
    // drawn.
    EXPECT_GT (lit, 50);
    // The text's bottom sits above the last 8 pixels.
    EXPECT_LT (textRows (a, 0, 400).second, 32);
}

TEST_F (RowListFixture, ButtonsCallTheirCallbacksAndMoreHandsItselfOver)
{
    list.setSize (600, 300);
    auto* row = list.addRow ("Sound library");
    int actions = 0;
    juce::Component* anchor = nullptr;
    row->setAction ("Move", [&actions] { ++actions; });
    row->setMoreAction ([&anchor] (juce::Component& c) { anchor = &c; });

    row->actionButton.triggerClick();
    row->moreButton.triggerClick();
    // triggerClick delivers the click asynchronously in JUCE, so the loop has to be pumped before
    // the callbacks run.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return actions == 1 && anchor != nullptr; }));
    ASSERT_TRUE (hubtest::pumpPostedMessages());
    EXPECT_EQ (actions, 1);
    // The More callback receives the More button itself, for example to anchor a menu on it.
    EXPECT_EQ (anchor, &row->moreButton);
}

TEST_F (RowListFixture, CallbacksMayRebuildTheListOrReplaceTheirOwnAction)
{
    list.setSize (600, 400);
    int rebuilds = 0;
    std::function<void()> rebuild;
    // Each call clears the list, which deletes the row whose button is running this callback, then
    // builds a new heading and row.
    rebuild = [&]
    {
        list.clear();
        ++rebuilds;
        list.addHeading ("Tab " + juce::String (rebuilds));
        auto* row = list.addRow ("Row");
        row->setAction ("Rebuild", [&] { rebuild(); });
        row->setMoreAction ([&] (juce::Component&) { rebuild(); });
    };
    rebuild();

    for (int i = 0; i < 3; ++i)
    {
        // Entry 1 is the row after the heading; it is looked up again on each pass because the
        // previous one was deleted.
        auto* row = dynamic_cast<ListRow*> (list.getEntry (1));
        ASSERT_NE (row, nullptr);
        (i % 2 == 0 ? row->actionButton : row->moreButton).triggerClick();
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return rebuilds == i + 2; }));
    }
    EXPECT_EQ (list.getNumEntries(), 2);
    EXPECT_EQ (list.getEntry (0)->getName(), "Tab 4");

    // An action that replaces itself: the next click runs the new one.
    auto* row = dynamic_cast<ListRow*> (list.getEntry (1));
    juce::StringArray calls;
    // The action replaces itself while it runs, so the button's callback changes under the call in
    // progress.
    row->setAction ("Check Now", [&calls, row]
    {
        calls.add ("check");
        row->setAction ("Update", [&calls] { calls.add ("update"); });
    });
    row->actionButton.triggerClick();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return calls.size() == 1; }));
    EXPECT_EQ (row->actionButton.getButtonText(), "Update");
    row->actionButton.triggerClick();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return calls.size() == 2; }));
    EXPECT_EQ (calls.joinIntoString (","), "check,update");
}

// Real clicks: the button's own mouse handling continues after its callback
// cleared the list.
TEST_F (RowListFixture, RealClicksThatClearTheListRunClean)
{
    if (hubtest::handedToPrivateDisplay())
        return;

    list.setSize (600, 200);
    int rebuilds = 0;
    std::function<void()> rebuild;
    rebuild = [&]
    {
        list.clear();
        ++rebuilds;
        auto* row = list.addRow ("Row " + juce::String (rebuilds));
        row->setAction ("Rebuild", [&] { rebuild(); });
        row->setMoreAction ([&] (juce::Component&) { rebuild(); });
    };
    rebuild();

    // A real window, so the clicks go through the buttons' own mouse handling and not through
    // triggerClick.
    hubtest::DesktopWindow window (list, 600, 200);
    window.host.setTopLeftPosition (50, 50);
    ASSERT_TRUE (hubtest::waitUntilMapped (window.host));

    // Four real clicks, alternating action and More; with the first build that makes five rows, so
    // the last is "Row 5".
    for (int i = 0; i < 4; ++i)
    {
        auto* row = dynamic_cast<ListRow*> (list.getEntry (0));
        ASSERT_NE (row, nullptr);
        auto& button = i % 2 == 0 ? row->actionButton : row->moreButton;
        ASSERT_TRUE (hubtest::clickAt (button.getScreenBounds().getCentre()));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return rebuilds == i + 2; })) << i;
        // Lets posted messages run before the next lookup, so no work from the deleted row is left
        // pending.
        ASSERT_TRUE (hubtest::pumpPostedMessages());
    }
    EXPECT_EQ (list.getEntry (0)->getName(), "Row 5");
}
