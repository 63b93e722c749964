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
    hubtest::pumpFor (300);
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
    hubtest::pumpFor (300);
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
    ASSERT_TRUE (hubtest::waitForHeldEvents (window.host, { 590, 70 }));

    const auto first = label.localPointToGlobal (label.getLinks()[0].hitRects[0].getCentre().toInt());
    ASSERT_TRUE (hubtest::clickAt (first));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return opener.getCalls().size() >= 1; }));
    hubtest::pumpFor (300);

    const auto calls = opener.getCalls();
    ASSERT_EQ (calls.size(), 1);
    EXPECT_EQ (calls[0], juce::StringArray ("https://real.example/a?b=1&c=2"));
}

//==============================================================================
// Links without visible text (issue 20, item 4) and links after control
// characters (issue 17, item 5): every link with visible text keeps a hit
// area of its own, around its own glyphs; a link without any gets none.
namespace
{
const juce::String controlCharacter = juce::String::charToString ((juce::juce_wchar) 0x0f);

struct LinkBody
{
    const char* name;
    juce::String markup;
    /** The address of each link with visible text (letters), in order. */
    juce::StringArray clickable;
    /** How many links the body has in all. */
    size_t numLinks;
};

std::vector<LinkBody> linkBodies()
{
    return {
        { "control: two links with text",
          "<a href='https://a.example/'>first</a> and <a href='https://b.example/'>second</a>",
          { "https://a.example/", "https://b.example/" }, 2 },
        { "a later link without text",
          "<a href='https://a.example/'>first</a> and <a href='https://b.example/'></a>",
          { "https://a.example/" }, 2 },
        { "a later link around an image",
          "<a href='https://a.example/'>first</a> and <a href='https://b.example/'><img src=x></a>",
          { "https://a.example/" }, 2 },
        { "links without text before, between and after",
          "<a href='https://e.example/'></a><a href='https://a.example/'>first</a> <a href='https://f.example/'>"
          "<img src=y></a> and <a href='https://b.example/'>second</a><a href='https://g.example/'></a>",
          { "https://a.example/", "https://b.example/" }, 5 },
        // As the inbox hands it over from a JSON body with "\u000f": the
        // control link's text ends in a space, and the next link shares its
        // glyph run (same font and colour) with that space. The layout keeps
        // no glyph for a space inside a line, so counting glyphs as
        // characters put the next link's area one glyph early, and took a
        // one-letter link's area away altogether.
        { "a link of control characters before two links",
          "<a href='https://c.example/'>" + controlCharacter + controlCharacter + "\n</a>"
          "<a href='https://a.example/'>first</a> and <a href='https://b.example/'>second</a>",
          { "https://a.example/", "https://b.example/" }, 3 },
        { "a link of control characters before a one-letter link and another",
          "<a href='https://c.example/'>" + controlCharacter + controlCharacter + "\n</a>"
          "<a href='https://a.example/'>A</a> and <a href='https://b.example/'>second</a>",
          { "https://a.example/", "https://b.example/" }, 3 },
        // A control character the layout takes for white space (a vertical
        // tab; the markup's own white space is only four characters) does
        // the same without any space.
        { "a link of a vertical tab inside a line before two links",
          "words <a href='https://c.example/'>\v</a><a href='https://a.example/'>A</a> and "
          "<a href='https://b.example/'>second</a>",
          { "https://a.example/", "https://b.example/" }, 3 },
        { "a link ending in a space before another",
          "<a href='https://a.example/'>first </a><a href='https://b.example/'>second</a>",
          { "https://a.example/", "https://b.example/" }, 2 },
    };
}

juce::String sorted (juce::StringArray calls)
{
    calls.sort (false);
    return calls.joinIntoString (" ");
}

/** Every call's arguments joined with "|", sorted, joined with " ". */
juce::String sortedCalls (const hubtest::RecordingUrlOpener& opener)
{
    juce::StringArray calls;
    for (const auto& call : opener.getCalls())
        calls.add (call.joinIntoString ("|"));
    return sorted (calls);
}

/** The visible (non-space, non-control) text of a link. */
juce::String visibleTextOf (const juce::String& plainText, const HtmlLink& link)
{
    juce::String text;
    for (int i = link.range.getStart(); i < link.range.getEnd(); ++i)
        if (plainText[i] > 0x20)
            text += juce::String::charToString (plainText[i]);
    return text;
}
} // namespace

