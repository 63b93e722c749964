/*
 * A modal editing sheet: a blurred snapshot of the page behind, darkened, with a centred card
 * holding a title, a scrolling list of labelled fields, a status line, and Save and Cancel
 * buttons. Content builds one toggle or text editor per Field and lays the rows out at fixed
 * heights. On Save it collects only the values that differ from those it was built with. The sheet
 * follows its parent's size, grabs focus once showing, and reports through onSave and onClose;
 * onClose is posted, so the owner may delete the sheet from it.
 */
#include "ui/kit/EditSheet.h"

#include "ui/kit/HubColours.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/KeyboardFocus.h"

#include <limits>

namespace
{
juce::Font sheetFont (const char* family, float height)
{
    return juce::Font (family, height, juce::Font::plain);
}

bool isBlank (juce::juce_wchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/** Reads an integer as C's atol does (leading blanks, a sign, the digits up
    to the first other character, 0 without digits), but a number beyond the
    int range is clamped to it instead of wrapping into another number. */
int readClampedInteger (const juce::String& text)
{
    // The bounds are held in 64 bits, so that one past the int range can be held and negated.
    constexpr auto intMax = (juce::int64) std::numeric_limits<int>::max();
    constexpr auto intMin = (juce::int64) std::numeric_limits<int>::min();

    auto p = text.getCharPointer();
    while (isBlank (*p))
        ++p;

    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }

    juce::int64 value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = juce::jmin (intMax + 1, value * 10 + (juce::int64) (*p - '0'));

    return (int) juce::jlimit (intMin, intMax, negative ? -value : value);
}
} // namespace

//==============================================================================
void EditSheet::Content::buildEditors (const std::vector<Field>& fields)
{
    // Rows are cleared together with both control lists, so no row keeps a pointer to a control
    // from an earlier build.
    rows.clear();
    editors.clear();
    toggles.clear();

    for (const auto& field : fields)
    {
        // Both control pointers start null and the label bounds start empty; resized fills in the
        // bounds.
        Row row { field.key, field.label, field.value, field.kind, nullptr, nullptr, {} };

        if (field.kind == FieldKind::toggle)
        {
            auto* toggle = toggles.add (new juce::ToggleButton());
            // The value text, read as an integer, sets the toggle: "1" or "-3" is on, while "0",
            // "" or "yes" is off.
            toggle->setToggleState (readClampedInteger (field.value) != 0, juce::dontSendNotification);
            toggle->setEnabled (field.editable);
            toggle->setColour (juce::ToggleButton::textColourId, juce::Colours::white);
            toggle->setColour (juce::ToggleButton::tickColourId, juce::Colours::white);
            toggle->setColour (juce::ToggleButton::tickDisabledColourId, juce::Colours::white.withAlpha ((juce::uint8) 0x66));
            addAndMakeVisible (toggle);
            row.toggle = toggle;
        }
        else
        {
            const bool multiLine = field.kind == FieldKind::multiLineText;
            auto* editor = editors.add (new juce::TextEditor());
            editor->setMultiLine (multiLine, multiLine);
            editor->setReturnKeyStartsNewLine (multiLine);
            editor->setReadOnly (! field.editable);
            editor->setFont (sheetFont ("SF Pro Text", 13.5f));
            styleTextEditor (*editor, false, multiLine);
            // Escape goes on to the sheet, which takes the focus from the
            // editor; a second Escape closes.
            editor->setEscapeAndReturnKeysConsumed (false);
            // Read-only fields are drawn in the muted colour; collectChanges skips them.
            if (! field.editable)
                editor->setColour (juce::TextEditor::textColourId, HubColours::textMuted);
            editor->setText (field.value, false);
            addAndMakeVisible (editor);
            row.editor = editor;
        }

        rows.push_back (std::move (row));
    }

    // Lays the new rows out at the current size at once.
    resized();
}

// Matches resized: a 16-pixel label, a 32-pixel control (90 for multi-line text) and a 12-pixel
// gap, so each row is 60 or 118; the width is not used.
int EditSheet::Content::rowsHeight (int) const
{
    int height = 0;
    for (const auto& row : rows)
        height += row.kind == FieldKind::multiLineText ? 118 : 60;
    return height;
}

juce::var EditSheet::Content::collectChanges() const
{
    auto* changes = new juce::DynamicObject();
    // The var takes the object at once, so it is released with the result; when nothing changed,
    // an empty object is returned.
    juce::var result (changes);

    for (const auto& row : rows)
    {
        if (row.toggle != nullptr)
        {
            // Toggles are compared as integers, not as text: an initial "5" left ticked is no
            // change, and a change is stored as 1 or 0.
            const bool initial = readClampedInteger (row.initialValue) != 0;
            if (row.toggle->getToggleState() != initial)
                changes->setProperty (row.key, row.toggle->getToggleState() ? 1 : 0);
            continue;
        }

        // Read-only or disabled editors give no change, whatever their text.
        if (row.editor == nullptr || row.editor->isReadOnly() || ! row.editor->isEnabled())
            continue;

        const auto text = row.editor->getText();
        // Exact text comparison: an edit typed back to the original sends nothing.
        if (text == row.initialValue)
            continue;

        // Integer fields are sent as numbers read like atol, so "42 apples" becomes 42 and "abc"
        // becomes 0.
        if (row.kind == FieldKind::integer)
            changes->setProperty (row.key, readClampedInteger (text));
        else
            changes->setProperty (row.key, text);
    }
    return result;
}

