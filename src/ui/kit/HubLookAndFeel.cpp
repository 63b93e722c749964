/*
 * Gives the framework's standard widgets the Hub's look. The constructor installs the palette
 * under the widgets' colour ids and registers a watcher that refreshes the cursor when the opener
 * wait starts or ends. The overrides draw scrollbars, buttons, toggles, editors, popup menus,
 * combo boxes and progress bars as rounded, partly translucent shapes. Text fonts come from
 * makeHubFont, and getTypefaceForFont passes every requested face through platform::FontStandIns.
 * Popup items share one geometry: popupItemHighlightArea gives the rounded row, popupItemTextArea
 * and popupItemTickArea are derived from it, and getIdealPopupMenuItemSizeWithOptions sizes rows
 * to fit.
 */
#include "ui/kit/HubLookAndFeel.h"

#include "platform/FontStandIns.h"
#include "platform/OpenerWait.h"
#include "ui/kit/HubColours.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubFont.h"

HubLookAndFeel::HubLookAndFeel()
{
    using namespace juce;
    // Zero alpha, so label backgrounds and idle editor and combo-box outlines paint nothing.
    const Colour transparent (0x00000000);

    setColour (ResizableWindow::backgroundColourId, HubColours::background);
    setColour (Label::textColourId, HubColours::text);
    setColour (Label::backgroundColourId, transparent);
    setColour (TextEditor::backgroundColourId, HubColours::surface);
    setColour (TextEditor::textColourId, HubColours::text);
    // Selection is the highlight colour made partly transparent, so text under it stays readable.
    setColour (TextEditor::highlightColourId, HubColours::highlight.withAlpha ((uint8) 0x66));
    setColour (TextEditor::highlightedTextColourId, HubColours::text);
    setColour (TextEditor::outlineColourId, transparent);
    setColour (TextEditor::focusedOutlineColourId, HubColours::highlight);
    setColour (CaretComponent::caretColourId, HubColours::highlight);
    setColour (TextButton::buttonColourId, HubColours::control);
    setColour (TextButton::buttonOnColourId, HubColours::controlHighlight);
    setColour (TextButton::textColourOffId, HubColours::text);
    setColour (TextButton::textColourOnId, HubColours::text);
    setColour (ProgressBar::backgroundColourId, HubColours::control);
    setColour (ProgressBar::foregroundColourId, HubColours::highlight);
    setColour (ComboBox::backgroundColourId, HubColours::control);
    setColour (ComboBox::textColourId, HubColours::text);
    setColour (ComboBox::outlineColourId, transparent);
    setColour (ComboBox::arrowColourId, HubColours::textSecondary);
    setColour (ComboBox::focusedOutlineColourId, HubColours::highlight);
    // drawPopupMenuBackgroundWithOptions fills its own opaque body and does not read this id.
    setColour (PopupMenu::backgroundColourId, Colour (0xcc17131f));
    setColour (PopupMenu::textColourId, HubColours::text);
    setColour (PopupMenu::highlightedBackgroundColourId, HubColours::controlHighlight);
    setColour (PopupMenu::highlightedTextColourId, HubColours::text);
    // The folder chooser's browser, on the glass.
    setColour (FileChooserDialogBox::titleTextColourId, Colours::white);
    setColour (FileBrowserComponent::currentPathBoxBackgroundColourId, Colours::white.withAlpha ((uint8) 0x14));
    setColour (FileBrowserComponent::currentPathBoxTextColourId, HubColours::text);
    setColour (FileBrowserComponent::currentPathBoxArrowColourId, HubColours::textSecondary);
    setColour (FileBrowserComponent::filenameBoxBackgroundColourId, Colours::white.withAlpha ((uint8) 0x14));
    setColour (FileBrowserComponent::filenameBoxTextColourId, HubColours::text);
    setColour (DirectoryContentsDisplayComponent::highlightColourId, HubColours::highlight.withAlpha ((uint8) 0x8c));
    setColour (DirectoryContentsDisplayComponent::textColourId, Colours::white.withAlpha ((uint8) 0xd6));
    setColour (DirectoryContentsDisplayComponent::highlightedTextColourId, Colours::white);

    // The cursor changes as soon as the wait starts or ends, not only at the
    // next movement of the pointer.
    platform::OpenerWait::setWatcher ([]
    {
        for (auto source : Desktop::getInstance().getMouseSources())
            source.forceMouseCursorUpdate();
    });
}

