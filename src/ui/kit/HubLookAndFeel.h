#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The Hub's look and feel: the palette written into the framework's colour
    table, the Hub's fonts, and the drawing of the framework's controls.
    Installed as the default look and feel for the application's life. */
class HubLookAndFeel : public juce::LookAndFeel_V4
{
public:
    HubLookAndFeel();

    // Fonts
    juce::Font getLabelFont (juce::Label& label) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;

    /** Resolves the Windows families the Hub names to the fonts this system
        has, so text looks like the Hub's wherever the font is picked. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HubLookAndFeel)
};
