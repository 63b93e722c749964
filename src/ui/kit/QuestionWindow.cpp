/*
 * Builds the Hub's question box on top of the framework's alert window. The constructor adds one
 * to three buttons with the framework's result codes and keys, and collects them in
 * buttonsInOrder. It puts the message in a vertical-scrolling viewport and chooses whether the box
 * lives inside the host window or on the desktop. layOut then sizes everything from availableArea,
 * and runs again when the look and feel or the parent's size changes. paint draws the panel, the
 * icon and the title layout that layOut prepared.
 */
#include "ui/kit/QuestionWindow.h"

#include "ui/kit/HubColours.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubFont.h"
#include "ui/kit/KeyboardFocus.h"

namespace questionwindow_detail
{
juce::Font titleFont()   { return makeHubFont ("Semibold", 16.0f); }
juce::Font messageFont() { return makeHubFont ("Regular", 13.5f); }
juce::Colour messageColour() { return juce::Colours::white.withAlpha ((juce::uint8) 0xd6); }

constexpr int titleGap = 12;     // between the icon and the title
constexpr int messageGap = 10;   // below the title
constexpr int buttonsGap = 20;   // above the buttons
constexpr int buttonSpacing = 8;
constexpr int minButtonWidth = 88;

// The width is clamped to at least 1, so a zero or negative width still gives a layout that can be
// measured and drawn.
juce::TextLayout layoutFor (const juce::String& text, const juce::Font& font, juce::Colour colour, int width)
{
    juce::AttributedString attributed;
    attributed.append (text, font, colour);
    attributed.setJustification (juce::Justification::topLeft);
    attributed.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    layout.createLayout (attributed, (float) juce::jmax (1, width));
    return layout;
}

// The component a box asked for near it stands in a window of the Hub when
// its top-level component is on the desktop and shown.
juce::Component* hostWindowOf (juce::Component* near)
{
    if (near == nullptr)
        return nullptr;
    auto* top = near->getTopLevelComponent();
    // A top-level component that is hidden or not on the desktop gives nullptr, and the box then
    // becomes a window of its own.
    return top != nullptr && top->isOnDesktop() && top->isShowing() ? top : nullptr;
}
} // namespace questionwindow_detail

//==============================================================================
/** The message, wrapped to the width it is given. */
class QuestionWindow::MessageText : public juce::Component
{
public:
    explicit MessageText (const juce::String& textToShow) : text (textToShow)
    {
        // Clicks on the text pass through to the viewport holding it.
        setInterceptsMouseClicks (false, false);
    }

    /** Lays the text out for the width; returns the height it needs. */
    int layOutFor (int width)
    {
        using namespace questionwindow_detail;
        layout = layoutFor (text, messageFont(), messageColour(), width);
        // An empty message needs no height, so the box gets no blank band; otherwise the layout's
        // height is rounded up to whole pixels.
        return text.isEmpty() ? 0 : (int) std::ceil (layout.getHeight());
    }

    void paint (juce::Graphics& g) override
    {
        layout.draw (g, getLocalBounds().toFloat());
    }

private:
    juce::String text;
    juce::TextLayout layout;
};

