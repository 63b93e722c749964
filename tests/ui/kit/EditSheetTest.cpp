/*
 * Tests the modal edit sheet: a card of labelled field rows in a scrolling viewport, plus a status
 * area and Save and Cancel buttons, laid over a blurred, darkened copy of the page beneath. The
 * layout tests fix exact rectangles for large windows and check that tiny windows give no negative
 * sizes. collectChanges is checked for which fields it reports, in what order, and how integer and
 * toggle text becomes values. Save and close are checked so that the owner may delete the sheet
 * from either callback. The real-window tests use clicks and key presses to check focus, Escape,
 * Tab order, and that clicks beside the card never reach the page.
 */
#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "ui/kit/EditSheet.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using Kind = EditSheet::FieldKind;

// Each entry reads as key, label, starting text, kind and an editable flag; only "sku" has false,
// and the Escape test treats its row (index 2) as the read-only one.
std::vector<EditSheet::Field> productFields()
{
    return {
        { "name", "Name", "Strings", Kind::text, true },
        { "price", "Price (cents)", "4900", Kind::integer, true },
        { "sku", "Product id", "QS-1", Kind::text, false },
        { "description", "Description", "Lush strings.", Kind::multiLineText, true },
    };
}

/** A page under the sheet that counts the clicks reaching it. */
struct Page : juce::Component
{
    // Each click that reaches the page counts here, so a count of zero proves that the sheet
    // swallowed every click beside its card.
    void mouseDown (const juce::MouseEvent&) override { ++clicks; }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff3050a0));
        g.setColour (juce::Colours::white);
        // The white bar spans x 40 to 240 and y 40 to 100; the backdrop test samples inside it at
        // (140, 70), on its top edge at (140, 40) and above it at (140, 10).
        g.fillRect (40, 40, 200, 60);
    }
    int clicks = 0;
};

class EditSheetTest : public ::testing::Test
{
protected:
    // Every test runs under the hub look and feel for its whole lifetime, so the sheet is measured
    // and drawn with it.
    hubtest::ScopedHubLookAndFeel lnf;
};

juce::Rectangle<int> visibleBox (GlassButton& button)
{
    // A GlassButton's bounds include glowMargin on every side for its glow; the expected
    // rectangles below are written for the drawn box inside that margin.
    return button.getBounds().reduced (GlassButton::glowMargin);
}
} // namespace

TEST_F (EditSheetTest, LaysOutTheCardInALargeWindow)
{
    EditSheet sheet ("Edit product", { { "a", "A", "1", Kind::text, true },
                                       { "b", "B", "2", Kind::text, true },
                                       { "c", "C", "3", Kind::text, true },
                                       { "d", "D", "4", Kind::multiLineText, true } });
    sheet.setBounds (0, 0, 1000, 650);

    // The card keeps its full 560 x 540 size and is centred: (1000 - 560) / 2 = 220 and (650 -
    // 540) / 2 = 55.
    EXPECT_EQ (sheet.getCardBounds(), juce::Rectangle<int> (220, 55, 560, 540));
    // The viewport is inset 20 px on each side (520 = 560 - 40) and starts 50 px below the card
    // top (105 = 55 + 50). It ends 10 px above the button row: 105 + 424 = 529 = 539 - 10.
    EXPECT_EQ (sheet.getViewport().getBounds(), juce::Rectangle<int> (240, 105, 520, 424));
    // Cancel's right edge, 664 + 96 = 760, is 20 px inside the card's right edge at 780; its
    // bottom, 575, is 20 px above the card's bottom at 595.
    EXPECT_EQ (visibleBox (sheet.getCancelButton()), juce::Rectangle<int> (664, 539, 96, 36));
    // Save sits 8 px left of Cancel: 556 + 100 = 656 = 664 - 8.
    EXPECT_EQ (visibleBox (sheet.getSaveButton()), juce::Rectangle<int> (556, 539, 100, 36));
    // The status area takes what is left of the row, from the viewport's left edge to 10 px before
    // Save: 240 + 306 = 546.
    EXPECT_EQ (sheet.getStatusBounds(), juce::Rectangle<int> (240, 539, 306, 36));

    // Three text rows and one multi-line row.
    EXPECT_EQ (sheet.getContent().getHeight(), 298);
    // The content matches the viewport width, so no horizontal scrolling is needed.
    EXPECT_EQ (sheet.getContent().getWidth(), 520);
    const auto& rows = sheet.getContent().getRows();
    // Each row is a 16 px label over a 32 px editor, then a 12 px gap, so the next label starts at
    // 60. Three such rows plus the last label reach 196; the 90 px multi-line editor and the final
    // gap give 196 + 90 + 12 = 298.
    EXPECT_EQ (rows[0].labelBounds, juce::Rectangle<int> (0, 0, 520, 16));
    EXPECT_EQ (rows[0].editor->getBounds(), juce::Rectangle<int> (0, 16, 520, 32));
    EXPECT_EQ (rows[1].labelBounds.getY(), 60);
    EXPECT_EQ (rows[3].editor->getBounds(), juce::Rectangle<int> (0, 196, 520, 90));
    // 298 px of rows fit in the 424 px viewport, so no scroll bar is shown.
    EXPECT_FALSE (sheet.getViewport().getVerticalScrollBar().isVisible());
    EXPECT_FALSE (sheet.getViewport().areEdgeFadesEnabled());
}

