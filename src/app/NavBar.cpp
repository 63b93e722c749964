/*
 * Lays out and paints the navigation bar's icon buttons. Each IconButton paints a glass panel for
 * its state, then a focus ring, its icon and an unread badge. The constructor points every
 * button's click at press(), which moves the highlight (never for messages) and then calls
 * onItemSelected. resized() centres store, library, settings and, when visible, admin, and pins
 * messages and account to the right edge.
 */
#include "app/NavBar.h"

#include "ui/kit/FocusVisibility.h"
#include "ui/kit/HubColours.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubIcons.h"

NavBar::IconButton::IconButton (const juce::String& label, int iconNumber)
    : juce::Button (label), icon (iconNumber)
{
    setTooltip (label);
}

juce::String NavBar::IconButton::badgeText (int count)
{
    // For example, 42 gives "42" and 100 or more gives "99+".
    return count < 100 ? juce::String (count) : juce::String ("99+");
}

juce::Font NavBar::IconButton::badgeFont (int count)
{
    // A single digit gets the larger size; longer texts shrink so the pill stays narrow.
    return juce::Font ("SF Pro Text", count <= 9 ? 9.5f : 8.5f, juce::Font::bold);
}

juce::Rectangle<float> NavBar::IconButton::badgeBounds (juce::Rectangle<float> button, int count)
{
    // The width is the text plus 9 px of padding, at least 15, so one digit makes a 15 by 15 pill.
    // The pill sits 1 px inside the button's right edge and 1 px from the top: a 38 px button at x
    // 0 with a 15 px pill gives x = 38 - 15 - 1 = 22.
    const float width = juce::jmax (badgeFont (count).getStringWidthFloat (badgeText (count)) + 9.0f, 15.0f);
    return { button.getX() + button.getWidth() - width - 1.0f, 1.0f, width, 15.0f };
}

bool NavBar::IconButton::keyPressed (const juce::KeyPress& key)
{
    // Only a bare Space on an enabled button clicks here; every other key goes to juce::Button.
    if (key.getKeyCode() == juce::KeyPress::spaceKey && ! key.getModifiers().isAnyModifierKeyDown() && isEnabled())
    {
        triggerClick();
        return true;
    }
    return juce::Button::keyPressed (key);
}

void NavBar::IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    const float w = bounds.getWidth(), h = bounds.getHeight();
    // Focused as a filter chip is: the hover glass, and a ring that also
    // shows on the current page's (already lit) button.
    const bool focused = FocusVisibility::isFocusShown (*this);

    // Selected is tested first, so pressing the current page's button keeps its lit look; hover
    // and focus share the faintest glass.
    if (selected)
        fillGlassPanel (g, bounds, 9.5f, 0.20f, 0.34f, juce::Colours::white);
    else if (down)
        fillGlassPanel (g, bounds, 9.5f, 0.16f, 0.16f, juce::Colours::white);
    else if (highlighted || focused)
        fillGlassPanel (g, bounds, 9.5f, 0.09f, 0.16f, juce::Colours::white);

    if (focused)
        drawFocusRing (g, bounds.reduced (1.5f), 8.0f);

    // The inset is 29% of the width on each side, and the height also uses the width: a 38 px
    // square button gets an icon box at 11.02 that is 15.96 px wide and high.
    const float inset = 0.29f * w;
    g.setColour (juce::Colours::white);
    drawIcon (g, icon, { inset, inset, juce::jmax (w - 0.58f * w, 0.0f), juce::jmax (h - 0.58f * w, 0.0f) }, 1.7f);

    if (badgeCount > 0)
        drawBadge (g, bounds);
}

void NavBar::IconButton::drawBadge (juce::Graphics& g, juce::Rectangle<float> bounds) const
{
    const auto badge = badgeBounds (bounds, badgeCount);
    const float bx = badge.getX(), bw = badge.getWidth();

    // The dark halo, 1.6 px wider on each side and 18.2 px tall, sets the red pill apart from the
    // icon under it.
    g.setColour (HubColours::background.withAlpha ((juce::uint8) 0x8c));
    g.fillRoundedRectangle ({ bx - 1.6f, -0.6f, juce::jmax (bw + 3.2f, 0.0f), 18.2f }, 9.1f);

    g.setColour (HubColours::badge);
    g.fillRoundedRectangle (badge, 7.5f);

    g.setColour (juce::Colours::white);
    g.setFont (badgeFont (badgeCount));
    g.drawText (badgeText (badgeCount), badge, juce::Justification::centred, false);
}

NavBar::NavBar()
{
    for (auto* button : { &storeButton, &libraryButton, &settingsButton, &accountButton, &messagesButton })
        addAndMakeVisible (button);
    // The admin button starts hidden; resized() reads its visibility to choose the layout.
    addChildComponent (adminButton);

    // This relies on the items store to admin being the numbers 0 to 5 with none missing.
    for (int item = store; item <= admin; ++item)
        getButton (item)->onClick = [this, item] { press ((Item) item); };
}

NavBar::IconButton* NavBar::getButton (int item)
{
    switch (item)
    {
        case store:    return &storeButton;
        case library:  return &libraryButton;
        case settings: return &settingsButton;
        case account:  return &accountButton;
        case messages: return &messagesButton;
        case admin:    return &adminButton;
        default:       return nullptr;
    }
}

void NavBar::setSelectedItem (int item)
{
    // Messages is left out, so its highlight follows only the message panel; an item outside this
    // list clears all five.
    for (int candidate : { (int) store, (int) library, (int) settings, (int) account, (int) admin })
    {
        auto* button = getButton (candidate);
        const bool shouldBeSelected = candidate == item;
        // Repaints only the buttons whose state changes.
        if (button->selected != shouldBeSelected)
        {
            button->selected = shouldBeSelected;
            button->repaint();
        }
    }
}

void NavBar::press (Item item)
{
    // The messages button's highlight follows the message panel, which the
    // owner opens and closes.
    if (item != messages)
        setSelectedItem (item);

    if (onItemSelected)
        onItemSelected (item);
}

void NavBar::resized()
{
    const int w = getWidth();
    const bool withAdmin = adminButton.isVisible();
    // Three buttons at a 50 px pitch span 138 px (half 69); with admin, four span 188 px (half
    // 94). At w = 800 without admin, x0 = 331.
    const int x0 = w / 2 - (withAdmin ? 94 : 69);

    storeButton.setBounds (x0, buttonTop, buttonSize, buttonSize);
    libraryButton.setBounds (x0 + 50, buttonTop, buttonSize, buttonSize);
    settingsButton.setBounds (x0 + 100, buttonTop, buttonSize, buttonSize);
    if (withAdmin)
        adminButton.setBounds (x0 + 150, buttonTop, buttonSize, buttonSize);

    // Account ends 20 px from the right edge, and messages sits 50 px to its left.
    messagesButton.setBounds (w - 108, buttonTop, buttonSize, buttonSize);
    accountButton.setBounds (w - 58, buttonTop, buttonSize, buttonSize);
}