//==============================================================================
QuestionWindow::QuestionWindow (const juce::MessageBoxOptions& options)
    : juce::AlertWindow (options.getTitle(), options.getMessage(), options.getIconType(),
                         options.getAssociatedComponent()),
      icon (options.getIconType()),
      associated (options.getAssociatedComponent())
{
    using namespace juce;

    // The framework's buttons, codes and keys, as its own boxes have them.
    const auto numButtons = jlimit (1, 3, options.getNumButtons());
    const auto text = [&options] (int i) { return options.getButtonText (i); };
    // addButton makes the framework's TextButton as a child; scanning the children afterwards
    // picks up the one just added, so buttonsInOrder follows the order of the add calls.
    auto add = [this] (const String& name, int code, const KeyPress& key1, const KeyPress& key2 = {})
    {
        addButton (name, code, key1, key2);
        for (auto* child : getChildren())
            if (auto* button = dynamic_cast<TextButton*> (child); button != nullptr && ! buttonsInOrder.contains (button))
                buttonsInOrder.add (button);
    };

    if (numButtons == 1)
    {
        add (text (0), 0, KeyPress (KeyPress::escapeKey), KeyPress (KeyPress::returnKey));
    }
    else
    {
        // With two or three buttons, each also answers to the lower-cased first letter of its
        // text; "Save" and "Skip" both give 's', so the second button loses its letter key.
        const KeyPress first ((int) CharacterFunctions::toLowerCase (text (0)[0]), 0, 0);
        KeyPress second ((int) CharacterFunctions::toLowerCase (text (1)[0]), 0, 0);
        if (first == second)
            second = KeyPress();

        if (numButtons == 2)
        {
            // Return presses the first and Escape the second, with codes 1 and 0.
            add (text (0), 1, KeyPress (KeyPress::returnKey), first);
            add (text (1), 0, KeyPress (KeyPress::escapeKey), second);
        }
        else
        {
            // With three buttons the codes are 1, 2 and 0, and only the last has Escape; none is
            // given Return here.
            add (text (0), 1, first);
            add (text (1), 2, second);
            add (text (2), 0, KeyPress (KeyPress::escapeKey));
        }
    }

    // The first button is the one the question is about.
    if (auto* primary = buttonsInOrder.getFirst())
        primary->setColour (TextButton::buttonColourId, HubColours::highlight);
    // Every button but the first gets the plain control colour; all get the Hub's text colour.
    for (auto* button : buttonsInOrder)
    {
        if (button != buttonsInOrder.getFirst())
            button->setColour (TextButton::buttonColourId, HubColours::control);
        button->setColour (TextButton::textColourOffId, HubColours::text);
    }

    messageText = std::make_unique<MessageText> (options.getMessage());
    // The viewport does not own the text (false); messageText does, which is why the destructor
    // detaches it.
    messageView.setViewedComponent (messageText.get(), false);
    // A vertical scroll bar only; the text is always wrapped to the width, so it never needs a
    // horizontal one.
    messageView.setScrollBarsShown (true, false);
    // The viewport takes no focus, so Tab keeps moving among the buttons.
    messageView.setWantsKeyboardFocus (false);
    addAndMakeVisible (messageView);

    // Tab stays among the box's buttons.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    if (auto* host = questionwindow_detail::hostWindowOf (associated.getComponent()))
    {
        // Inside the window it is drawn over the window's own picture, so
        // its rounded corners show what lies beside them.
        setOpaque (false);
        // Kept above the host window's other children; it is added hidden and shown when it goes
        // modal.
        setAlwaysOnTop (true);
        host->addChildComponent (this);
    }
    else if (Desktop::canUseSemiTransparentWindows())
    {
        // On the desktop the corners are transparent only where the system can show through;
        // otherwise the box stays opaque and paint draws it square.
        setOpaque (false);
        addToDesktop (getDesktopWindowStyleFlags());
    }

    // Sized and placed before it is first shown.
    layOut();
}

QuestionWindow::~QuestionWindow()
{
    // Detaches the message from the viewport, which does not own it, before the members are
    // destroyed.
    messageView.setViewedComponent (nullptr, false);
}

//==============================================================================
juce::Rectangle<int> QuestionWindow::availableArea() const
{
    // Inside a window, the room is the parent's area less windowMargin on every side.
    if (auto* parent = getParentComponent())
        return parent->getLocalBounds().reduced (windowMargin);

    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display = nullptr;
    // On its own, the box uses the display showing the associated component, else the primary
    // display, else a fixed 800 by 600 area.
    if (associated != nullptr && associated->isShowing())
        display = displays.getDisplayForRect (associated->getScreenBounds());
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    return display != nullptr ? display->userArea.reduced (windowMargin) : juce::Rectangle<int> (0, 0, 800, 600);
}