TEST_F (EditSheetTest, SmallWindowsShrinkTheCardAndScrollTheRows)
{
    EditSheet sheet ("Edit product", productFields());
    sheet.setBounds (0, 0, 500, 300);
    // Below the full size, the card keeps a 20 px margin on each side: 500 - 40 = 460 and 300 - 40
    // = 260.
    EXPECT_EQ (sheet.getCardBounds(), juce::Rectangle<int> (20, 20, 460, 260));
    // 144 = 224 - 10 - 70, far less than the 298 px of rows, so the vertical scroll bar must show.
    EXPECT_EQ (sheet.getViewport().getBounds(), juce::Rectangle<int> (40, 70, 420, 144));
    EXPECT_EQ (visibleBox (sheet.getCancelButton()), juce::Rectangle<int> (364, 224, 96, 36));
    EXPECT_EQ (visibleBox (sheet.getSaveButton()), juce::Rectangle<int> (256, 224, 100, 36));
    // 256 - 10 - 40 = 206: the status area shrinks with the card.
    EXPECT_EQ (sheet.getStatusBounds(), juce::Rectangle<int> (40, 224, 206, 36));
    EXPECT_EQ (sheet.getContent().getHeight(), 298);
    EXPECT_TRUE (sheet.getViewport().getVerticalScrollBar().isVisible());

    // A few pixels: everything collapses to empty, nothing negative.
    for (auto size : { juce::Point<int> (60, 70), juce::Point<int> (30, 20), juce::Point<int> (3, 2), juce::Point<int> (0, 0) })
    {
        // These sizes are smaller than the fixed margins and offsets, so every derived rectangle
        // would go negative unless it is clamped at zero.
        sheet.setBounds (0, 0, size.x, size.y);
        SCOPED_TRACE (size.toString());
        EXPECT_GE (sheet.getCardBounds().getWidth(), 0);
        EXPECT_GE (sheet.getCardBounds().getHeight(), 0);
        EXPECT_GE (sheet.getViewport().getWidth(), 0);
        EXPECT_GE (sheet.getViewport().getHeight(), 0);
        EXPECT_GE (sheet.getStatusBounds().getWidth(), 0);
        EXPECT_GE (visibleBox (sheet.getSaveButton()).getWidth(), 0);
        for (const auto& row : sheet.getContent().getRows())
            EXPECT_GE (row.labelBounds.getHeight(), 0);
        // Painting is also tried at each non-empty size; at 0 x 0 there is nothing to draw into.
        if (size.x > 0 && size.y > 0)
            hubtest::renderComponent (sheet);
    }
}

