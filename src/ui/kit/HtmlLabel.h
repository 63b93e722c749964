#pragma once

#include "ui/kit/HtmlParser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** Shows a message body's markup as wrapped, styled text with clickable
    links. Over a link it shows the pointing hand and the address as tooltip;
    a click that was not a drag opens the address in the browser, through the
    platform launcher as outside data (only absolute http/https addresses
    open). A label with links takes the keyboard focus: Tab and Shift+Tab
    move through its links (then on to the next control), Return opens the
    focused one. It never resizes itself: the owner sizes it from
    getHeightForWidth. Message thread. */
class HtmlLabel : public juce::Component,
                  public juce::SettableTooltipClient
{
public:
    HtmlLabel();
    ~HtmlLabel() override;

    /** Stores the markup, lays it out for the current width and repaints. */
    void setHtml (const juce::String& markup);

    /** Replaces the base font and lays the markup out again. */
    void setFont (const juce::Font& font);

    /** The height the markup needs at that width; 0 for empty markup or a
        width of 0 or less. Leaves the label's own layout alone. */
    int getHeightForWidth (int width) const;

    /** The links of the last layout, with where they are drawn. */
    const std::vector<HtmlLink>& getLinks() const noexcept { return links; }

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The link Return would open: its index in getLinks(), -1 for none. */
    int getFocusedLink() const noexcept { return focusedLink; }

    /** While the label has the focus: marks that link (held to the links
        there are), as for a label made anew in place of an old one. */
    void setFocusedLink (int index);

private:
    void layout (int width);
    const HtmlLink* findLinkAt (juce::Point<float> point) const;
    void openLink (const HtmlLink& link);

    juce::String markup;
    juce::Font font { "SF Pro Text", 13.5f, juce::Font::plain };
    juce::Colour textColour { juce::Colours::white.withAlpha ((juce::uint8) 0xdb) };
    juce::Colour linkColour { 0xff9ecbff };
    juce::TextLayout textLayout;
    std::vector<HtmlLink> links;
    const HtmlLink* hoveredLink = nullptr;
    int focusedLink = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HtmlLabel)
};
