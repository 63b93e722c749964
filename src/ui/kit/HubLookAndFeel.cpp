#include "ui/kit/HubLookAndFeel.h"

#include "platform/FontStandIns.h"
#include "ui/kit/HubColours.h"
#include "ui/kit/HubFont.h"

HubLookAndFeel::HubLookAndFeel()
{
    using namespace juce;
    const Colour transparent (0x00000000);

    setColour (ResizableWindow::backgroundColourId, HubColours::background);
    setColour (Label::textColourId, HubColours::text);
    setColour (Label::backgroundColourId, transparent);
    setColour (TextEditor::backgroundColourId, HubColours::surface);
    setColour (TextEditor::textColourId, HubColours::text);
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
    setColour (PopupMenu::backgroundColourId, Colour (0xcc17131f));
    setColour (PopupMenu::textColourId, HubColours::text);
    setColour (PopupMenu::highlightedBackgroundColourId, HubColours::controlHighlight);
    setColour (PopupMenu::highlightedTextColourId, HubColours::text);
}

juce::Font HubLookAndFeel::getLabelFont (juce::Label& label)
{
    // Only a label explicitly set to the plain default font gets the Hub's.
    if (label.getFont() == juce::Font())
        return makeHubFont ("Thin", 15.0f);
    return label.getFont();
}

juce::Font HubLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return makeHubFont ("Thin", 15.0f).withHeight (juce::jmin (0.4f * (float) buttonHeight, 16.0f));
}

juce::Font HubLookAndFeel::getPopupMenuFont()
{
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