TEST_F (EditSheetTest, SaveReportsOnlyChangedEditableFields)
{
    // Each integer field gets its own awkward text below. The toggles start from "1", from
    // non-numeric text and from a number too big for int. Two read-only fields check that those
    // are never reported.
    EditSheet sheet ("Edit", {
        { "name", "Name", "Strings", Kind::text, true },
        { "same", "Same", "kept", Kind::text, true },
        { "a", "A", "5", Kind::integer, true },
        { "b", "B", "5", Kind::integer, true },
        { "c", "C", "5", Kind::integer, true },
        { "d", "D", "5", Kind::integer, true },
        { "e", "E", "5", Kind::integer, true },
        { "f", "F", "5", Kind::integer, true },
        { "g", "G", "5", Kind::integer, true },
        { "h", "H", "5", Kind::integer, true },
        { "i", "I", "5", Kind::integer, true },
        { "on", "On", "1", Kind::toggle, true },
        { "onAlone", "On, left alone", "1", Kind::toggle, true },
        { "abc", "Toggle from abc", "abc", Kind::toggle, true },
        { "huge", "Toggle from huge", "99999999999", Kind::toggle, true },
        { "locked", "Read-only", "x", Kind::text, false },
        { "lockedToggle", "Read-only toggle", "1", Kind::toggle, false },
        { "notes", "Notes", "line", Kind::multiLineText, true },
    });
    sheet.setBounds (0, 0, 1000, 650);

    const auto& rows = sheet.getContent().getRows();
    // Rows are found by key; an unknown key throws with its name, so a wrong key fails the test
    // clearly instead of dereferencing null.
    const auto editor = [&] (const char* key) -> juce::TextEditor&
    {
        for (const auto& row : rows)
            if (row.key == key)
                return *row.editor;
        throw std::runtime_error (key);
    };
    const auto toggle = [&] (const char* key) -> juce::ToggleButton&
    {
        for (const auto& row : rows)
            if (row.key == key)
                return *row.toggle;
        throw std::runtime_error (key);
    };

    // Starting text "1" and "99999999999" both give an on toggle, while "abc" gives off.
    EXPECT_TRUE (toggle ("on").getToggleState());
    EXPECT_FALSE (toggle ("abc").getToggleState());
    EXPECT_TRUE (toggle ("huge").getToggleState());
    EXPECT_FALSE (toggle ("lockedToggle").isEnabled());
    EXPECT_TRUE (editor ("locked").isReadOnly());
    EXPECT_TRUE (editor ("notes").isMultiLine());
    EXPECT_TRUE (editor ("notes").getReturnKeyStartsNewLine());

    // Nothing changed yet: an object without properties.
    auto changes = sheet.collectChanges();
    // With nothing changed the result is still an object, only an empty one, so the owner can
    // always read properties from it.
    ASSERT_NE (changes.getDynamicObject(), nullptr);
    EXPECT_EQ (changes.getDynamicObject()->getProperties().size(), 0);

    editor ("name").setText ("Brass");
    editor ("same").setText ("other");
    // Changes are judged against the starting text, not the edit history, so a value typed back to
    // its start counts as unchanged.
    editor ("same").setText ("kept");          // changed back: not reported
    const std::pair<const char*, const char*> integers[] = {
        { "a", "12abc" }, { "b", "abc" }, { "c", "" }, { "d", "  -42" }, { "e", "+7" },
        { "f", "99999999999" }, { "g", "-99999999999" }, { "h", "2147483648" }, { "i", "-2147483648" },
    };
    for (const auto& [key, text] : integers)
        editor (key).setText (text);
    toggle ("on").setToggleState (false, juce::dontSendNotification);
    toggle ("abc").setToggleState (true, juce::dontSendNotification);
    editor ("notes").setText ("line\nmore");

    changes = sheet.collectChanges();
    auto* object = changes.getDynamicObject();
    ASSERT_NE (object, nullptr);

    // Properties come out in field order, not edit order. "same" is back to its start, "onAlone"
    // and "huge" were never touched, and both read-only fields are left out.
    const juce::StringArray expectedOrder { "name", "a", "b", "c", "d", "e", "f", "g", "h", "i", "on", "abc", "notes" };
    juce::StringArray order;
    for (const auto& p : object->getProperties())
        order.add (p.name.toString());
    EXPECT_EQ (order, expectedOrder);

    EXPECT_EQ (changes["name"].toString(), "Brass");
    constexpr int intMax = std::numeric_limits<int>::max(), intMin = std::numeric_limits<int>::min();
    // Leading digits are kept ("12abc" gives 12), text with no digits gives 0, and leading spaces
    // and a sign are accepted. Values out of range clamp to the int limits, including 2147483648,
    // one past the maximum.
    const std::pair<const char*, int> numbers[] = {
        { "a", 12 }, { "b", 0 }, { "c", 0 }, { "d", -42 }, { "e", 7 },
        { "f", intMax }, { "g", intMin }, { "h", intMax }, { "i", intMin },
    };
    for (const auto& [key, value] : numbers)
    {
        // Each value must be stored as an int, not as a string or a 64-bit number.
        EXPECT_TRUE (changes[key].isInt()) << key;
        EXPECT_EQ ((int) changes[key], value) << key;
    }
    // Toggles report 0 or 1 as ints.
    EXPECT_TRUE (changes["on"].isInt());
    EXPECT_EQ ((int) changes["on"], 0);
    EXPECT_EQ ((int) changes["abc"], 1);
    EXPECT_EQ (changes["notes"].toString(), "line\nmore");

    // A disabled editor is not reported either.
    editor ("name").setEnabled (false);
    // "name" still holds "Brass", but once its editor is disabled the field drops out of the
    // result.
    EXPECT_FALSE (sheet.collectChanges().hasProperty ("name"));
}

