/*
 * Checks the Hub font factory and look-and-feel. makeHubFont maps style names and clamps heights.
 * HubLookAndFeel supplies a fixed colour table, fonts per widget derived from makeHubFont, and a
 * typeface lookup that redirects requested families to installed ones. Each test builds its own
 * HubLookAndFeel, so no state carries between tests.
 */
#include "ui/kit/HubFont.h"
#include "ui/kit/HubLookAndFeel.h"

#include <gtest/gtest.h>

TEST (HubFont, ThinBecomesSemilightOnlyOnExactMatch)
{
    struct Case { const char* style; const char* expected; };
    const Case cases[] = {
        { "Thin", "Semilight" }, { "Semibold", "Semibold" }, { "Regular", "Regular" },
        { "thin", "thin" }, { "Thin ", "Thin " },
    };
    for (const auto& c : cases)
    {
        auto font = makeHubFont (c.style, 14.0f);
        EXPECT_EQ (font.getTypefaceStyle(), juce::String (c.expected)) << c.style;
        // Whatever the style, the family name is always the same.
        EXPECT_EQ (font.getTypefaceName(), juce::String ("Segoe UI"));
    }
}

TEST (HubFont, HeightIsKeptWithinFrameworkLimits)
{
    // Zero and negative heights are raised to 0.1. Heights above 10000 are cut to 10000. Heights
    // inside that range are kept exactly.
    EXPECT_FLOAT_EQ (makeHubFont ("Regular", 0.0f).getHeight(), 0.1f);
    EXPECT_FLOAT_EQ (makeHubFont ("Regular", -3.0f).getHeight(), 0.1f);
    EXPECT_FLOAT_EQ (makeHubFont ("Regular", 20000.0f).getHeight(), 10000.0f);
    EXPECT_FLOAT_EQ (makeHubFont ("Regular", 13.0f).getHeight(), 13.0f);
}

TEST (HubLookAndFeel, ColourTableHoldsThePalette)
{
    HubLookAndFeel lnf;
    EXPECT_EQ (lnf.findColour (0x1000202).getARGB(), 0x668b5cf6u);
    EXPECT_EQ (lnf.findColour (0x1000700).getARGB(), 0xcc17131fu);
    EXPECT_EQ (lnf.findColour (0x1005700).getARGB(), 0xff0b0b10u);
    EXPECT_EQ (lnf.findColour (0x1000280).getARGB(), 0x00000000u);
    EXPECT_EQ (lnf.findColour (0x1000e00).getARGB(), 0xff9a9aadu);
    EXPECT_EQ (lnf.findColour (0x1000900).getARGB(), 0xff262633u);
}

TEST (HubLookAndFeel, TextButtonFontFollowsButtonHeight)
{
    HubLookAndFeel lnf;
    juce::TextButton button;
    // The font height depends on the button height: 30 px gives 12, and 50 px gives 16.
    EXPECT_FLOAT_EQ (lnf.getTextButtonFont (button, 30).getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (lnf.getTextButtonFont (button, 50).getHeight(), 16.0f);
    EXPECT_EQ (lnf.getTextButtonFont (button, 30).getTypefaceStyle(), juce::String ("Semilight"));
}

TEST (HubLookAndFeel, LabelFontOnlyReplacesTheDefaultConstructedFont)
{
    HubLookAndFeel lnf;
    juce::Label untouched;
    // A new Label's own font is returned unchanged. Only a font equal to juce::Font() is replaced,
    // as the next case shows.
    EXPECT_EQ (lnf.getLabelFont (untouched), untouched.getFont());

    juce::Label plain;
    plain.setFont (juce::Font());
    auto font = lnf.getLabelFont (plain);
    EXPECT_EQ (font.getTypefaceName(), juce::String ("Segoe UI"));
    EXPECT_EQ (font.getTypefaceStyle(), juce::String ("Semilight"));
    EXPECT_FLOAT_EQ (font.getHeight(), 15.0f);

    juce::Label custom;
    custom.setFont (makeHubFont ("Semibold", 22.0f));
    // A font the caller chose explicitly is left alone, even when it is a Hub font.
    EXPECT_EQ (lnf.getLabelFont (custom), custom.getFont());
}

TEST (HubLookAndFeel, MenuAndComboFonts)
{
    HubLookAndFeel lnf;
    juce::ComboBox box;
    EXPECT_EQ (lnf.getPopupMenuFont(), makeHubFont ("Regular", 13.0f));
    // The combo box asks for "Thin", which makeHubFont turns into Semilight.
    EXPECT_EQ (lnf.getComboBoxFont (box), makeHubFont ("Thin", 12.0f));
}

TEST (HubLookAndFeel, SegoeUiResolvesToTheInstalledStandIn)
{
    HubLookAndFeel lnf;
    auto typeface = lnf.getTypefaceForFont (makeHubFont ("Semibold", 14.0f));
    ASSERT_NE (typeface, nullptr);
    // The Hub family resolves to a different installed family. The Semibold style is kept as is.
    EXPECT_EQ (typeface->getName(), juce::String ("Open Sans"));
    EXPECT_EQ (typeface->getStyle(), juce::String ("Semibold"));

    auto light = lnf.getTypefaceForFont (makeHubFont ("Thin", 14.0f));
    // The Semilight style that "Thin" becomes resolves to the installed family's Light face.
    EXPECT_EQ (light->getStyle(), juce::String ("Light"));

    // A second requested family is redirected to yet another installed family.
    auto inter = lnf.getTypefaceForFont (juce::Font ("SF Pro Text", "Semibold", 12.0f));
    EXPECT_EQ (inter->getName(), juce::String ("Inter"));
}
