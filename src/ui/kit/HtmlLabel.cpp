#include "ui/kit/HtmlLabel.h"

#include "platform/Launcher.h"
#include "ui/kit/LinearTextLayout.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Fills the links' hit rectangles from the layout: one rectangle per glyph
    run per line that a link touches. The parser gives links ordered,
    disjoint ranges, so each run looks up its first link by binary search. */
void computeLinkHitRects (const juce::TextLayout& layout, std::vector<HtmlLink>& links)
{
    for (auto& link : links)
        link.hitRects.clear();
    if (links.empty())
        return;

    for (const auto& line : layout)
    {
        for (const auto* run : line.runs)
        {
            const auto runRange = run->stringRange;
            auto first = std::upper_bound (links.begin(), links.end(), runRange.getStart(),
                                           [] (int start, const HtmlLink& l) { return start < l.range.getEnd(); });

            for (auto link = first; link != links.end() && link->range.getStart() < runRange.getEnd(); ++link)
            {
                if (juce::jmax (link->range.getStart(), runRange.getStart())
                    >= juce::jmin (link->range.getEnd(), runRange.getEnd()))
                    continue;

                juce::Rectangle<float> area;
                for (int k = 0; k < run->glyphs.size(); ++k)
                {
                    if (! link->range.contains (runRange.getStart() + k))
                        continue;
                    const auto& glyph = run->glyphs.getReference (k);
                    const juce::Rectangle<float> box (glyph.anchor.x + line.lineOrigin.x,
                                                      glyph.anchor.y + line.lineOrigin.y - line.ascent,
                                                      glyph.width, line.ascent + line.descent);
                    if (box.isEmpty())
                        continue;
                    area = area.isEmpty() ? box : area.getUnion (box);
                }

                if (area.getWidth() > 0.0f && area.getHeight() > 0.0f)
                    link->hitRects.push_back (area);
            }
        }
    }
}
} // namespace

HtmlLabel::HtmlLabel()
{
    setInterceptsMouseClicks (true, false);
}

HtmlLabel::~HtmlLabel() = default;

void HtmlLabel::setHtml (const juce::String& newMarkup)
{
    markup = newMarkup;
    layout (getWidth());
    repaint();
}

void HtmlLabel::setFont (const juce::Font& newFont)
{
    font = newFont;
    layout (getWidth());
}

int HtmlLabel::getHeightForWidth (int width) const
{
    if (markup.isEmpty() || width <= 0)
        return 0;

    const auto document = parseHtml (markup, font, textColour, linkColour);
    const auto measured = createLinearTextLayout (document.attributed, (float) width);
    return (int) std::ceil (measured.getHeight());
}

void HtmlLabel::layout (int width)
{
    if (width <= 0)
        return;

    auto document = parseHtml (markup, font, textColour, linkColour);
    links = std::move (document.links);
    textLayout = createLinearTextLayout (document.attributed, (float) width);
    computeLinkHitRects (textLayout, links);
    hoveredLink = nullptr;
}

const HtmlLink* HtmlLabel::findLinkAt (juce::Point<float> point) const
{
    for (const auto& link : links)
        for (const auto& r : link.hitRects)
            if (point.x >= r.getX() && point.y >= r.getY() && point.x < r.getRight() && point.y < r.getBottom())
                return &link;
    return nullptr;
}

void HtmlLabel::mouseMove (const juce::MouseEvent& event)
{
    const auto* link = findLinkAt (event.position);
    if (link == hoveredLink)
        return;

    hoveredLink = link;
    setMouseCursor (link != nullptr ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    setTooltip (link != nullptr ? link->url : juce::String());
}

void HtmlLabel::mouseExit (const juce::MouseEvent&)
{
    hoveredLink = nullptr;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    setTooltip ({});
}

void HtmlLabel::mouseUp (const juce::MouseEvent& event)
{
    if (event.mouseWasDraggedSinceMouseDown())
        return;

    // Message bodies are outside data: only absolute http/https addresses
    // open, handed to the opener as one argument without a shell.
    if (const auto* link = findLinkAt (event.position))
    {
        platform::Launcher::FailureCallback onFailure;
        if (auto notify = onLinkNotOpened)
            onFailure = [notify, url = link->url] (const juce::String& reason) { notify (url, reason); };
        platform::Launcher::openUrl (link->url, platform::Launcher::UrlSource::outsideData, false, std::move (onFailure));
    }
}

void HtmlLabel::paint (juce::Graphics& g)
{
    g.setOpacity (1.0f);
    textLayout.draw (g, getLocalBounds().toFloat());
}

void HtmlLabel::resized()
{
    layout (getWidth());
}