TEST_F (EditSheetTest, SaveHandsChangesToTheOwnerAndMayBeDisabled)
{
    // The sheet is owned through a pointer so that the Save callback below can destroy it.
    auto sheet = std::make_unique<EditSheet> ("Edit", productFields());
    sheet->setBounds (0, 0, 1000, 650);
    std::vector<juce::var> saved;
    sheet->onSave = [&] (const juce::var& changes) { saved.push_back (changes); };

    // Row 1 is "price"; its text "12abc" is reported as 12.
    sheet->getContent().getRows()[1].editor->setText ("12abc");
    // In JUCE, triggerClick posts the click and does not run it at once, so the test pumps
    // messages until onSave has run.
    sheet->getSaveButton().triggerClick();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return saved.size() == 1; }));
    EXPECT_EQ ((int) saved[0]["price"], 12);
    // Saving neither closes the sheet nor disables Save.
    EXPECT_FALSE (sheet->isClosing());
    EXPECT_TRUE (sheet->getSaveButton().isEnabled());

    // A disabled Save swallows the click: after the posted messages run, there is still only one
    // saved result.
    sheet->setSaveEnabled (false);
    sheet->getSaveButton().triggerClick();
    ASSERT_TRUE (hubtest::pumpPostedMessages());
    EXPECT_EQ (saved.size(), 1u);
    sheet->setSaveEnabled (true);

    // The owner may delete the sheet from its Save callback.
    bool called = false;
    // The callback destroys the sheet while it is still handling its own Save click; the sheet
    // must not touch itself after calling onSave.
    sheet->onSave = [&] (const juce::var&) { called = true; sheet.reset(); };
    sheet->getSaveButton().triggerClick();
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return called; }));
    EXPECT_EQ (sheet, nullptr);
}

