/*
 * Draws one label-and-value row: an optional one-pixel separator across the top, the label in
 * small spaced upper-case letters, and the value below it in up to two lines. When the item
 * carries an action, a More button sits at the right and the text gives up 38 px to it. Clicking
 * the button calls the action with the button itself, so a menu can be placed at it.
 */
#include "ui/kit/InfoSheetRow.h"

#include "ui/kit/HubFont.h"
#include "ui/kit/HubIcons.h"

InfoSheetRow::InfoSheetRow (InfoSheetItem item, bool separator)
    : juce::Component (item.label + ": " + item.value),
      label (std::move (item.label)), value (std::move (item.value)),
      action (std::move (item.action)), showSeparator (separator)
{
    // Without an action no button is made, so moreButton stays null and both paint and resized
    // leave no room for one.
    if (action == nullptr)
        return;

    moreButton = std::make_unique<GlassButton> ("More");
    moreButton->setIcon (HubIcons::more);
    moreButton->setTooltip ("More");
    // A copy: the action may close and delete the sheet.
    moreButton->onClick = [this]
    {
        if (auto call = action)
            call (*moreButton);
    };
    addAndMakeVisible (*moreButton);
}

void InfoSheetRow::paint (juce::Graphics& g)
{
    if (showSeparator)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
        g.fillRect (0, 0, getWidth(), 1);
    }

    // The text keeps 2 px at each side, and the button takes 38 px more without going below zero:
    // a 30 px wide row leaves 26 px, then 0.
    int textWidth = juce::jmax (0, getWidth() - 4);
    if (moreButton != nullptr)
        textWidth -= juce::jmin (textWidth, 38);
    juce::Rectangle<int> area (2, 8, textWidth, juce::jmax (0, getHeight() - 14));

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x9e));
    g.setFont (makeHubFont ("Thin", 11.0f).withExtraKerningFactor (0.06f));
    g.drawText (label.toUpperCase(), area.removeFromTop (juce::jmin (14, area.getHeight())),
                juce::Justification::centredLeft, true);

    g.setColour (juce::Colours::white);
    g.setFont (makeHubFont ("Regular", 13.0f));
    g.drawFittedText (value, area, juce::Justification::topLeft, 2, 1.0f);
}

void InfoSheetRow::resized()
{
    if (moreButton != nullptr)
        moreButton->setBounds (getWidth() - 40, (getHeight() - 24) / 2 - 12, 50, 48);
}
