#include "support/RealInput.h"
#include "support/RecordingUrlOpener.h"
#include "support/RenderProbe.h"
#include "ui/kit/HtmlLabel.h"
#include "ui/kit/LinearTextLayout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {},
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, position, now, 1, dragged);
}

/** A click (press and release without a drag) at the point. */
void click (HtmlLabel& label, juce::Point<float> at, bool dragged = false)
{
    label.mouseUp (mouseEvent (label, at, dragged));
}

juce::Point<float> centreOf (const HtmlLink& link, size_t rect = 0)
{
    return link.hitRects.at (rect).getCentre();
}

class HtmlLabelTest : public ::testing::Test
{
protected:
    hubtest::ScopedHubLookAndFeel lnf;
    hubtest::ScopedFolderRoot root;
};
} // namespace

TEST_F (HtmlLabelTest, ReportsHeightForWidth)
{
    HtmlLabel label;
    EXPECT_EQ (label.getHeightForWidth (300), 0);   // no markup

    label.setHtml ("A short line");
    EXPECT_EQ (label.getHeightForWidth (0), 0);
    EXPECT_EQ (label.getHeightForWidth (-5), 0);

    const juce::Font font ("SF Pro Text", 13.5f, juce::Font::plain);
    const auto expectedLine = [&] (int width)
    {
        const auto doc = parseHtml ("A short line", font, juce::Colours::white, juce::Colours::white);
        juce::TextLayout layout;
        layout.createLayout (doc.attributed, (float) width, 1.0e7f);
        return (int) std::ceil (layout.getHeight());
    };
    const auto oneLine = label.getHeightForWidth (1000);
    EXPECT_EQ (oneLine, expectedLine (1000));
    EXPECT_GT (oneLine, 13);

    // Narrow enough to wrap every word: whole extra lines, spacing included.
    const auto wrapped = label.getHeightForWidth (20);
    EXPECT_EQ (wrapped, expectedLine (20));
    EXPECT_GE (wrapped, 3 * (oneLine - 1));

    // The query leaves the label's own layout alone.
    EXPECT_TRUE (label.getLinks().empty());
    EXPECT_EQ (label.getWidth(), 0);
}

TEST_F (HtmlLabelTest, LaysOutOnceItGetsAWidthAndPaintsOnlyTheText)
{
    HtmlLabel label;
    label.setHtml ("Read <a href='https://quorvelle.example/news'>the news</a>");
    EXPECT_TRUE (label.getLinks().empty());   // no width yet

    label.setSize (300, 40);
    ASSERT_EQ (label.getLinks().size(), 1u);
    EXPECT_EQ (label.getLinks()[0].hitRects.size(), 1u);

    const auto image = hubtest::renderComponent (label);
    const auto lit = hubtest::countPixels (image, image.getBounds(), [] (juce::Colour c) { return c.getBrightness() > 0.3f; });
    EXPECT_GT (lit, 50);
    // Link colour (light blue) shows where the link is drawn.
    const auto linkArea = label.getLinks()[0].hitRects[0].toNearestInt();
    EXPECT_GT (hubtest::countPixels (image, linkArea, [] (juce::Colour c) { return c.getBlue() > 150 && c.getRed() < c.getBlue() - 30; }), 10);

    // Empty markup paints nothing at all.
    label.setHtml ({});
    const auto empty = hubtest::renderComponent (label);
    EXPECT_EQ (hubtest::countPixels (empty, empty.getBounds(), [] (juce::Colour c) { return c != juce::Colours::black; }), 0);
}