TEST_F (EditSheetTest, ClosesOnceThroughAPostedMessage)
{
    auto sheet = std::make_unique<EditSheet> ("Edit", productFields());
    sheet->setBounds (0, 0, 1000, 650);
    int closes = 0;
    sheet->onClose = [&] { ++closes; sheet.reset(); };

    // Calling onClick directly runs Cancel at once: the sheet marks itself closing, but onClose
    // only comes from a posted message.
    sheet->getCancelButton().onClick();
    EXPECT_TRUE (sheet->isClosing());
    EXPECT_EQ (closes, 0);   // posted, not at once
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return closes == 1; }));
    EXPECT_EQ (sheet, nullptr);

    // Twice: one close. A sheet deleted before its close arrives: no call.
    auto second = std::make_unique<EditSheet> ("Edit", productFields());
    int secondCloses = 0;
    second->onClose = [&] { ++secondCloses; };
    // A second close while one is already pending adds no second call.
    second->close();
    second->close();
    ASSERT_TRUE (hubtest::pumpPostedMessages());
    EXPECT_EQ (secondCloses, 1);

    auto third = std::make_unique<EditSheet> ("Edit", productFields());
    int thirdCloses = 0;
    third->onClose = [&] { ++thirdCloses; };
    third->close();
    // Destroying the sheet drops its pending close, so onClose never runs on a dead sheet.
    third.reset();
    ASSERT_TRUE (hubtest::pumpPostedMessages());
    EXPECT_EQ (thirdCloses, 0);
}

TEST_F (EditSheetTest, PaintsOverABlurredDarkenedBackdrop)
{
    Page page;
    page.setSize (1000, 650);
    EditSheet sheet ("Edit product", productFields());
    sheet.setBounds (page.getLocalBounds());
    sheet.captureBackground (page);
    // The backdrop is stored at a quarter of the sheet's size in each direction, rounded down:
    // 1000 / 4 = 250 and 650 / 4 = 162.5, giving 162.
    ASSERT_TRUE (sheet.backdrop.isValid());
    EXPECT_EQ (sheet.backdrop.getWidth(), 250);
    EXPECT_EQ (sheet.backdrop.getHeight(), 162);

    // The white bar of the page shows through, blurred and darkened.
    const auto image = hubtest::renderComponent (sheet);
    // (140, 70) lies inside the page's white bar, so its brightness shows both the blur and the
    // darkening.
    const auto bar = image.getPixelAt (140, 70);
    EXPECT_GT (bar.getBrightness(), 0.3f);
    EXPECT_LT (bar.getBrightness(), 0.6f);   // darkened by the 0x8c black
    // Blurring spreads the bar's white past its edge, so the edge pixel is brighter than the plain
    // background 30 px above it.
    const auto edge = image.getPixelAt (140, 40);   // on the bar's edge: blurred between the two
    EXPECT_GT (edge.getBrightness(), image.getPixelAt (140, 10).getBrightness());

    // With the flag true, the status text is expected to be drawn in a strongly red colour; more
    // than 10 such pixels inside the status bounds count as shown.
    sheet.setStatus ("Could not save: 500", true);
    const auto withStatus = hubtest::renderComponent (sheet);
    const auto status = sheet.getStatusBounds();
    EXPECT_GT (hubtest::countPixels (withStatus, status, [] (juce::Colour c) { return c.getRed() > 150 && c.getGreen() < 120; }), 10);
}