namespace hublookandfeel_detail
{
juce::Rectangle<float> insetRect (float x, float y, float w, float h)
{
    // Negative sizes are clamped to zero, so tiny components yield empty rectangles that the
    // callers test for or draw as nothing.
    return { x, y, juce::jmax (w, 0.0f), juce::jmax (h, 0.0f) };
}

juce::Colour whiteAlpha (int alpha)
{
    return juce::Colours::white.withAlpha ((juce::uint8) alpha);
}

// The item's rounded highlight area inside the area the menu gives it.
juce::Rectangle<int> popupItemHighlightArea (juce::Rectangle<int> area)
{
    // The area is inset 5 px at the sides and 1 px at the top and bottom: an item at (0, 0, 200,
    // 30) gives (5, 1, 190, 28).
    return { area.getX() + 5, area.getY() + 1,
             juce::jmax (area.getWidth() - 10, 0), juce::jmax (area.getHeight() - 2, 0) };
}

juce::Path checkMark (juce::Rectangle<float> box)
{
    juce::Path tick;
    // The tick goes from the box's left middle down to 35% across the bottom, then up to the
    // top-right corner.
    tick.startNewSubPath (box.getX(), box.getY() + box.getHeight() / 2.0f);
    tick.lineTo (box.getX() + 0.35f * box.getWidth(), box.getBottom());
    tick.lineTo (box.getRight(), box.getY());
    return tick;
}
} // namespace hublookandfeel_detail

//==============================================================================
void HubLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                    bool vertical, int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown)
{
    using hublookandfeel_detail::insetRect;

    // The thumb is 40% of the bar's thickness, centred, and shortened by 2 px at each end. In a
    // 12-px vertical bar it starts 3.6 px in and is 4.8 px wide.
    const auto thumb = vertical
        ? insetRect ((float) x + 0.3f * (float) width, (float) thumbStart + 2.0f, 0.4f * (float) width, (float) thumbSize - 4.0f)
        : insetRect ((float) thumbStart + 2.0f, (float) y + 0.3f * (float) height, (float) thumbSize - 4.0f, 0.4f * (float) height);

    // A thumb squeezed to nothing, for example a thumbSize under 4 px, is not drawn.
    if (thumb.getWidth() <= 0.0f || thumb.getHeight() <= 0.0f)
        return;

    // The thumb's white grows more opaque from idle to hover to pressed.
    g.setColour (hublookandfeel_detail::whiteAlpha (isMouseDown ? 0x99 : (isMouseOver ? 0x73 : 0x47)));
    // Rounding by half the thin side makes a pill shape.
    g.fillRoundedRectangle (thumb, (vertical ? thumb.getWidth() : thumb.getHeight()) / 2.0f);
}

int HubLookAndFeel::getDefaultScrollbarWidth()
{
    return 12;
}

//==============================================================================
void HubLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& colour,
                                           bool highlighted, bool down)
{
    // The background sits 1 px inside the button on every side.
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    const auto area = hublookandfeel_detail::insetRect (1.0f, 1.0f, w - 2.0f, h - 2.0f);
    constexpr float corner = 8.0f;

    // A button with the keyboard focus looks hovered and carries the focus
    // ring, so Tab shows where Return or Space will land.
    const bool focused = FocusVisibility::isFocusShown (button);
    // Keyboard focus counts as hover for the fill.
    highlighted = highlighted || focused;

    if (colour == HubColours::highlight)
    {
        // A left-to-right gradient from pink through violet at 55% to blue, used for buttons
        // coloured with highlight (or violet, which has the same value).
        juce::ColourGradient gradient (HubColours::pink, 1.0f, 1.0f, HubColours::blue, w - 1.0f, 1.0f, false);
        gradient.addColour (0.55, HubColours::violet);
        g.setGradientFill (gradient);
        g.fillRoundedRectangle (area, corner);

        if (down || highlighted)
        {
            // Pressing darkens with translucent black; hovering lightens with translucent white.
            g.setColour (down ? juce::Colour (0x2e000000) : hublookandfeel_detail::whiteAlpha (0x14));
            g.fillRoundedRectangle (area, corner);
        }
    }
    else
    {
        // Hovering brightens more than pressing.
        auto fill = colour;
        if (down)
            fill = colour.brighter (0.06f);
        else if (highlighted)
            fill = colour.brighter (0.12f);

        g.setColour (fill);
        g.fillRoundedRectangle (area, corner);
    }

    if (focused)
        drawFocusRing (g, area.reduced (1.5f), corner - 1.5f);
}

void HubLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));
    // The toggle state picks between the on and off text colours; the hover and press flags are
    // ignored.
    g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId));
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

void HubLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    // The font height is 75% of the button's height, capped at 15: a 16-px button gets 12, a 24-px
    // one 15. The tick box is 1.1 times the font height.
    const auto font = makeHubFont ("Thin", 15.0f).withHeight (juce::jmin (15.0f, 0.75f * (float) button.getHeight()));
    const float tick = font.getHeight() * 1.1f;

    // The tick box sits 4 px from the left, centred vertically; shown focus draws it as
    // highlighted.
    drawTickBox (g, button, 4.0f, ((float) button.getHeight() - tick) / 2.0f, tick, tick,
                 button.getToggleState(), button.isEnabled(), highlighted || FocusVisibility::isFocusShown (button), down);

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (font);
    if (! button.isEnabled())
        g.setOpacity (0.5f);

    // Text starts 10 px after the rounded tick size (16.5 gives 27) and keeps 2 px free on the
    // right; drawFittedText allows up to 10 lines.
    const int textX = juce::roundToInt (tick) + 10;
    const int textW = juce::jmax (juce::jmax (button.getWidth() - textX, 0) - 2, 0);
    g.drawFittedText (button.getButtonText(), { textX, 0, textW, button.getHeight() },
                      juce::Justification::centredLeft, 10);

    if (FocusVisibility::isFocusShown (button))
        drawFocusRing (g, toggleFocusArea (button, font, tick), 5.0f);
}

juce::Rectangle<float> HubLookAndFeel::toggleFocusArea (juce::ToggleButton& button, const juce::Font& font, float tick)
{
    // Around the tick box and the text's first line, not the whole row the
    // owner gave the button: the ring marks what Space will toggle.
    const float textX = (float) (juce::roundToInt (tick) + 10);
    // The ring covers the text's single-line width, limited to the space the button has for it.
    const float textWidth = juce::jmin (font.getStringWidthFloat (button.getButtonText()),
                                        juce::jmax ((float) button.getWidth() - textX - 2.0f, 0.0f));
    // With no text, the ring ends at the tick box's right edge, 4 px plus the tick size.
    const float right = button.getButtonText().isEmpty() ? 4.0f + tick : textX + textWidth;
    const float buttonHeight = (float) button.getHeight();
    // The ring is the taller of tick and font plus 6 px, capped at the button's height minus 2.
    // With tick 16.5, font 15 and a 24-px button: min (22, 22.5) = 22.
    const float height = juce::jmax (juce::jmin (buttonHeight - 2.0f, juce::jmax (tick, font.getHeight()) + 6.0f), 0.0f);
    // 5 px of padding past the content, kept 1 px inside the button's right edge, less 1 because
    // the ring starts at x 1.
    const float width = juce::jmax (juce::jmin (right + 5.0f, (float) button.getWidth() - 1.0f) - 1.0f, 0.0f);
    return { 1.0f, (buttonHeight - height) / 2.0f, width, height };
}

void HubLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component&, float x, float y, float w, float h,
                                  bool ticked, bool, bool highlighted, bool)
{
    // The box is inset 1 px on every side.
    const auto box = hublookandfeel_detail::insetRect (x + 1.0f, y + 1.0f, w - 2.0f, h - 2.0f);

    g.setColour (highlighted ? HubColours::controlHighlight : HubColours::control);
    g.fillRoundedRectangle (box, 3.0f);

    // A ticked box is outlined in the highlight colour; an unticked one gets a brighter shade of
    // controlHighlight.
    g.setColour (ticked ? HubColours::highlight : HubColours::controlHighlight.brighter (0.2f));
    g.drawRoundedRectangle (box, 3.0f, 1.0f);

    if (ticked)
    {
        // The check mark sits 4 px inside the box's outer edges.
        const auto inner = hublookandfeel_detail::insetRect (x + 4.0f, y + 4.0f, w - 8.0f, h - 8.0f);
        g.setColour (HubColours::highlight);
        g.strokePath (hublookandfeel_detail::checkMark (inner), juce::PathStrokeType (2.0f));
    }
}

//==============================================================================
void HubLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    // The fill's 6-px corners match drawTextEditorOutline, so the outline follows the fill's
    // shape.
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 6.0f);
}

void HubLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The focused outline shows only while the editor or one of its children has the keyboard
    // focus; otherwise no outline is drawn.
    if (! editor.hasKeyboardFocus (true))
        return;

    g.setColour (editor.findColour (juce::TextEditor::focusedOutlineColourId));
    g.drawRoundedRectangle (hublookandfeel_detail::insetRect (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f),
                            6.0f, 1.5f);
}

//==============================================================================
void HubLookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                                         const juce::PopupMenu::Options& options)
{
    const juce::Rectangle<float> area (0.0f, 0.0f, (float) width, (float) height);

    // A menu in a window of its own is opaque without a compositor: every
    // pixel of it is drawn, so it is square (rounded, its corners would show
    // as dark squares). A menu inside the Hub's window is see-through
    // (preparePopupMenuWindow) outside its rounded shape only.
    const bool opaqueWindow = options.getParentComponent() == nullptr && ! juce::Desktop::canUseSemiTransparentWindows();
    // Opaque-window menus get square corners; all others get 10 px.
    const float corner = opaqueWindow ? 0.0f : 10.0f;

    // The body itself is opaque: text and buttons beneath a menu must not
    // show through its items.
    g.setColour (juce::Colour (0xff17131f));
    g.fillRoundedRectangle (area, corner);
    // The faint white glass and its rim go over the opaque body.
    fillGlassPanel (g, area, corner, 0.07f, 0.26f, juce::Colours::white);
}

void HubLookAndFeel::preparePopupMenuWindow (juce::Component& menuWindow)
{
    // Only a menu placed inside another component is made non-opaque, so its rounded corners let
    // the window show through.
    if (menuWindow.getParentComponent() != nullptr)
        menuWindow.setOpaque (false);
}

juce::Rectangle<int> HubLookAndFeel::popupItemTextArea (juce::Rectangle<int> itemArea)
{
    const auto r = hublookandfeel_detail::popupItemHighlightArea (itemArea);
    // Text starts 10 px plus the tick column past the highlight's left edge and stops 10 px before
    // its right edge.
    const int left = 10 + popupTickColumnWidth;
    return { r.getX() + left, r.getY(), juce::jmax (r.getWidth() - left - 10, 0), r.getHeight() };
}

juce::Rectangle<float> HubLookAndFeel::popupItemTickArea (juce::Rectangle<int> itemArea)
{
    const auto r = hublookandfeel_detail::popupItemHighlightArea (itemArea).toFloat();
    // The tick is at most 9 px square and leaves at least 3 px above and below: a 30-px item
    // (28-px highlight) gets 9, while one under 8 px gets none.
    const float side = juce::jmin (9.0f, r.getHeight() - 6.0f);
    if (side <= 0.0f)
        return {};
    // Centred in the column that ends where the text begins.
    const float columnX = r.getX() + 8.0f;
    return { columnX + ((float) popupTickColumnWidth - side) / 2.0f, r.getCentreY() - side / 2.0f, side, side };
}

