#include "ui/kit/HtmlLabel.h"

#include "platform/Launcher.h"
#include "ui/kit/FocusVisibility.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/LinearTextLayout.h"
#include "ui/kit/OpenFailureNotice.h"

#include <cmath>

namespace
{
/** Fills the links' hit rectangles from the layout: one rectangle per glyph
    run per line that a link touches, around the link's glyphs in that run.

    Glyphs are matched to links by the character each one draws
    (glyphCharacters, from the layout), never by their place in a run: the
    layout keeps no glyphs for white space inside a line, so after a space
    a run's k-th glyph is a later character than its k-th one. A link
    without visible text (no run was appended to it: range (0, 0)) gets no
    rectangle and is skipped; the others have ordered, disjoint ranges, and
    the glyphs come in text order, so one walk over both pairs them. */
void computeLinkHitRects (const juce::TextLayout& layout, const std::vector<int>& glyphCharacters,
                          std::vector<HtmlLink>& links)
{
    std::vector<HtmlLink*> ordered;
    for (auto& link : links)
    {
        link.hitRects.clear();
        if (! link.range.isEmpty())
            ordered.push_back (&link);
    }
    if (ordered.empty())
        return;

    size_t next = 0;          // the first link that may still hold a later glyph
    size_t glyphIndex = 0;    // into glyphCharacters, in the layout's order

    for (const auto& line : layout)
    {
        for (const auto* run : line.runs)
        {
            HtmlLink* current = nullptr;
            juce::Rectangle<float> area;

            const auto flush = [&]
            {
                if (current != nullptr && area.getWidth() > 0.0f && area.getHeight() > 0.0f)
                    current->hitRects.push_back (area);
                current = nullptr;
                area = {};
            };

            for (const auto& glyph : run->glyphs)
            {
                if (glyphIndex >= glyphCharacters.size())
                    break;
                const auto character = glyphCharacters[glyphIndex++];

                while (next < ordered.size() && ordered[next]->range.getEnd() <= character)
                    ++next;

                auto* link = next < ordered.size() && ordered[next]->range.contains (character) ? ordered[next]
                                                                                                 : nullptr;
                if (link != current)
                    flush();
                current = link;
                if (link == nullptr)
                    continue;

                const juce::Rectangle<float> box (glyph.anchor.x + line.lineOrigin.x,
                                                  glyph.anchor.y + line.lineOrigin.y - line.ascent,
                                                  glyph.width, line.ascent + line.descent);
                if (! box.isEmpty())
                    area = area.isEmpty() ? box : area.getUnion (box);
            }

            flush();
        }
    }
}
} // namespace

HtmlLabel::HtmlLabel()
{
    setInterceptsMouseClicks (true, false);
    // A click opens a link; it does not move the keyboard focus.
    setMouseClickGrabsKeyboardFocus (false);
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
    std::vector<int> glyphCharacters;
    textLayout = createLinearTextLayout (document.attributed, (float) width, &glyphCharacters);
    computeLinkHitRects (textLayout, glyphCharacters, links);

    // Tab reaches a body's links one by one (its own keyPressed moves along).
    setWantsKeyboardFocus (! links.empty());
    if (focusedLink >= (int) links.size())
        focusedLink = (int) links.size() - 1;

    // The hovered link is gone with the old layout: so are its hand and
    // address, until the pointer next moves over a link.
    if (hoveredLink != nullptr)
    {
        hoveredLink = nullptr;
        setMouseCursor (juce::MouseCursor::NormalCursor);
        setTooltip ({});
    }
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
        openLink (*link);
}

void HtmlLabel::openLink (const HtmlLink& link)
{
    platform::Launcher::openUrl (link.url, platform::Launcher::UrlSource::outsideData, false,
                                 OpenFailureNotice::whenNotOpened ("the link", OpenFailureNotice::Kind::address,
                                                                   this, link.url));
}

void HtmlLabel::focusGained (FocusChangeType)
{
    // Shift+Tab arrives at the last link, anything else at the first.
    const int count = (int) links.size();
    focusedLink = count == 0 ? -1 : (juce::ModifierKeys::getCurrentModifiers().isShiftDown() ? count - 1 : 0);
    repaint();
}

void HtmlLabel::setFocusedLink (int index)
{
    if (! hasKeyboardFocus (false) || links.empty())
        return;
    focusedLink = juce::jlimit (0, (int) links.size() - 1, index);
    repaint();
}

void HtmlLabel::focusLost (FocusChangeType)
{
    focusedLink = -1;
    repaint();
}

bool HtmlLabel::keyPressed (const juce::KeyPress& key)
{
    const int count = (int) links.size();
    if (focusedLink < 0 || focusedLink >= count)
        return false;

    const auto modifiers = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::tabKey && ! modifiers.isCtrlDown() && ! modifiers.isAltDown())
    {
        // Past the first or last link the framework moves on to the next control.
        const int next = focusedLink + (modifiers.isShiftDown() ? -1 : 1);
        if (next < 0 || next >= count)
            return false;
        focusedLink = next;
        repaint();
        return true;
    }

    if (key.getKeyCode() == juce::KeyPress::returnKey && ! modifiers.isAnyModifierKeyDown())
    {
        openLink (links[(size_t) focusedLink]);
        return true;
    }
    return false;
}

void HtmlLabel::paint (juce::Graphics& g)
{
    g.setOpacity (1.0f);
    textLayout.draw (g, getLocalBounds().toFloat());

    if (focusedLink >= 0 && focusedLink < (int) links.size() && FocusVisibility::isFocusShown (*this))
        for (const auto& r : links[(size_t) focusedLink].hitRects)
            drawFocusRing (g, r.expanded (2.0f, 1.0f).getIntersection (getLocalBounds().toFloat().reduced (0.8f)), 3.0f);
}

void HtmlLabel::resized()
{
    layout (getWidth());
}