// Real X input on a private display: the sheet takes the focus when added,
// Escape closes it only without Shift or Ctrl, clicks beside the card never
// reach the page, also after the window grew.
TEST_F (EditSheetTest, RealKeysAndClicks)
{
    // When the helper hands this test to a private display, this run stops here.
    if (hubtest::handedToPrivateDisplay (1600, 1000))
        return;

    Page page;
    page.setSize (1000, 650);
    hubtest::DesktopWindow window (page, 1000, 650);
    window.host.setTopLeftPosition (0, 0);
    ASSERT_TRUE (hubtest::waitUntilMapped (window.host));

    int closes = 0;
    std::vector<juce::var> saved;
    auto sheet = std::make_unique<EditSheet> ("Edit product", productFields());
    sheet->onClose = [&] { ++closes; };
    sheet->onSave = [&] (const juce::var& c) { saved.push_back (c); };
    // The sheet covers the whole page, so every click on the page lands on the sheet first.
    sheet->setBounds (page.getLocalBounds());
    sheet->captureBackground (page);
    page.addAndMakeVisible (*sheet);

    // Focus arrives without any click.
    window.host.toFront (true);
    // The sheet is expected to take keyboard focus by itself once added and the window is brought
    // to the front.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet->hasKeyboardFocus (true); }));

    // Judged once the window handled the click (a pointer move after it was
    // seen) and what it posted ran.
    const auto clickBesideCard = [&] (juce::Point<int> local)
    {
        ASSERT_TRUE (hubtest::clickAt (page.localPointToGlobal (local)));
        ASSERT_TRUE (hubtest::waitForHeldEvents (window.host, { 2, 2 }));
        ASSERT_TRUE (hubtest::pumpPostedMessages());
    };
    // (100, 300) is left of the card, which starts at x 220; (500, 20) is above it, since the card
    // starts at y 55.
    clickBesideCard ({ 100, 300 });
    clickBesideCard ({ 500, 20 });
    EXPECT_EQ (page.clicks, 0);
    EXPECT_EQ (closes, 0);

    // A real Save click with a changed field.
    sheet->getContent().getRows()[1].editor->setText ("99999999999");
    // visibleBox is in sheet coordinates, and the sheet sits at the page's origin, so adding the
    // page's screen position gives the screen point to click.
    ASSERT_TRUE (hubtest::clickAt (visibleBox (sheet->getSaveButton()).getCentre() + page.getScreenPosition()));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! saved.empty(); }));
    // The price text "99999999999" is clamped to the int maximum here too.
    EXPECT_EQ ((int) saved[0]["price"], std::numeric_limits<int>::max());

    // The window grows: the sheet follows, and the new margin absorbs clicks.
    window.host.setSize (1400, 900);
    page.setSize (1400, 900);
    EXPECT_EQ (sheet->getBounds(), page.getLocalBounds());
    EXPECT_EQ (sheet->getCardBounds(), juce::Rectangle<int> (420, 180, 560, 540));
    ASSERT_TRUE (hubtest::waitUntilMapped (window.host));
    // (1300, 850) lies in the new margin, right of the card's edge at 980 and below its bottom at
    // 720.
    clickBesideCard ({ 1300, 850 });
    EXPECT_EQ (page.clicks, 0);
    EXPECT_EQ (closes, 0);

    // Give the focus back to the sheet (the click on Save moved it).
    ASSERT_TRUE (window.focus (*sheet));
    // Escape with Shift or Ctrl held must neither close the sheet nor start closing it.
    for (const auto* held : { "shift+Escape", "ctrl+Escape" })
    {
        ASSERT_TRUE (hubtest::xdotool ({ "key", held }));
        ASSERT_TRUE (hubtest::waitForHeldEvents (window.host, { 2, 2 }));
        ASSERT_TRUE (hubtest::pumpPostedMessages());
        EXPECT_EQ (closes, 0) << held;
    }
    EXPECT_FALSE (sheet->isClosing());

    // A plain Escape closes, and the close arrives through the posted message.
    ASSERT_TRUE (hubtest::xdotool ({ "key", "Escape" }));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return closes == 1; }));
    EXPECT_EQ (page.clicks, 0);
    page.removeChildComponent (sheet.get());
}