void HubLookAndFeel::drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                   bool isHighlighted, const juce::PopupMenu::Item& item,
                                                   const juce::PopupMenu::Options&)
{
    using hublookandfeel_detail::whiteAlpha;

    if (item.isSeparator)
    {
        g.setColour (whiteAlpha (0x1f));
        // A separator is a 1-px line at the item's vertical middle, 8 px in from each side.
        g.fillRect (juce::Rectangle<float> ((float) area.getX() + 8.0f,
                                            (float) area.getY() + (float) (area.getHeight() - 1) / 2.0f,
                                            (float) area.getWidth() - 16.0f, 1.0f));
        return;
    }

    const auto r = hublookandfeel_detail::popupItemHighlightArea (area);

    // Disabled items get no highlight background even when the mouse is over them.
    if (isHighlighted && item.isEnabled)
    {
        g.setColour (whiteAlpha (0x24));
        g.fillRoundedRectangle (r.toFloat(), 6.0f);
    }

    // The menus of the pages tick their current choice (scale, filter,
    // audience): the tick must be visible.
    if (item.isTicked)
    {
        const auto tickArea = popupItemTickArea (area);
        if (! tickArea.isEmpty())
        {
            g.setColour (item.isEnabled ? HubColours::highlight : HubColours::highlight.withAlpha (0.38f));
            g.strokePath (hublookandfeel_detail::checkMark (tickArea),
                          juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    }

    const auto textArea = popupItemTextArea (area);
    // Text is dimmest when disabled, full white when highlighted, and slightly dimmed otherwise.
    g.setColour (whiteAlpha (! item.isEnabled ? 0x61 : (isHighlighted ? 0xff : 0xd6)));
    g.setFont (getPopupMenuFont());
    g.drawText (item.text, textArea, juce::Justification::centredLeft, true);

    if (item.shortcutKeyDescription.isNotEmpty())
    {
        g.setColour (whiteAlpha (0x73));
        g.setFont (makeHubFont ("Thin", 12.0f));
        // The shortcut is right-aligned in the same text area, in a smaller, dimmer font.
        g.drawText (item.shortcutKeyDescription, textArea, juce::Justification::centredRight, true);
    }
}

// Menus carry no separate header style: a header reads like an item.
void HubLookAndFeel::drawPopupMenuSectionHeaderWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                            const juce::String& sectionName,
                                                            const juce::PopupMenu::Options& options)
{
    juce::PopupMenu::Item header (sectionName);
    header.isSectionHeader = true;
    // The header is drawn as a plain item that is never highlighted and never ticked.
    drawPopupMenuItemWithOptions (g, area, false, header, options);
}

void HubLookAndFeel::getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator,
                                                           int standardMenuItemHeight, int& idealWidth,
                                                           int& idealHeight, const juce::PopupMenu::Options&)
{
    if (isSeparator)
    {
        idealWidth = 60;
        // Separators have a fixed size regardless of the text passed in.
        idealHeight = 11;
        return;
    }

    // Items are at least 30 px tall, even if the menu asks for less.
    idealHeight = juce::jmax (30, standardMenuItemHeight);
    // The width is the text's width rounded up, plus fixed margins and the tick column, so
    // popupItemTextArea has room for the whole text.
    idealWidth = (int) std::ceil (getPopupMenuFont().getStringWidthFloat (text)) + 44 + popupTickColumnWidth;
}

int HubLookAndFeel::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&)
{
    // The 7-px border frames the items inside the rounded body.
    return 7;
}

//==============================================================================
void HubLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                   juce::ComboBox& box)
{
    const auto w = (float) width, h = (float) height;

    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    const auto outline = hublookandfeel_detail::insetRect (0.5f, 0.5f, w - 1.0f, h - 1.0f);
    // A focused box gets a 1.5-px outline in its focus colour; otherwise a 1-px controlHighlight
    // outline.
    if (box.hasKeyboardFocus (true))
    {
        g.setColour (box.findColour (juce::ComboBox::focusedOutlineColourId));
        g.drawRoundedRectangle (outline, 4.0f, 1.5f);
    }
    else
    {
        g.setColour (HubColours::controlHighlight);
        g.drawRoundedRectangle (outline, 4.0f, 1.0f);
    }

    juce::Path arrow;
    // A downward triangle 8 px wide and 5 px tall, lying between 16 and 8 px from the right edge.
    arrow.addTriangle (w - 16.0f, h / 2.0f - 2.0f, w - 8.0f, h / 2.0f - 2.0f, w - 12.0f, h / 2.0f + 3.0f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.fillPath (arrow);
}

void HubLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label starts 8 px in and stops 20 px short of the right edge, clear of the arrow.
    label.setBounds (8, 0, box.getWidth() - 28, box.getHeight());
    label.setFont (getComboBoxFont (box));
}

