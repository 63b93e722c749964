/*
 * Lays out and paints one glass row: a title and an optional detail line centred vertically at the
 * left, and up to two buttons aligned right, with More outermost and the action button to its
 * left. Setting a callback shows or hides its button and lays the row out again. paint narrows the
 * text by the room the visible buttons take, and each click calls a copy of the current callback.
 */
#include "ui/kit/ListRow.h"

#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubFont.h"
#include "ui/kit/HubIcons.h"

#include <cmath>

namespace listrow_detail
{
constexpr int sideInset = 18;
constexpr int boxHeight = 30;
constexpr int moreBoxWidth = 32;
constexpr int buttonGap = 8;
} // namespace listrow_detail

ListRow::ListRow (const juce::String& rowTitle)
    : ListItem (rowTitle), title (rowTitle)
{
    moreButton.setIcon (HubIcons::more);
    moreButton.setTooltip ("More");

    // Copies: the callback may replace itself or clear the list holding this
    // row, and nothing of the row is touched after it returns.
    actionButton.onClick = [this]
    {
        if (auto callback = actionCallback)
            callback();
    };
    moreButton.onClick = [this]
    {
        if (auto callback = moreCallback)
            callback (moreButton);
    };

    // Added hidden; setAction and setMoreAction show each button once it has a callback.
    addChildComponent (actionButton);
    addChildComponent (moreButton);
}

void ListRow::setDetail (const juce::String& text)
{
    if (text == detail)
        return;
    detail = text;
    repaint();
}

void ListRow::setAction (const juce::String& buttonText, std::function<void()> callback)
{
    actionCallback = std::move (callback);
    actionButton.setButtonText (buttonText);
    actionButton.setVisible (actionCallback != nullptr);
    // Called directly, since the action button's width depends on its text and changing visibility
    // does not resize the row.
    resized();
    repaint();
}

void ListRow::setMoreAction (std::function<void (juce::Component&)> callback)
{
    moreCallback = std::move (callback);
    moreButton.setVisible (moreCallback != nullptr);
    resized();
    repaint();
}

int ListRow::getActionButtonWidth() const
{
    const auto textWidth = makeHubFont ("Semibold", 12.5f).getStringWidthFloat (actionButton.getButtonText());
    // The text's width plus 34 px of padding, at least 84: a text 60.2 px wide gives 61 + 34 = 95.
    return juce::jmax (84, (int) std::ceil (textWidth) + 34);
}

void ListRow::paint (juce::Graphics& g)
{
    using namespace listrow_detail;

    fillGlassPanel (g, getLocalBounds().toFloat(), 14.0f, 0.09f, 0.2f, juce::Colours::white);

    const int action = actionButton.isVisible() ? getActionButtonWidth() : 0;
    // More takes 32 px alone and 40 px when the action button stands beside it.
    const int more = moreButton.isVisible() ? (action > 0 ? 40 : 32) : 0;
    const int textWidth = juce::jmax (0, juce::jmax (0, getWidth() - 2 * sideInset) - (action + more + 12));

    // The title (20 px), alone or with the detail line (16 px) and 2 px to spare, is centred as
    // one block: with detail in a 66 px row, top = (66 - 38) / 2 = 14.
    const int blockHeight = detail.isNotEmpty() ? 38 : 20;
    const int top = (juce::jmax (getHeight(), 0) - blockHeight) / 2;

    g.setColour (juce::Colours::white);
    g.setFont (makeHubFont ("Semibold", 14.0f));
    g.drawText (title, sideInset, top, textWidth, 20, juce::Justification::centredLeft, true);

    if (detail.isNotEmpty())
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x9e));
        g.setFont (makeHubFont ("Thin", 11.5f));
        g.drawText (detail, sideInset, top + 20, textWidth, 16, juce::Justification::centredLeft, true);
    }
}

void ListRow::resized()
{
    using namespace listrow_detail;
    // Button bounds grow by the glow margin on every side, so the glow outside the 30 px box is
    // not clipped.
    constexpr int margin = GlassButton::glowMargin;

    // A row only a few pixels wide leaves the buttons no room, not a negative one.
    int c = juce::jmax (0, getWidth() - 2 * sideInset);
    const int boxTop = (juce::jmax (getHeight(), 0) - boxHeight) / 2;

    if (moreButton.isVisible())
    {
        // c is the width still free between the insets; each button goes at its right end, and c
        // shrinks by the button and the gap, both capped at what is left. E.g. at width 300, c =
        // 264, More's box starts at 18 + 264 - 32 = 250, then c = 224.
        const int m = juce::jmin (c, moreBoxWidth);
        moreButton.setBounds (sideInset + c - m - margin, boxTop - margin, m + 2 * margin, boxHeight + 2 * margin);
        c -= m + juce::jmin (c - m, buttonGap);
    }

    if (actionButton.isVisible())
    {
        // The action button gets its wanted width or what is left, whichever is less.
        const int e = juce::jmin (getActionButtonWidth(), c);
        actionButton.setBounds (sideInset + c - e - margin, boxTop - margin, juce::jmax (0, e + 2 * margin),
                                boxHeight + 2 * margin);
    }
}