// Escape in a field only leaves it: what was typed stays and the sheet
// takes the focus; a second Escape, or one on a button, closes. Tab goes
// round the sheet's own controls, and a field it reaches scrolls into view.
TEST_F (EditSheetTest, EscapeLeavesAFieldAndTabStaysInTheSheet)
{
    if (hubtest::handedToPrivateDisplay (1600, 1000))
        return;

    Page page;
    // At 533 x 333 the card is 493 x 293, which leaves a 177 px viewport for 298 px of rows, so
    // Tab has to scroll the rows.
    page.setSize (533, 333);
    hubtest::DesktopWindow window (page, 533, 333);
    ASSERT_TRUE (hubtest::waitUntilMapped (window.host));
    auto* peer = window.host.getPeer();
    ASSERT_NE (peer, nullptr);

    struct Case
    {
        const char* name;
        int row;   // -1: the Cancel button
    };
    // Row 0 is "name", row 2 the read-only "sku" and row 3 the multi-line "description".
    const Case cases[] = { { "single-line", 0 }, { "read-only", 2 }, { "multi-line", 3 }, { "cancel button", -1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int closes = 0;
        auto sheet = std::make_unique<EditSheet> ("Edit product", productFields());
        sheet->onClose = [&] { ++closes; };
        sheet->setBounds (page.getLocalBounds());
        page.addAndMakeVisible (*sheet);

        juce::Component* field = &sheet->getCancelButton();
        if (c.row >= 0)
            field = sheet->getContent().getRows()[(size_t) c.row].editor;
        ASSERT_TRUE (window.focus (*field));

        // Only a text editor gets the first, field-leaving Escape; with the Cancel button focused,
        // the next Escape is expected to close at once.
        if (auto* editor = dynamic_cast<juce::TextEditor*> (field))
        {
            const auto text = editor->getText();
            // The key goes through the window's peer as a real press would; true means something
            // handled it.
            EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
            ASSERT_TRUE (hubtest::pumpPostedMessages());
            EXPECT_EQ (closes, 0);
            EXPECT_FALSE (sheet->isClosing());
            // false asks whether the sheet itself holds focus, not just one of its children.
            EXPECT_TRUE (sheet->hasKeyboardFocus (false));
            EXPECT_EQ (editor->getText(), text);
        }

        // This is the second Escape for the fields, or the first one on the button.
        EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return closes == 1; }));
        page.removeChildComponent (sheet.get());
    }

    // Tab from the last field goes to Save and Cancel, then round to the
    // first field; the rows scroll so that the focused one shows.
    auto sheet = std::make_unique<EditSheet> ("Edit product", productFields());
    sheet->setBounds (page.getLocalBounds());
    page.addAndMakeVisible (*sheet);
    auto& rows = sheet->getContent().getRows();
    // The expected Tab order is every row editor top to bottom, then Save, then Cancel, then
    // wrapping back to the first editor.
    std::vector<juce::Component*> order;
    for (auto& row : rows)
        order.push_back (row.editor);
    order.push_back (&sheet->getSaveButton());
    order.push_back (&sheet->getCancelButton());
    order.push_back (rows.front().editor);

    // From the sheet itself (where Escape leaves the focus) Tab enters the
    // sheet at its first control, Shift+Tab at its last.
    ASSERT_TRUE (window.focus (*sheet));
    // Shift+Tab from the sheet lands on Cancel, its last control, and does not leave the sheet.
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &sheet->getCancelButton());
    ASSERT_TRUE (window.focus (*sheet));
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey)));
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), order.front());

    ASSERT_TRUE (window.focus (*order.front()));
    auto& viewport = sheet->getViewport();
    // Only rows inside the content need scrolling. Their bounds are in content coordinates, the
    // same space as the viewport's view area, so the two can be compared directly.
    for (size_t i = 1; i < order.size(); ++i)
    {
        EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey)));
        EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), order[i]) << "tab " << i;
        // The sheet follows the focus by the framework's posted focus callback.
        if (sheet->getContent().isParentOf (order[i]))
            EXPECT_TRUE (hubtest::pumpUntil ([&] { return viewport.getViewArea().contains (order[i]->getBounds()); }))
                << "tab " << i;
    }
    page.removeChildComponent (sheet.get());
}
