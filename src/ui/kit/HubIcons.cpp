/*
 * Builds the Hub's icons as paths and draws them. makeIconPath picks a shape by number, iconBox
 * scales the target area about its centre by iconScale, and placementFor fits the path into that
 * box with its proportions kept. drawIcon and drawIconWithShadow stroke the placed path with
 * rounded joints. drawCrossedOutIcon instead fills the shape, cuts out the apple's bite and a band
 * around a diagonal slash through even-odd clip paths, and then draws the slash. Colour is always
 * the caller's; shadows and clips are held in scoped save states so they do not leak into later
 * drawing.
 */
#include "ui/kit/HubIcons.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace hubicons_detail
{
using juce::Path;
using juce::Point;

// x and y are the top-left corner of the circle's bounding square and d is its diameter, so the
// centre is at (x + d/2, y + d/2).
void addCircle (Path& p, float x, float y, float d)
{
    p.addEllipse (x, y, d, d);
}

// A quadrilateral whose corners are rounded by quadratic curves, each corner
// cut back by at most 1.3 units or half of its shorter neighbouring edge.
void addRoundedQuad (Path& p, const Point<float> (&pts)[4])
{
    // A cap on how far each corner is cut back along its edges, in grid units.
    constexpr float maxCut = 1.3f;

    for (int i = 0; i < 4; ++i)
    {
        const auto corner = pts[i];
        // The indices wrap around, so corner 0's previous point is pts[3] and corner 3's next
        // point is pts[0].
        const auto prev = pts[(i + 3) % 4];
        const auto next = pts[(i + 1) % 4];

        auto towards = [corner, maxCut] (Point<float> other)
        {
            const float length = corner.getDistanceFrom (other);
            // When two corners coincide there is no edge to cut back along, so the point stays on
            // the corner and no division by zero occurs.
            if (length <= 0.0f)
                return corner;
            // For example, an edge 2 units long gives a cut of 1, and the body's 11.4-unit top
            // edge gives the full 1.3.
            const float cut = juce::jmin (length / 2.0f, maxCut);
            return corner + (other - corner) * (cut / length);
        };

        const auto a = towards (prev);
        const auto b = towards (next);

        // The first corner opens the subpath at its cut point; closeSubPath later joins the last
        // corner's b back to it, which draws the fourth edge.
        if (i == 0)
            p.startNewSubPath (a);
        else
            p.lineTo (a);
        // With its control point on the original corner, the curve rounds off the tip between the
        // two cut points.
        p.quadraticTo (corner, b);
    }
    p.closeSubPath();
}

Path shoppingBag()
{
    Path p;
    const Point<float> body[4] = { { 6.3f, 8.4f }, { 17.7f, 8.4f }, { 19.2f, 21.0f }, { 4.8f, 21.0f } };
    addRoundedQuad (p, body);
    // The handle is a separate open subpath arching above the body's top edge from x 9.4 to 14.6;
    // as an open path it only shows when stroked.
    p.startNewSubPath (9.4f, 8.4f);
    p.cubicTo (9.4f, 3.6f, 14.6f, 3.6f, 14.6f, 8.4f);
    return p;
}

Path fourSquares()
{
    Path p;
    // Cell origins at 3.5 and 13.1 with a side of 7.4 leave a gap of 2.2 between the squares.
    for (float y : { 3.5f, 13.1f })
        for (float x : { 3.5f, 13.1f })
            p.addRoundedRectangle (x, y, 7.4f, 7.4f, 1.6f);
    return p;
}

Path sliders()
{
    Path p;
    // Each pair is a row's height y and its knob's centre k.
    const std::pair<float, float> rows[] = { { 7.8f, 15.0f }, { 16.2f, 9.0f } };
    for (auto [y, k] : rows)
    {
        p.startNewSubPath (3.6f, y);
        // The line stops 3.5 units either side of the knob's centre, and the knob's radius is 2.5,
        // so a 1-unit gap separates the line from the ring.
        p.lineTo (k - 3.5f, y);
        p.startNewSubPath (k + 3.5f, y);
        p.lineTo (20.4f, y);
        // Offsetting by half the 5-unit diameter centres the knob at (k, y).
        addCircle (p, k - 2.5f, y - 2.5f, 5.0f);
    }
    return p;
}

Path person()
{
    Path p;
    // The head is centred at (12, 8) with a diameter of 7.2; the open curve below it forms the
    // shoulders.
    addCircle (p, 8.4f, 4.4f, 7.2f);
    p.startNewSubPath (5.0f, 20.4f);
    p.cubicTo (5.0f, 15.2f, 19.0f, 15.2f, 19.0f, 20.4f);
    return p;
}

Path envelope()
{
    Path p;
    p.addRoundedRectangle (3.4f, 6.2f, 17.2f, 11.6f, 1.7f);
    // The open flap runs from near the envelope's top corners down to its middle.
    p.startNewSubPath (4.6f, 7.6f);
    p.lineTo (12.0f, 13.4f);
    p.lineTo (19.4f, 7.6f);
    return p;
}

Path shield()
{
    Path p;
    p.startNewSubPath (12.0f, 3.2f);
    p.lineTo (20.0f, 6.4f);
    p.lineTo (20.0f, 12.2f);
    p.cubicTo (20.0f, 16.9f, 16.7f, 19.8f, 12.0f, 21.4f);
    p.cubicTo (7.3f, 19.8f, 4.0f, 16.9f, 4.0f, 12.2f);
    p.lineTo (4.0f, 6.4f);
    p.closeSubPath();
    return p;
}

Path apple()
{
    Path p;
    p.startNewSubPath (12.0f, 8.6f);
    p.cubicTo (11.0f, 7.1f, 10.0f, 6.6f, 8.9f, 6.9f);
    p.cubicTo (6.6f, 7.5f, 4.8f, 9.6f, 4.8f, 12.6f);
    p.cubicTo (4.8f, 16.2f, 7.6f, 19.4f, 10.4f, 19.4f);
    p.cubicTo (11.2f, 19.4f, 11.6f, 19.1f, 12.0f, 19.1f);
    p.cubicTo (12.4f, 19.1f, 12.8f, 19.4f, 13.6f, 19.4f);
    p.cubicTo (16.4f, 19.4f, 19.2f, 16.2f, 19.2f, 12.6f);
    p.cubicTo (19.2f, 9.6f, 17.4f, 7.5f, 15.1f, 6.9f);
    p.cubicTo (14.0f, 6.6f, 13.0f, 7.1f, 12.0f, 8.6f);
    p.closeSubPath();

    // The leaf is a second closed subpath, drawn as two quadratic curves between the same two
    // ends.
    p.startNewSubPath (12.9f, 7.2f);
    p.quadraticTo (12.6f, 4.4f, 15.9f, 3.6f);
    p.quadraticTo (16.2f, 6.4f, 12.9f, 7.2f);
    p.closeSubPath();
    return p;
}

Path appleBite()
{
    Path p;
    // The bite is used only as a hole in drawCrossedOutIcon, where it takes the apple body's
    // placement. It is centred at (20.5, 11.6), on the body's right side.
    addCircle (p, 17.3f, 8.4f, 6.4f);
    return p;
}

Path windowPanes()
{
    Path p;
    const Point<float> panes[4][4] = {
        { { 3.4f, 5.4f }, { 11.2f, 4.4f }, { 11.2f, 11.1f }, { 3.4f, 11.4f } },
        { { 12.8f, 4.2f }, { 20.6f, 3.2f }, { 20.6f, 10.9f }, { 12.8f, 11.0f } },
        { { 3.4f, 12.6f }, { 11.2f, 12.4f }, { 11.2f, 19.1f }, { 3.4f, 18.6f } },
        { { 12.8f, 12.4f }, { 20.6f, 12.2f }, { 20.6f, 20.8f }, { 12.8f, 19.3f } },
    };
    for (const auto& pane : panes)
    {
        p.startNewSubPath (pane[0]);
        p.lineTo (pane[1]);
        p.lineTo (pane[2]);
        p.lineTo (pane[3]);
        p.closeSubPath();
    }
    return p;
}

Path threeDots()
{
    Path p;
    // The dots are 2.6 units across, with left edges at 3.7, 11.0 and 18.3.
    for (int i = 0; i < 3; ++i)
        addCircle (p, 3.7f + 7.3f * (float) i, 10.7f, 2.6f);
    return p;
}

Path chevron()
{
    Path p;
    p.startNewSubPath (15.0f, 5.0f);
    p.lineTo (8.6f, 12.0f);
    p.lineTo (15.0f, 19.0f);
    return p;
}

juce::AffineTransform placementFor (const Path& path, int icon, juce::Rectangle<float> area)
{
    // The transform fits the path's own bounds, not the full grid, so where a shape sits on the
    // grid does not matter: only its proportions survive, centred in the box.
    return path.getTransformToScaleToFit (iconBox (icon, area), true, juce::Justification::centred);
}

juce::PathStrokeType iconStroke (float thickness)
{
    // Curved joints and rounded ends, shared by every stroked icon and by the shadow outline.
    return juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}
} // namespace hubicons_detail

