// The filter bar: chip widths and centring measured with the code's own font
// call, selection and reporting, unchanged lists keeping their chips, focus
// looks that go away, and callbacks that give the bar new chips.
#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "ui/kit/FilterBar.h"
#include "ui/kit/HubFont.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// A chip is as wide as its label in the 12.5 pt Semibold hub font, rounded up, plus 28 px; a label
// 30.2 px wide gives 31 + 28 = 59.
int chipWidthFor (const juce::String& label)
{
    return (int) std::ceil (makeHubFont ("Semibold", 12.5f).getStringWidthFloat (label)) + 28;
}

// Labels of the selected chips, in chip order; empty when none is selected.
juce::StringArray selectedLabels (const FilterBar& bar)
{
    juce::StringArray labels;
    for (int i = 0; i < bar.getNumChips(); ++i)
        if (bar.getChip (i)->isSelected())
            labels.add (bar.getChip (i)->getButtonText());
    return labels;
}

struct FilterBarFixture : ::testing::Test
{
    FilterBarFixture()
    {
        // Every reported category is appended, so the tests can check both the order and any
        // repeats.
        bar.onCategorySelected = [this] (const juce::String& c) { reported.add (c); };
    }

    // triggerClick is posted, so the test waits until the callback has added one more report; it
    // fails if none arrives.
    void click (int chip)
    {
        const auto before = reported.size();
        bar.getChip (chip)->triggerClick();
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return reported.size() > before; }));
    }

    hubtest::ScopedHubLookAndFeel lnf;
    FilterBar bar;
    juce::StringArray reported;
};
} // namespace

TEST_F (FilterBarFixture, ChipsAreMeasuredAndCentredInTheBar)
{
    const juce::StringArray labels { "All", "Piano", "Orchestral Strings" };
    // Passing true puts an "All" chip first, so two categories give three chips.
    bar.setCategories ({ "Piano", "Orchestral Strings" }, true);
    EXPECT_EQ (bar.getName(), "Filter");
    ASSERT_EQ (bar.getNumChips(), 3);

    int total = 0;
    for (const auto& label : labels)
        total += chipWidthFor (label);
    // Three chips have two 6 px gaps between them.
    total += 2 * 6;

    for (int barWidth : { 400, 800, 101, 60 })   // the last two narrower than the row
    {
        bar.setSize (barWidth, 30);
        // The row's left edge is half the bar width minus half the row width, each halved with
        // integer division. A row wider than the bar therefore starts at a negative x and
        // overflows both edges evenly, while every chip keeps its measured width.
        int x = barWidth / 2 - total / 2;
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (bar.getChip (i)->getBounds(), juce::Rectangle<int> (x, 0, chipWidthFor (labels[i]), 30))
                << barWidth << " #" << i;
            EXPECT_EQ (bar.getChip (i)->getButtonText(), labels[i]);
            x += chipWidthFor (labels[i]) + 6;
        }
        if (barWidth < total)
            EXPECT_LT (bar.getChip (0)->getX(), 0);
    }
}

TEST_F (FilterBarFixture, ClickingSelectsAndReportsTheCategory)
{
    bar.setSize (400, 30);
    bar.setCategories ({ "Piano", "Strings" }, true);
    EXPECT_EQ (selectedLabels (bar), juce::StringArray ("All"));
    // With "All" selected, the selected category is the empty string, which is also what clicking
    // "All" reports.
    EXPECT_EQ (bar.getSelectedCategory(), "");

    click (2);
    EXPECT_EQ (selectedLabels (bar), juce::StringArray ("Strings"));
    EXPECT_EQ (bar.getSelectedCategory(), "Strings");
    click (2);   // the selected one again still reports
    click (0);
    EXPECT_EQ (selectedLabels (bar), juce::StringArray ("All"));
    // Clicking the already selected chip reports again, and "All" reports "".
    EXPECT_EQ (reported, juce::StringArray ({ "Strings", "Strings", "" }));

    // Exact, case-sensitive matching; an unknown category selects nothing.
    for (const auto& category : { "strings", "Brass" })
    {
        // Matching is exact and case-sensitive, so "strings" and "Brass" both leave no chip
        // selected.
        bar.setSelectedCategory (category);
        EXPECT_TRUE (selectedLabels (bar).isEmpty()) << category;
    }

    // The selection survives new chips that include it.
    bar.setSelectedCategory ("Strings");
    // This list has no "All" chip, so only the two named chips remain.
    bar.setCategories ({ "Brass", "Strings" }, false);
    EXPECT_EQ (selectedLabels (bar), juce::StringArray ("Strings"));
    EXPECT_EQ (bar.getNumChips(), 2);
}

TEST_F (FilterBarFixture, TheSameListKeepsItsChipsAndAnEmptyFirstListMakesNone)
{
    // The bar starts with no chips, and an empty list makes none, not even "All", whatever the
    // flag.
    bar.setCategories ({}, true);   // what the bar already has
    EXPECT_EQ (bar.getNumChips(), 0);
    bar.setSize (300, 30);          // lays out nothing without failing
    bar.setCategories ({}, false);
    EXPECT_EQ (bar.getNumChips(), 0);

    bar.setCategories ({ "Products", "Users", "Messages" }, false);
    auto* first = bar.getChip (0);
    // The same list with the same flag keeps the existing chip objects. Changing the flag rebuilds
    // them, and with four children no old chip is left behind.
    bar.setCategories ({ "Products", "Users", "Messages" }, false);
    EXPECT_EQ (bar.getChip (0), first);
    bar.setCategories ({ "Products", "Users", "Messages" }, true);
    EXPECT_NE (bar.getChip (0), first);
    EXPECT_EQ (bar.getChip (0)->getButtonText(), "All");
    EXPECT_EQ (bar.getNumChildComponents(), 4);
}