TEST_F (HtmlLabelTest, EveryLinkWithVisibleTextHasAHitAreaAroundItsOwnGlyphs)
{
    const juce::Font font ("SF Pro Text", 13.5f, juce::Font::plain);
    for (const auto& body : linkBodies())
    {
        SCOPED_TRACE (body.name);
        HtmlLabel label;
        label.setSize (600, 80);
        label.setHtml (body.markup);
        const auto& links = label.getLinks();
        ASSERT_EQ (links.size(), body.numLinks);

        const auto plain = parseHtml (body.markup, font, juce::Colours::white, juce::Colours::white).plainText;
        juce::StringArray withArea;
        const juce::Rectangle<float>* previous = nullptr;
        for (const auto& link : links)
        {
            const auto visible = visibleTextOf (plain, link);
            if (visible.isEmpty())
            {
                // Without text (range (0, 0)) there is no hit area. Control
                // characters draw nothing that matters here: whether their
                // link keeps a box is the font's business.
                if (link.range.isEmpty())
                    EXPECT_TRUE (link.hitRects.empty()) << link.url;
                continue;
            }

            if (link.hitRects.size() != 1)
            {
                ADD_FAILURE() << link.url << ": " << link.hitRects.size() << " hit rectangles";
                continue;
            }
            withArea.add (link.url);
            const auto& area = link.hitRects[0];
            // Around the link's own glyphs: as wide as its visible text, and
            // to the right of the link before it, never over it.
            EXPECT_NEAR (area.getWidth(), font.getStringWidthFloat (visible), 1.5f) << link.url;
            if (previous != nullptr)
                EXPECT_GE (area.getX(), previous->getRight() - 0.01f) << link.url;
            previous = &area;
        }

        EXPECT_EQ (withArea, body.clickable);
    }
}

// The same bodies with real pointer input in a window: over each link with
// text the hand and its address show, and a click opens that address, and
// only that one.
TEST_F (HtmlLabelTest, RealPointerFindsEveryLinkWithTextWhateverLinksWithoutTextFollow)
{
    if (hubtest::handedToPrivateDisplay())
        return;

    hubtest::RecordingUrlOpener opener (root.getRoot());
    HtmlLabel label;
    hubtest::DesktopWindow window (label, 600, 80);
    window.host.setTopLeftPosition (0, 0);
    label.setBounds (0, 0, 600, 80);
    ASSERT_TRUE (hubtest::waitUntilMapped (window.host));

    juce::StringArray expectedCalls;
    for (const auto& body : linkBodies())
    {
        SCOPED_TRACE (body.name);
        label.setHtml (body.markup);
        ASSERT_EQ (label.getLinks().size(), body.numLinks);

        // Away from every link first: the plain arrow.
        ASSERT_TRUE (hubtest::movePointerTo (label.localPointToGlobal (juce::Point<int> (590, 70))));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return label.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::NormalCursor); }));

        for (const auto& url : body.clickable)
        {
            SCOPED_TRACE (url.toStdString());
            const HtmlLink* link = nullptr;
            for (const auto& l : label.getLinks())
                if (l.url == url)
                    link = &l;
            ASSERT_NE (link, nullptr);
            ASSERT_FALSE (link->hitRects.empty()) << "no hit area";

            const auto at = label.localPointToGlobal (link->hitRects[0].getCentre().toInt());
            ASSERT_TRUE (hubtest::movePointerTo (at));
            EXPECT_TRUE (hubtest::pumpUntil ([&] { return label.getTooltip() == url; }))
                << "tooltip: " << label.getTooltip();
            EXPECT_EQ (label.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

            ASSERT_TRUE (hubtest::clickAt (at));
            expectedCalls.add (url);
            ASSERT_TRUE (hubtest::pumpUntil ([&] { return opener.getCalls().size() >= expectedCalls.size(); }));
            // The calls come back in no particular order: this click added
            // exactly its own address.
            EXPECT_EQ (sortedCalls (opener), sorted (expectedCalls));
        }
    }

    hubtest::pumpFor (300);
    EXPECT_EQ (sortedCalls (opener), sorted (expectedCalls));
}

// New markup under a hovered link takes the hand and the address away with
// the old layout; the next move over a link brings them back.
TEST_F (HtmlLabelTest, NewMarkupDropsTheHoveredLinksHandAndAddress)
{
    HtmlLabel label;
    label.setSize (400, 60);
    label.setHtml ("<a href='https://a.example/'>first</a>");
    const auto onLink = centreOf (label.getLinks()[0]);
    label.mouseMove (mouseEvent (label, onLink));
    ASSERT_EQ (label.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    label.setHtml ("plain words only");
    EXPECT_EQ (label.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    EXPECT_EQ (label.getTooltip(), "");

    label.setHtml ("<a href='https://b.example/'>second</a>");
    label.mouseMove (mouseEvent (label, centreOf (label.getLinks()[0])));
    EXPECT_EQ (label.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_EQ (label.getTooltip(), "https://b.example/");
}