juce::Path makeIconPath (int icon)
{
    using namespace hubicons_detail;
    switch (icon)
    {
        case HubIcons::store:      return shoppingBag();
        case HubIcons::library:    return fourSquares();
        case HubIcons::settings:   return sliders();
        case HubIcons::account:    return person();
        case HubIcons::messages:   return envelope();
        case HubIcons::admin:      return shield();
        case HubIcons::apple:      return apple();
        case HubIcons::windowMark: return windowPanes();
        case HubIcons::more:       return threeDots();
        case HubIcons::back:       return chevron();
        // An unknown number yields an empty path, which every drawing function below checks for
        // and then draws nothing.
        default:                   return {};
    }
}

float iconScale (int icon)
{
    switch (icon)
    {
        case HubIcons::store:      return 1.2f;
        case HubIcons::messages:   return 1.08f;
        case HubIcons::admin:      return 0.92f;
        case HubIcons::windowMark: return 0.94f;
        case HubIcons::more:       return 0.78f;
        case HubIcons::back:       return 0.72f;
        default:                   return 1.0f;
    }
}

juce::Rectangle<float> iconBox (int icon, juce::Rectangle<float> area)
{
    // For example, a 40 x 40 area gives the store icon (scale 1.2) a 48 x 48 box starting 4 units
    // outside the area, and the back chevron (0.72) a 28.8 box inset by 5.6.
    const float s = iconScale (icon);
    return { area.getX() + (area.getWidth() - s * area.getWidth()) / 2.0f,
             area.getY() + (area.getHeight() - s * area.getHeight()) / 2.0f,
             s * area.getWidth(), s * area.getHeight() };
}

