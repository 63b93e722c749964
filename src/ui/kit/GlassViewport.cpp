#include "ui/kit/GlassViewport.h"

#include "ui/kit/FadingScrollBar.h"
#include "ui/kit/HubDrawing.h"

GlassViewport::GlassViewport()
{
    recreateScrollbars();

    // Setting the new bars up moved their ranges, which is no user activity.
    for (auto* bar : { &getVerticalScrollBar(), &getHorizontalScrollBar() })
        if (auto* fading = dynamic_cast<FadingScrollBar*> (bar))
            fading->hideNow();

    // The framework's viewport is a Tab stop that draws no focus: Tab would
    // rest on it invisibly. Its arrow keys still scroll, since keys its
    // focused content leaves unused pass up to it.
    setWantsKeyboardFocus (false);
}

juce::ScrollBar* GlassViewport::createScrollBarComponent (bool isVertical)
{
    auto* bar = new FadingScrollBar (isVertical);
    bar->hideNow();
    return bar;
}

void GlassViewport::setEdgeFadesEnabled (bool enabled)
{
    if (fadesEnabled == enabled)
        return;
    fadesEnabled = enabled;
    renderStrips();
    repaint();
}

GlassViewport::StripKey GlassViewport::currentStripKey() const
{
    const auto* top = getTopLevelComponent();
    return { top->getLocalArea (this, getLocalBounds()), top->getLocalBounds() };
}

void GlassViewport::resized()
{
    juce::Viewport::resized();
    renderStrips();
}

void GlassViewport::renderStrips()
{
    topStrip = {};
    bottomStrip = {};
    renderedFor = currentStripKey();

    if (! fadesEnabled || getWidth() <= 0 || getHeight() < 2 * stripHeight)
        return;

    topStrip = renderEdgeStrip (0, true);
    bottomStrip = renderEdgeStrip (getHeight() - stripHeight, false);
}

juce::Image GlassViewport::renderEdgeStrip (int y, bool fadingDownwards) const
{
    juce::Image strip (juce::Image::ARGB, getWidth(), stripHeight, true);
    {
        juce::Graphics g (strip);
        g.setOrigin (0, -y);
        paintHubBackground (g, *this);
    }

    // Premultiplied pixels: scaling all four components keeps the colour.
    juce::Image::BitmapData pixels (strip, juce::Image::BitmapData::readWrite);
    for (int i = 0; i < stripHeight; ++i)
    {
        const double t = (fadingDownwards ? i : (stripHeight - 1 - i)) / (double) (stripHeight - 1);
        const double keep = 1.0 - t * t * (3.0 - 2.0 * t);
        const auto m = (juce::uint32) (255.0 * keep);
        auto* line = pixels.getLinePointer (i);
        for (int b = 0; b < pixels.width * pixels.pixelStride; ++b)
            line[b] = (juce::uint8) (((juce::uint32) line[b] * (m + 1)) / 256);
    }
    return strip;
}

int GlassViewport::getTopFadeHeight() const
{
    if (getViewedComponent() == nullptr)
        return 0;
    return juce::jlimit (0, stripHeight, getViewArea().getY());
}

int GlassViewport::getBottomFadeHeight() const
{
    const auto* content = getViewedComponent();
    if (content == nullptr)
        return 0;
    const auto view = getViewArea();
    return juce::jlimit (0, stripHeight, content->getHeight() - view.getHeight() - view.getY());
}

void GlassViewport::paintOverChildren (juce::Graphics& g)
{
    if (! fadesEnabled || getViewedComponent() == nullptr)
        return;

    // A viewport that moved within its window (or whose window was resized)
    // without resizing itself still holds the strips of its old place.
    if (! (currentStripKey() == renderedFor))
        renderStrips();

    const int top = getTopFadeHeight();
    const int bottom = getBottomFadeHeight();

    g.setOpacity (1.0f);
    if (top > 0 && topStrip.isValid())
        g.drawImage (topStrip, 0, 0, getWidth(), top, 0, 0, topStrip.getWidth(), topStrip.getHeight());
    if (bottom > 0 && bottomStrip.isValid())
        g.drawImage (bottomStrip, 0, getHeight() - bottom, getWidth(), bottom,
                     0, 0, bottomStrip.getWidth(), bottomStrip.getHeight());
}

void GlassViewport::visibleAreaChanged (const juce::Rectangle<int>&)
{
    const int w = getWidth(), h = getHeight();
    if (w > 0 && h > 0)
        repaint (0, 0, w, juce::jmin (h, stripHeight));
    repaint (0, h - stripHeight, w, stripHeight);
}

void layoutViewportContent (juce::Viewport& viewport, juce::Component& content, int minimumWidth,
                            const std::function<int (int)>& heightForWidth, int widthInset, int bottomPadding)
{
    const auto place = [&] (int w)
    {
        const int h = heightForWidth (w);
        // Only the size changes: the viewport keeps (and clamps) the scroll
        // position, so a page that lays itself out again does not jump to
        // its top.
        content.setSize (w, h > viewport.getMaximumVisibleHeight() ? h + bottomPadding : h);
    };

    const int w = juce::jmax (minimumWidth, viewport.getMaximumVisibleWidth() - widthInset);
    place (w);

    // The new size may have shown or hidden the vertical scroll bar.
    const int w2 = juce::jmax (minimumWidth, viewport.getMaximumVisibleWidth() - widthInset);
    if (w2 != w)
        place (w2);
}

void scrollIntoViewWithMargin (juce::Component& item)
{
    auto* viewport = item.findParentComponentOfClass<juce::Viewport>();
    auto* content = viewport != nullptr ? viewport->getViewedComponent() : nullptr;
    if (content == nullptr)
        return;

    const auto inContent = content->getLocalArea (&item, item.getLocalBounds());
    const auto visible = viewport->getViewArea();
    const int margin = GlassViewport::stripHeight;

    if (inContent.getY() < visible.getY())
        viewport->setViewPosition (visible.getX(), inContent.getY() - margin);
    else if (inContent.getBottom() > visible.getBottom())
        viewport->setViewPosition (visible.getX(), inContent.getBottom() + margin - visible.getHeight());
}
