#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The Hub's scrolling view. Its scroll bars are FadingScrollBars, and the
    content scrolled past the top or bottom edge fades into the page
    background: a strip of the background, opaque at the edge and clear 56 px
    inwards, grows with the distance scrolled. The strips are rendered only
    when the viewport's size or its place in the window changes; scrolling
    only stretches the two cached images. Inside a card or sheet, where the
    page background is not what lies behind, the owner switches the fades off.
    Message thread. */
class GlassViewport : public juce::Viewport
{
public:
    static constexpr int stripHeight = 56;

    GlassViewport();

    /** On by default. Off: no strips are rendered or painted. */
    void setEdgeFadesEnabled (bool enabled);
    bool areEdgeFadesEnabled() const noexcept { return fadesEnabled; }

    /** The cached strips; invalid when there are none. */
    const juce::Image& getTopStrip() const noexcept { return topStrip; }
    const juce::Image& getBottomStrip() const noexcept { return bottomStrip; }

    /** How far the top and bottom fades reach into the view now (0 to 56). */
    int getTopFadeHeight() const;
    int getBottomFadeHeight() const;

    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void visibleAreaChanged (const juce::Rectangle<int>&) override;

protected:
    juce::ScrollBar* createScrollBarComponent (bool isVertical) override;

private:
    /** What the strips show depends on: the viewport's size, its place in
        its top-level component and that component's size. */
    struct StripKey
    {
        juce::Rectangle<int> inTopLevel;
        juce::Rectangle<int> topLevelSize;
        bool operator== (const StripKey& o) const { return inTopLevel == o.inTopLevel && topLevelSize == o.topLevelSize; }
    };

    StripKey currentStripKey() const;
    void renderStrips();
    juce::Image renderEdgeStrip (int y, bool fadingDownwards) const;

    juce::Image topStrip, bottomStrip;
    StripKey renderedFor;
    bool fadesEnabled = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlassViewport)
};

/** Sizes a viewport's content from a height-for-width rule: width
    max(minimumWidth, visible width - widthInset), height heightForWidth(width)
    plus bottomPadding only when the content scrolls; once more when that
    showed or hid the vertical scroll bar. The content keeps its scroll
    position (clamped by the viewport). heightForWidth must be set. */
void layoutViewportContent (juce::Viewport& viewport, juce::Component& content, int minimumWidth,
                            const std::function<int (int)>& heightForWidth, int widthInset, int bottomPadding);

/** Scrolls the viewport that holds the item (its nearest Viewport ancestor)
    so that the item, with 56 px of margin for the edge fade, lies inside the
    view: a row or card that takes the keyboard focus out of sight comes into
    sight. Nothing when the item sits in no viewport or is already in view. */
void scrollIntoViewWithMargin (juce::Component& item);