juce::MouseCursor HubLookAndFeel::getMouseCursorFor (juce::Component& component)
{
    // While the opener wait is running, every component shows the wait cursor.
    if (platform::OpenerWait::isWaiting())
        return juce::MouseCursor::WaitCursor;
    return LookAndFeel_V4::getMouseCursorFor (component);
}

// An empty body, so resizable windows get no drawn frame.
void HubLookAndFeel::drawResizableFrame (juce::Graphics&, int, int, const juce::BorderSize<int>&)
{
}

//==============================================================================
void HubLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                      double progress, const juce::String& text)
{
    const auto w = (float) width, h = (float) height;

    g.setColour (bar.findColour (juce::ProgressBar::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    g.setColour (bar.findColour (juce::ProgressBar::foregroundColourId));
    if (progress >= 0.0 && progress <= 1.0)
    {
        // In range, the fill is proportional: 0.25 on a 200-px bar fills 50 px.
        g.fillRoundedRectangle (0.0f, 0.0f, juce::jmax ((float) progress * w, 0.0f), h, 4.0f);
    }
    else
    {
        // Unknown amount: a block slides along the track once every two
        // seconds, entering and leaving it through its rounded ends; the
        // framework repaints the bar while its value is out of range.
        const double phase = std::fmod ((double) juce::Time::getMillisecondCounter() / 1000.0, 2.0);
        const float block = 0.3f * w;
        // x runs from -block to w across the cycle. With w = 200, block = 60: phase 0 gives -60,
        // phase 1 gives 70, phase 2 gives 200.
        const float x = (float) phase * 0.5f * (w + block) - block;
        juce::Path track;
        track.addRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);
        // Clipping to the rounded track lets the block slide in and out through the track's ends.
        const juce::Graphics::ScopedSaveState keep (g);
        g.reduceClipRegion (track);
        g.fillRoundedRectangle (x, 0.0f, block, h, 4.0f);
    }

    if (text.isNotEmpty())
    {
        g.setColour (HubColours::text);
        // Status text is drawn at 11 px, centred over the bar.
        g.setFont (makeHubFont ("Thin", 15.0f).withHeight (11.0f));
        g.drawText (text, 0, 0, width, height, juce::Justification::centred, false);
    }
}

//==============================================================================
juce::Font HubLookAndFeel::getLabelFont (juce::Label& label)
{
    // Only a label explicitly set to the plain default font gets the Hub's.
    if (label.getFont() == juce::Font())
        return makeHubFont ("Thin", 15.0f);
    // Any other font set on a label is kept as it is.
    return label.getFont();
}

juce::Font HubLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The height is 40% of the button's height, capped at 16: 30 px gives 12, and 50 px gives 16.
    return makeHubFont ("Thin", 15.0f).withHeight (juce::jmin (0.4f * (float) buttonHeight, 16.0f));
}

juce::Font HubLookAndFeel::getPopupMenuFont()
{
    // Menu items use the Regular style; the other fonts here ask for Thin, which makeHubFont draws
    // as Semilight.
    return makeHubFont ("Regular", 13.0f);
}

juce::Font HubLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return makeHubFont ("Thin", 12.0f);
}

juce::Typeface::Ptr HubLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto face = platform::FontStandIns::resolve (font.getTypefaceName(), font.getTypefaceStyle());
    if (face.family == font.getTypefaceName() && face.style == font.getTypefaceStyle())
        return LookAndFeel_V4::getTypefaceForFont (font);

    juce::Font mapped (font);
    mapped.setTypefaceName (face.family);
    mapped.setTypefaceStyle (face.style);
    return juce::Typeface::createSystemTypefaceFor (mapped);
}