juce::Path makePlacedIconPath (int icon, juce::Rectangle<float> area)
{
    auto path = makeIconPath (icon);
    // An empty path is returned as it is, without computing a transform from its empty bounds.
    if (! path.isEmpty())
        path.applyTransform (hubicons_detail::placementFor (path, icon, area));
    return path;
}

void drawIcon (juce::Graphics& g, int icon, juce::Rectangle<float> area, float thickness)
{
    const auto path = makePlacedIconPath (icon, area);
    if (! path.isEmpty())
        g.strokePath (path, hubicons_detail::iconStroke (thickness));
}

void drawIconWithShadow (juce::Graphics& g, int icon, juce::Rectangle<float> area, float thickness)
{
    const auto path = makePlacedIconPath (icon, area);
    if (path.isEmpty())
        return;

    juce::Path outline;
    // The shadow is cast from the stroked outline, so it follows the visible line's width rather
    // than the zero-width centre line.
    hubicons_detail::iconStroke (thickness).createStrokedPath (outline, path);

    {
        // The shadow sets its own colour; the caller's stays for the icon.
        juce::Graphics::ScopedSaveState state (g);
        // The blur radius is 2.5 times the thickness but at least 2: a thickness of 1.5 gives 4,
        // and 0.5 gives 2.
        const int radius = juce::jmax (2, juce::roundToInt (thickness * 2.5f));
        // The shadow falls 1 px below the icon.
        juce::DropShadow (juce::Colours::black.withAlpha (0.55f), radius, { 0, 1 }).drawForPath (g, outline);
    }

    g.strokePath (path, hubicons_detail::iconStroke (thickness));
}

void fillPathWithHole (juce::Graphics& g, const std::pair<juce::Path, juce::Path>& shapeAndHole,
                       juce::Rectangle<float> bounds)
{
    juce::Graphics::ScopedSaveState state (g);

    if (! shapeAndHole.second.isEmpty())
    {
        juce::Path clip;
        clip.addRectangle (bounds);
        clip.addPath (shapeAndHole.second);
        // With even-odd filling, the rectangle plus the hole leaves the hole outside the clip
        // region, so the fill below cannot reach it.
        clip.setUsingNonZeroWinding (false);
        g.reduceClipRegion (clip);
    }

    g.fillPath (shapeAndHole.first);
}

void drawCrossedOutIcon (juce::Graphics& g, int icon, juce::Rectangle<float> area, float t)
{
    auto shape = makeIconPath (icon);
    if (shape.isEmpty())
        return;

    // The placement comes from the body's bounds and is applied to the bite too. Fitting the bite
    // by its own bounds would scale it to fill the box and detach it from the apple.
    const auto placement = hubicons_detail::placementFor (shape, icon, area);
    shape.applyTransform (placement);

    juce::Path hole;
    if (icon == HubIcons::apple)
    {
        hole = hubicons_detail::appleBite();
        hole.applyTransform (placement);
    }

    // The slash runs diagonally from 4% to 96% of the area in both directions.
    const juce::Line<float> slash (area.getX() + 0.04f * area.getWidth(), area.getY() + 0.04f * area.getHeight(),
                                   area.getX() + 0.96f * area.getWidth(), area.getY() + 0.96f * area.getHeight());

    juce::Path gap;
    // The gap is 2.6 t wide around a slash drawn t wide, leaving a clear band of 0.8 t on each
    // side.
    gap.addLineSegment (slash, 2.6f * t);

    juce::Path clip;
    // The clip is the area grown by 4 t with the gap cut out by even-odd filling, so shapes scaled
    // beyond the area still fill up to that margin.
    clip.addRectangle (area.expanded (4.0f * t));
    clip.addPath (gap);
    clip.setUsingNonZeroWinding (false);

    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (clip);
        fillPathWithHole (g, { shape, hole }, area.expanded (4.0f));
    }

    // The slash is drawn after the clip is restored, so its own gap does not hide it; it uses the
    // caller's colour at width t.
    g.drawLine (slash, t);
}