TEST_F (HtmlLabelTest, HoverShowsHandAndAddress)
{
    HtmlLabel label;
    label.setSize (400, 60);
    label.setHtml ("plain text <a href=' https://quorvelle.example/a?x=1&amp;y=2 '>link</a>");
    ASSERT_EQ (label.getLinks().size(), 1u);
    const auto onLink = centreOf (label.getLinks()[0]);

    label.mouseMove (mouseEvent (label, onLink));
    EXPECT_EQ (label.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_EQ (label.getTooltip(), "https://quorvelle.example/a?x=1&y=2");

    label.mouseMove (mouseEvent (label, { 5.0f, onLink.y }));
    EXPECT_EQ (label.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    EXPECT_EQ (label.getTooltip(), "");

    label.mouseMove (mouseEvent (label, onLink));
    label.mouseExit (mouseEvent (label, { -1.0f, -1.0f }));
    EXPECT_EQ (label.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    EXPECT_EQ (label.getTooltip(), "");
}

TEST_F (HtmlLabelTest, ClickHandsTheExactAddressToTheOpenerAsOneArgument)
{
    hubtest::RecordingUrlOpener opener (root.getRoot());
    const auto trap = root.getRoot().getChildFile ("trap").getFullPathName();
    const juce::String tricky = "https://quorvelle.example/a b?q=$(touch " + trap + ")&r='x'\"y\"";

    HtmlLabel label;
    label.setSize (2000, 60);
    label.setHtml ("<a href=\"  https://one.example/x  \">one</a> and <a href='"
                   + tricky.replace ("&", "&amp;").replace ("'", "&#39;") + "'>two</a>");
    ASSERT_EQ (label.getLinks().size(), 2u);

    click (label, centreOf (label.getLinks()[0]));
    ASSERT_TRUE (opener.waitForCalls (1));
    click (label, centreOf (label.getLinks()[1]));
    ASSERT_TRUE (opener.waitForCalls (2));

    juce::StringArray opened;
    for (const auto& call : opener.getCalls())
    {
        ASSERT_EQ (call.size(), 1) << call.joinIntoString ("|");
        opened.add (call[0]);
    }
    opened.sort (false);
    EXPECT_EQ (opened, juce::StringArray (juce::String ("https://one.example/x"), tricky));
    EXPECT_FALSE (juce::File (trap).exists()) << "a shell ran the address";
}

TEST_F (HtmlLabelTest, DragsPlainTextAndUnsafeLinksOpenNothing)
{
    hubtest::RecordingUrlOpener opener (root.getRoot());
    HtmlLabel label;
    label.setSize (2000, 60);
    label.setHtml ("<a href='https://ok.example/'>ok</a> x <a href='javascript:alert(1)'>js</a> "
                   "<a href='file:///etc/passwd'>file</a> <a href='page.html'>rel</a> "
                   "<a href='//host.example/x'>scheme-less</a> <a href='$(touch /tmp/x)'>cmd</a> "
                   "<a href='https://'>nohost</a>");
    const auto& links = label.getLinks();
    ASSERT_EQ (links.size(), 7u);

    click (label, centreOf (links[0]), true);                       // a drag
    click (label, { links[0].hitRects[0].getRight() + 6.0f, centreOf (links[0]).y });   // plain text
    for (size_t i = 1; i < links.size(); ++i)
        click (label, centreOf (links[i]));

    // A last proper click proves the opener works, then nothing else came.
    click (label, centreOf (links[0]));
    ASSERT_TRUE (opener.waitForCalls (1));
    juce::Thread::sleep (300);
    const auto calls = opener.getCalls();
    ASSERT_EQ (calls.size(), 1);
    EXPECT_EQ (calls[0], juce::StringArray ("https://ok.example/"));
}

TEST_F (HtmlLabelTest, WrappedLinkIsClickableOnBothLinesOnly)
{
    hubtest::RecordingUrlOpener opener (root.getRoot());
    HtmlLabel label;
    label.setHtml ("Some words before <a href='https://wrap.example/'>a link that wraps</a> after");
    const auto single = label.getHeightForWidth (2000);
    // Narrow the label until the link breaks over two lines.
    int width = 400;
    for (; width > 40; width -= 4)
    {
        label.setSize (width, 200);
        if (label.getLinks()[0].hitRects.size() == 2)
            break;
    }
    const auto rects = label.getLinks()[0].hitRects;
    ASSERT_EQ (rects.size(), 2u) << "no width wrapped the link";
    EXPECT_GT (label.getHeightForWidth (width), single);
    EXPECT_GT (rects[1].getY(), rects[0].getBottom() - 1.0f);

    // Between the lines (beside the first part) nothing is hit.
    click (label, { rects[0].getX() - 3.0f, rects[0].getCentreY() });
    click (label, centreOf (label.getLinks()[0], 0));
    click (label, centreOf (label.getLinks()[0], 1));
    ASSERT_TRUE (opener.waitForCalls (2));
    juce::Thread::sleep (200);
    EXPECT_EQ (opener.getCalls().size(), 2);
}

TEST_F (HtmlLabelTest, BadMarkupLaysOut)
{
    HtmlLabel label;
    label.setSize (3, 3);   // only a few pixels wide
    for (const auto* markup : { "<", "&", "<b", "a<a href=", "<a href='https://x.example/'>", "<ul><li><ol><li>",
                                "&#55296;&#1114112;", "</a></b></ul>" })
    {
        label.setHtml (markup);
        EXPECT_GE (label.getHeightForWidth (3), 0) << markup;
        hubtest::renderComponent (label);
    }
    label.setHtml ("<a href='https://x.example/'></a>");
    EXPECT_TRUE (label.getLinks()[0].hitRects.empty());
}

// Real pointer input on a private display: a click on a link hands its
// address to the opener; a drag over a link opens nothing.
TEST_F (HtmlLabelTest, RealClickOpensAndRealDragDoesNot)
{
    if (hubtest::handedToPrivateDisplay())
        return;

    hubtest::RecordingUrlOpener opener (root.getRoot());
    HtmlLabel label;
    label.setSize (600, 80);
    label.setHtml ("<a href=' https://real.example/a?b=1&amp;c=2 '>first link</a> then "
                   "<a href='https://drag.example/'>the second link</a>");
    hubtest::DesktopWindow window (label, 600, 80);
    window.host.setTopLeftPosition (0, 0);
    ASSERT_TRUE (hubtest::waitUntilMapped (window.host));
    ASSERT_EQ (label.getLinks().size(), 2u);

    const auto second = label.localPointToGlobal (label.getLinks()[1].hitRects[0].getCentre().toInt());
    ASSERT_TRUE (hubtest::movePointerTo (second - juce::Point<int> (15, 0)));
    ASSERT_TRUE (hubtest::xdotool ({ "mousedown", "1" }));
    ASSERT_TRUE (hubtest::xdotool ({ "mousemove", "--sync", juce::String (second.x + 15), juce::String (second.y) }));
    ASSERT_TRUE (hubtest::xdotool ({ "mouseup", "1" }));
    hubtest::pumpFor (200);

    const auto first = label.localPointToGlobal (label.getLinks()[0].hitRects[0].getCentre().toInt());
    ASSERT_TRUE (hubtest::clickAt (first));
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return opener.getCalls().size() >= 1; }));
    hubtest::pumpFor (300);

    const auto calls = opener.getCalls();
    ASSERT_EQ (calls.size(), 1);
    EXPECT_EQ (calls[0], juce::StringArray ("https://real.example/a?b=1&c=2"));
}