TEST_F (FilterBarFixture, ChipLooksFollowSelectionAndFocus)
{
    // Keyboard focus moves between real windows: another test's window on a
    // shared display could take it meanwhile.
    if (hubtest::handedToPrivateDisplay())
        return;

    bar.setSize (400, 30);
    bar.setCategories ({ "Piano", "Strings" }, true);
    auto* plain = bar.getChip (1);
    // (4, 15) is near the left end of the 30 px tall chip, halfway down, where a panel shows if
    // one is drawn.
    const auto centreLeft = [plain] { return hubtest::renderComponent (*plain).getPixelAt (4, 15); };

    const auto unselected = centreLeft();
    EXPECT_EQ (unselected, juce::Colour (juce::Colours::black));   // no panel
    bar.setSelectedCategory ("Piano");
    const auto selected = centreLeft();
    EXPECT_GT (selected.getBrightness(), 0.15f);

    // Focus gives the faint panel, and losing it repaints the chip in its
    // window so the look goes away.
    bar.setSelectedCategory ({});
    // The host records the clip rectangle of each paint, to prove that the chip's area is painted
    // again after focus leaves it.
    struct Counting : juce::Component
    {
        void paint (juce::Graphics& g) override { clips.add (g.getClipBounds()); }
        juce::Array<juce::Rectangle<int>> clips;
    } host;
    juce::TextButton elsewhere ("Elsewhere");
    elsewhere.setWantsKeyboardFocus (true);
    host.setSize (400, 100);
    host.addAndMakeVisible (bar);
    host.addAndMakeVisible (elsewhere);
    elsewhere.setBounds (300, 60, 90, 30);
    hubtest::DesktopWindow window (host, 400, 100);
    // The look of the keyboard focus, which shows once the keyboard is in use.
    lnf.lookAndFeel.getFocusVisibility().noteKeyboardUse();
    // The focus look is expected to be fainter than the selected panel but above black.
    ASSERT_TRUE (window.focus (*plain));
    const auto focused = centreLeft();
    EXPECT_GT (focused.getBrightness(), 0.02f);
    EXPECT_LT (focused.getBrightness(), selected.getBrightness());

    // Waiting first lets earlier repaints finish, so only paints after the focus moves are
    // counted.
    hubtest::pumpFor (100);
    host.clips.clear();
    ASSERT_TRUE (window.focus (elsewhere));
    // The chip's bounds within the bar, moved by the bar's position, give its area in the host's
    // coordinates.
    const auto chipArea = plain->getBoundsInParent() + bar.getPosition();
    EXPECT_TRUE (hubtest::pumpUntil ([&]
    {
        for (const auto& clip : host.clips)
            if (clip.intersects (chipArea))
                return true;
        return false;
    })) << "the chip was not painted again";
    EXPECT_EQ (centreLeft(), unselected);
}

TEST_F (FilterBarFixture, TheCallbackMayGiveTheBarNewChips)
{
    bar.setSize (500, 30);
    int round = 0;
    // Each report replaces the chips from inside the click. Odd rounds have no "All" and even
    // rounds have it: "Start", then "Round 1", then "All" (reported as ""), then "Round 3", ending
    // with "All" first.
    bar.onCategorySelected = [this, &round] (const juce::String& c)
    {
        reported.add (c);
        ++round;
        bar.setCategories ({ "Round " + juce::String (round), "Other" }, round % 2 == 0);
    };
    bar.setCategories ({ "Start" }, false);

    for (int i = 0; i < 4; ++i)
    {
        const auto before = reported.size();
        // Chip 0 is looked up anew each round, since the previous one was destroyed by the
        // callback.
        bar.getChip (0)->triggerClick();
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return reported.size() > before; }));
    }
    ASSERT_TRUE (hubtest::pumpPostedMessages());
    EXPECT_EQ (reported, juce::StringArray ({ "Start", "Round 1", "", "Round 3" }));
    EXPECT_EQ (bar.getChip (0)->getButtonText(), "All");
}

TEST_F (FilterBarFixture, RealClicksThatReplaceTheChipsRunClean)
{
    if (hubtest::handedToPrivateDisplay())
        return;

    bar.setSize (500, 30);
    int round = 0;
    bar.onCategorySelected = [this, &round] (const juce::String& c)
    {
        reported.add (c);
        ++round;
        bar.setCategories ({ "Round " + juce::String (round), "Other" }, round % 2 == 0);
    };
    bar.setCategories ({ "Start" }, false);

    hubtest::DesktopWindow window (bar, 500, 30);
    window.host.setTopLeftPosition (50, 50);
    ASSERT_TRUE (hubtest::waitUntilMapped (window.host));

    for (int i = 0; i < 4; ++i)
    {
        // The chip's screen position is read afresh each round, and waiting for exactly i + 1
        // reports makes a doubled report fail.
        ASSERT_TRUE (hubtest::clickAt (bar.getChip (0)->getScreenBounds().getCentre()));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return reported.size() == i + 1; })) << i;
        ASSERT_TRUE (hubtest::pumpPostedMessages());
    }
    EXPECT_EQ (reported, juce::StringArray ({ "Start", "Round 1", "", "Round 3" }));
}