void EditSheet::Content::paint (juce::Graphics& g)
{
    g.setColour (HubColours::textMuted);
    g.setFont (sheetFont ("SF Pro Text", 11.5f));
    for (const auto& row : rows)
        g.drawText (row.label, row.labelBounds, juce::Justification::topLeft, false);
}

void EditSheet::Content::resized()
{
    // Heights shrink to what remains when the content is shorter than rowsHeight; the gap never
    // goes below 0 because eh never exceeds ch. For example, with height 120 and two single-line
    // rows, row one has its label at 0..16, its editor at 16..48 and a gap up to 60, and row two
    // fills 60..120 exactly.
    const int cw = getWidth();
    int ch = getHeight();
    int y = 0;

    for (auto& row : rows)
    {
        const int lh = juce::jmin (ch, 16);
        row.labelBounds = { 0, y, cw, lh };
        ch -= lh;

        const int eh = juce::jmin (ch, row.kind == FieldKind::multiLineText ? 90 : 32);
        // Toggles are kept 220 wide; editors take the full width.
        if (row.toggle != nullptr)
            row.toggle->setBounds (0, y + lh, 220, eh);
        else if (row.editor != nullptr)
            row.editor->setBounds (0, y + lh, cw, eh);

        const int gap = juce::jmin (ch - eh, 12);
        y += lh + eh + gap;
        ch -= eh + gap;
    }
}

//==============================================================================
EditSheet::EditSheet (juce::String sheetTitle, std::vector<Field> sheetFields)
    : title (std::move (sheetTitle)), fields (std::move (sheetFields))
{
    setWantsKeyboardFocus (true);
    setAlwaysOnTop (true);
    // Tab goes round the sheet's own controls, never to the page beneath.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    // The fades paint the page background, which is not what lies behind
    // the card.
    viewport.setEdgeFadesEnabled (false);
    // false: the viewport does not delete content, which the sheet holds as a member.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (8);
    addAndMakeVisible (viewport);
    // Built from the sheet's own copy of the fields, moved in above.
    content.buildEditors (fields);

    // The owner may delete the sheet from either callback: call a copy and
    // touch nothing of the sheet afterwards.
    saveButton.onClick = [this]
    {
        auto callback = onSave;
        if (callback)
            callback (collectChanges());
    };
    cancelButton.onClick = [this] { close(); };
    addAndMakeVisible (saveButton);
    addAndMakeVisible (cancelButton);
    // Registered for every focus change on the desktop so the focused field can be kept in view;
    // the destructor removes the registration again.
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

EditSheet::~EditSheet()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void EditSheet::captureBackground (juce::Component& behind)
{
    // Taken at a quarter of the size; paint stretches it over the whole sheet with high-quality
    // resampling.
    auto snapshot = behind.createComponentSnapshot (behind.getLocalBounds(), false, 0.25f);
    if (! snapshot.isValid())
    {
        // With no valid snapshot there is no backdrop, and paint only darkens.
        backdrop = {};
        return;
    }

    juce::ImageConvolutionKernel kernel (9);
    kernel.createGaussianBlur (3.0f);
    // Blurred in place: the source and the destination are the same image.
    kernel.applyToImage (snapshot, snapshot, snapshot.getBounds());
    backdrop = snapshot;
}

void EditSheet::setStatus (const juce::String& text, bool isError)
{
    statusText = text;
    statusIsError = isError;
    repaint();
}

juce::var EditSheet::collectChanges() const
{
    return content.collectChanges();
}

void EditSheet::setSaveEnabled (bool enabled)
{
    saveButton.setEnabled (enabled);
}

void EditSheet::close()
{
    if (closing)
        return;
    // closing is never reset, so repeated Escape presses or Cancel clicks post onClose only once.
    closing = true;

    // Posted, not called: the owner may delete the sheet in onClose, and a sheet already deleted
    // when the message runs calls nothing.
    juce::MessageManager::callAsync ([sheet = juce::Component::SafePointer<EditSheet> (this)]
    {
        if (sheet == nullptr)
            return;
        // A copy is called, as with Save, in case the owner deletes the sheet from the callback.
        auto callback = sheet->onClose;
        if (callback)
            callback();
    });
}

void EditSheet::paint (juce::Graphics& g)
{
    if (backdrop.isValid())
    {
        g.setOpacity (1.0f);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (backdrop, getLocalBounds().toFloat());
    }
    // The darkening is painted in every case, over the backdrop or on its own.
    g.fillAll (juce::Colour (0x8c000000));

    fillGlassPanel (g, card.toFloat(), 18.0f, 0.14f, 0.28f, juce::Colours::white);

    g.setOpacity (1.0f);
    g.setColour (juce::Colours::white);
    g.setFont (sheetFont ("SF Pro Display", 17.0f));
    // The title width clamps at 0 on a card narrower than its two 20-pixel margins.
    g.drawText (title, card.getX() + 20, card.getY() + 20, juce::jmax (card.getWidth() - 40, 0), 24,
                juce::Justification::centredLeft, true);

    if (statusText.isNotEmpty())
    {
        g.setColour (statusIsError ? juce::Colour (0xffff6b6b) : HubColours::textMuted);
        g.setFont (sheetFont ("SF Pro Text", 12.0f));
        g.drawText (statusText, statusBounds, juce::Justification::centredLeft, true);
    }
}

bool EditSheet::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && ! modifiers.isShiftDown() && ! modifiers.isCtrlDown() && ! modifiers.isAltDown())
    {
        // An editor keeps Escape for itself: it only leaves the editor, so
        // what was typed is never thrown away by the key that ends typing.
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        // isParentOf limits this to editors inside this sheet; an editor elsewhere does not hold
        // Escape back.
        if (dynamic_cast<juce::TextEditor*> (focused) != nullptr && isParentOf (focused))
        {
            // Focus moves to the sheet itself, so a second Escape reaches close.
            grabKeyboardFocus();
            return true;
        }

        close();
        return true;
    }
    // Tab and Space are left to the shared focus helpers; any other key returns false and goes on
    // up.
    return KeyboardFocus::enterContainerOnTab (key, *this)
        || KeyboardFocus::pressFocusedButtonOnSpace (key, *this);
}

