/*
 * Paints the preview as a glass panel with a header row of red dot, title and today's date. The
 * HtmlLabel body, which resized places 12 in from each side, 34 from the top and 12 from the
 * bottom, sits beneath it.
 */
#include "admin/ComposePreviewCard.h"

#include "ui/kit/HubDrawing.h"

#include <cmath>

ComposePreviewCard::ComposePreviewCard()
{
    body.setFont (juce::Font ("SF Pro Text", 13.0f, juce::Font::plain));
    addAndMakeVisible (body);
}

void ComposePreviewCard::resized()
{
    body.setBounds (12, 34, juce::jmax (0, getWidth() - 24), juce::jmax (0, getHeight() - 46));
}

void ComposePreviewCard::paint (juce::Graphics& g)
{
    fillGlassPanel (g, getLocalBounds().toFloat(), 11.0f, 0.11f, 0.26f, juce::Colours::white);

    // iw is the header width left over; the date and then the dot take their share from it, right
    // to left.
    int iw = juce::jmax (0, getWidth() - 24);

    const auto date = juce::Time::getCurrentTime().formatted ("%e %B %Y").trim();
    const juce::Font dateFont ("SF Pro Text", 11.5f, juce::Font::plain);
    // The date is measured with 4 spare pixels and never wider than the header.
    const int dw = juce::jmin (iw, (int) std::ceil (dateFont.getStringWidthFloat (date)) + 4);
    g.setColour (juce::Colour (0xff8b8b9d));
    g.setFont (dateFont);
    g.drawText (date, 12 + iw - dw, 12, dw, 18, juce::Justification::centredRight, false);
    iw -= dw;

    // The dot's slot is 14 wide, or less on a narrow card, and the 7-pixel dot is centred in it.
    const int s = juce::jmin (iw, 14);
    g.setColour (juce::Colour (0xffff4d4f));
    g.fillEllipse ((float) (12 + (s - 7) / 2), 17.0f, 7.0f, 7.0f);
    iw -= s;

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xf2));
    g.setFont (juce::Font ("SF Pro Display", 13.5f, juce::Font::plain));
    // An empty title shows as "Untitled", and the title gets whatever width the date and dot left.
    g.drawText (title.isEmpty() ? juce::String ("Untitled") : title, 12 + s, 12, juce::jmax (0, iw), 18,
                juce::Justification::centredLeft, true);
}