void QuestionWindow::layOut()
{
    using namespace questionwindow_detail;
    // A nested call made while laying out returns at once; the setter resets the flag on every
    // exit.
    if (layingOut)
        return;
    const juce::ScopedValueSetter<bool> guard (layingOut, true);

    const auto room = availableArea();

    // Buttons: each as wide as its text needs, the row right-aligned.
    juce::Array<int> widths;
    // Starting at minus one spacing, n buttons sum to their widths plus n-1 spacings: 88 and 100
    // give -8 + 96 + 108 = 196.
    int rowWidth = -buttonSpacing;
    for (auto* button : buttonsInOrder)
    {
        const auto font = getLookAndFeel().getTextButtonFont (*button, buttonHeight);
        // Each button is its text's width plus 36 px, and never narrower than minButtonWidth.
        const int w = juce::jmax (minButtonWidth, (int) std::ceil (font.getStringWidthFloat (button->getButtonText())) + 36);
        widths.add (w);
        rowWidth += w + buttonSpacing;
    }

    // At least preferredWidth, or wider when the button row plus padding needs it, but never wider
    // than the room: a 300 px room gives 300.
    const int width = juce::jmax (0, juce::jmin (room.getWidth(), juce::jmax (preferredWidth, rowWidth + 2 * padding)));
    const int inner = juce::jmax (0, width - 2 * padding);

    // Buttons wider than the box share what there is.
    if (rowWidth > inner && rowWidth > 0)
    {
        // Only the buttons shrink and the spacings stay. With inner 256 and two 150 px buttons
        // (row 308), share = 248 / 300, each becomes 124 and the row is 256.
        const float share = (float) juce::jmax (0, inner - buttonSpacing * (widths.size() - 1))
                            / (float) (rowWidth - buttonSpacing * (widths.size() - 1));
        rowWidth = -buttonSpacing;
        for (auto& w : widths)
        {
            w = (int) std::floor ((float) w * share);
            rowWidth += w + buttonSpacing;
        }
    }

    const bool hasIcon = icon != juce::MessageBoxIconType::NoIcon;
    const int titleX = hasIcon ? iconSize + titleGap : 0;
    // The title wraps in the width left beside the icon.
    titleLayout = layoutFor (getName(), titleFont(), juce::Colours::white, inner - titleX);
    const int titleHeight = (int) std::ceil (titleLayout.getHeight());
    // The header is as tall as the icon or the title, whichever is taller.
    const int headerHeight = juce::jmax (hasIcon ? iconSize : 0, titleHeight);

    // The message is laid out at its full height; the viewport shows only shownMessage of it and
    // scrolls the rest.
    const int messageHeight = messageText->layOutFor (juce::jmax (1, inner - 10));
    const int fixedHeight = padding + headerHeight + messageGap + buttonsGap + buttonHeight + padding;
    // The message gets what the room leaves after the fixed parts. With a 28 px icon and a 22 px
    // title, fixedHeight is 22 + 28 + 10 + 20 + 32 + 22 = 134, so a 600 px room shows up to 466 px
    // of message.
    const int shownMessage = juce::jmax (0, juce::jmin (messageHeight, room.getHeight() - fixedHeight));
    const int height = fixedHeight + shownMessage;

    auto bounds = juce::Rectangle<int> (width, height).withCentre (room.getCentre());
    // Centred in the room, but never above the room's top, so the title stays reachable when the
    // box is taller than the room.
    bounds.setY (juce::jmax (room.getY(), bounds.getY()));
    setBounds (bounds);

    // The title is centred vertically in the header, beside the icon.
    titleArea = { padding + titleX, padding + (headerHeight - titleHeight) / 2, inner - titleX, titleHeight };

    const int messageY = padding + headerHeight + messageGap;
    messageText->setSize (juce::jmax (1, inner - 10), messageHeight);
    // Room for the scroll bar at the right, so a scrolling text is not hidden under it.
    messageView.setBounds (padding, messageY, inner, shownMessage);

    // The row ends at the right padding, so it is right-aligned.
    int x = width - padding - rowWidth;
    const int y = height - padding - buttonHeight;
    for (int i = 0; i < buttonsInOrder.size(); ++i)
    {
        buttonsInOrder[i]->setBounds (x, y, widths[i], buttonHeight);
        x += widths[i] + buttonSpacing;
    }
    repaint();
}

void QuestionWindow::lookAndFeelChanged()
{
    juce::AlertWindow::lookAndFeelChanged();
    // layOut uses messageText, so nothing is laid out until the constructor has made it.
    if (messageText != nullptr)
        layOut();
}

void QuestionWindow::parentSizeChanged()
{
    // The host window changed size: the box is centred and fitted again.
    layOut();
}

bool QuestionWindow::keyPressed (const juce::KeyPress& key)
{
    // Space presses the focused button first; any other key goes to the alert window's button
    // shortcuts.
    return KeyboardFocus::pressFocusedButtonOnSpace (key, *this) || juce::AlertWindow::keyPressed (key);
}

// Inside the Hub's window the box stays where it is put; on its own it can
// be moved like any window.
void QuestionWindow::mouseDown (const juce::MouseEvent& e)
{
    if (! isInsideWindow())
        juce::AlertWindow::mouseDown (e);
}

void QuestionWindow::mouseDrag (const juce::MouseEvent& e)
{
    if (! isInsideWindow())
        juce::AlertWindow::mouseDrag (e);
}

//==============================================================================
juce::Rectangle<float> QuestionWindow::iconArea() const
{
    return { (float) padding, (float) padding, (float) iconSize, (float) iconSize };
}

void QuestionWindow::paintIcon (juce::Graphics& g) const
{
    juce::Colour colour;
    juce::String mark;
    // Each icon type has its colour and mark; NoIcon and any other type draw nothing.
    switch (icon)
    {
        case juce::MessageBoxIconType::QuestionIcon: colour = HubColours::highlight; mark = "?"; break;
        case juce::MessageBoxIconType::WarningIcon:  colour = HubColours::warning;   mark = "!"; break;
        case juce::MessageBoxIconType::InfoIcon:     colour = HubColours::blue;      mark = "i"; break;
        case juce::MessageBoxIconType::NoIcon:
        default:                                     return;
    }

    const auto area = iconArea();
    g.setColour (colour.withAlpha (0.28f));
    g.fillEllipse (area);
    g.setColour (colour);
    // The ring is inset by half its 1.5 px stroke, so it stays inside the icon area.
    g.drawEllipse (area.reduced (0.75f), 1.5f);
    g.setColour (juce::Colours::white);
    g.setFont (makeHubFont ("Semibold", 17.0f));
    g.drawText (mark, area, juce::Justification::centred, false);
}

void QuestionWindow::paint (juce::Graphics& g)
{
    // An opaque box, one on a desktop without transparent windows, is drawn with square corners.
    paintQuestionPanel (g, *this, isOpaque() ? 0.0f : cornerSize);
    paintIcon (g);
    titleLayout.draw (g, titleArea.toFloat());
}