void EditSheet::globalFocusChanged (juce::Component*)
{
    // The field with its label above it.
    KeyboardFocus::keepFocusedFieldInView (viewport, content, 16);
}

void EditSheet::resized()
{
    const int w = getWidth(), h = getHeight();

    // A sheet only a few pixels across gets an empty card, never one of
    // negative size.
    const int cw = juce::jmax (0, juce::jmin (w - 40, 560));
    const int ch = juce::jmax (0, juce::jmin (h - 40, 540));
    // With an 800 by 600 parent, the card is 560 by 540 at (120, 30), and the controls start at x
    // 140 and are 520 wide.
    card = { w / 2 - cw / 2, h / 2 - ch / 2, cw, ch };

    const int x0 = card.getX() + 20;
    const int iw = juce::jmax (cw - 40, 0);
    const int header = juce::jmin (ch, 50);
    const int top = card.getY() + header;
    const int rest = ch - header;

    // The footer is 56 high with 36-pixel buttons; in the example it starts at y 514, and the
    // viewport gets 490 - 56 - 10 = 424.
    const int f = juce::jmin (rest, 56);
    const int bh = juce::jmax (f - 20, 0);
    const int ft = top + rest - f;

    viewport.setBounds (x0, top, iw, juce::jmax (rest - f - 10, 0));
    layoutViewportContent (viewport, content, 120, [this] (int width) { return content.rowsHeight (width); }, 0, 0);

    const int c1 = juce::jmin (iw, 96);
    const juce::Rectangle<int> cancelBox (x0 + iw - c1, ft, c1, bh);
    // Cancel takes the right 96 pixels, then an 8-pixel gap, Save the next 100, and the status
    // line the rest less 10: in the example Cancel is at x 564, Save at 456, and the status line
    // is 306 wide.
    int r = iw - c1 - juce::jmin (iw - c1, 8);

    const int s1 = juce::jmin (r, 100);
    const juce::Rectangle<int> saveBox (x0 + r - s1, ft, s1, bh);
    r -= s1;

    // The bounds are enlarged by GlassButton::glowMargin around the computed boxes, which stay as
    // the buttons' visible area.
    cancelButton.setBounds (cancelBox.expanded (GlassButton::glowMargin));
    saveButton.setBounds (saveBox.expanded (GlassButton::glowMargin));
    statusBounds = { x0, ft, juce::jmax (r - 10, 0), bh };
}

void EditSheet::parentHierarchyChanged()
{
    // A new parent: cover it, and take focus if the sheet is now showing.
    followParent();
    takeFocusWhenShowing();
}

void EditSheet::parentSizeChanged()
{
    followParent();
}

void EditSheet::visibilityChanged()
{
    takeFocusWhenShowing();
}

void EditSheet::followParent()
{
    // A modal sheet must keep covering the whole window, also after it grew:
    // otherwise clicks beside it would reach the page beneath.
    if (auto* parent = getParentComponent())
        setBounds (parent->getLocalBounds());
}

void EditSheet::takeFocusWhenShowing()
{
    // Escape must work at once, without a click into the sheet first.
    if (isShowing() && ! hasKeyboardFocus (true))
        grabKeyboardFocus();
}
