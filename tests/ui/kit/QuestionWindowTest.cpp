// Question boxes inside a small window, as the X server shows them: the box
// sits within the window at 100 % and 150 % (its text wrapped, never wider
// than the window), its body hides what lies beneath, and the keyboard moves
// between its buttons only, with Escape answering the last one and the focus
// going back to where it was.
#include "support/QuestionBoxes.h"
#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "support/ScreenCapture.h"
#include "support/TestEnvironment.h"
#include "ui/kit/QuestionBox.h"
#include "ui/kit/QuestionWindow.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
// A form-like page: plain, or with lines of large text over it.
struct Page : juce::Component
{
    // Fills the whole page with one colour and, only while writing is set, draws white 26-point
    // text in 28-pixel bands from top to bottom. A pixel under the box can then differ between the
    // two captures only if the box lets the page show through.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff3cb44b));
        if (writing)
        {
            g.setColour (juce::Colours::white);
            g.setFont (26.0f);
            for (int y = 0; y < getHeight(); y += 28)
                g.drawText ("Send to  Title  Clear  Send to  Title  Clear", 0, y, getWidth(), 28,
                            juce::Justification::centredLeft, false);
        }
    }

    // Starts false so the first capture sees a flat page; the first test sets it between its two
    // captures.
    bool writing = false;
};

// Several sentences long, so the message has to wrap inside the box and may need the scroll bar
// that the first test checks for. The third test reuses it for a box in its own window.
const juce::String longQuestion =
    "This message goes to every signed-in user of the Hub who owns any of the products chosen below, "
    "and it shows in their message panel until they mark it as read. Its title, its text and its link "
    "are sent as they are now; a message cannot be changed once it has been sent, only withdrawn.";

// Pumps the message loop until the open question box is a QuestionWindow that is showing. It
// returns whatever the last poll found, so callers still check the result for null before using
// it.
QuestionWindow* waitForBox()
{
    QuestionWindow* box = nullptr;
    hubtest::pumpUntil ([&box]
    {
        // dynamic_cast gives null while no box is open or when the open box is of another type,
        // and the poll keeps waiting.
        box = dynamic_cast<QuestionWindow*> (hubtest::openQuestionBox());
        return box != nullptr && box->isShowing();
    });
    return box;
}
} // namespace

TEST (QuestionWindow, StaysInsideASmallWindowAndHidesWhatLiesBeneath)
{
    if (hubtest::handedToPrivateDisplay())
        return;
    hubtest::ScopedHubLookAndFeel lookAndFeel;

    for (const float scale : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (scale);
        // Every component's logical size is divided by this factor on screen. The inner block
        // closes before the factor goes back to 1, so the page, window and box are destroyed at
        // the scale they were made at.
        juce::Desktop::getInstance().setGlobalScaleFactor (scale);
        {
            Page page;
            // 800 x 500 pixels of the screen, whatever the scale.
            hubtest::DesktopWindow window (page, juce::roundToInt (800.0f / scale), juce::roundToInt (500.0f / scale));
            // At 1.5 the host is roundToInt (533.3) x roundToInt (333.3) = 533 x 333 logical
            // pixels, so the box must fit inside that less windowMargin on each side.
            page.setBounds (window.host.getLocalBounds());
            ASSERT_TRUE (hubtest::waitUntilMapped (window.host));

            // The callback keeps its own copy of the pointer however long QuestionBox holds it.
            // The optional stays empty until a button press or a cancel answers.
            auto answer = std::make_shared<std::optional<int>>();
            QuestionBox::ask (juce::MessageBoxIconType::QuestionIcon, "Send this message?", longQuestion,
                              { "Send", "Cancel" }, &page, [answer] (int index) { *answer = index; });
            auto* box = waitForBox();
            ASSERT_NE (box, nullptr);

            // Inside the window, with room at its sides, its text wrapped to fit.
            EXPECT_EQ (box->getParentComponent(), &window.host);
            EXPECT_TRUE (window.host.getLocalBounds().reduced (QuestionWindow::windowMargin).contains (box->getBounds()))
                << box->getBounds().toString() << " in " << window.host.getLocalBounds().toString();
            // preferredWidth is only an upper bound here; the third test, with a whole screen,
            // expects exactly that width.
            EXPECT_LE (box->getWidth(), QuestionWindow::preferredWidth);
            auto& view = box->getMessageView();
            ASSERT_NE (view.getViewedComponent(), nullptr);
            EXPECT_TRUE (box->getLocalBounds().contains (view.getBounds()));
            // A viewed component no wider than its viewport needs no sideways scrolling, so the
            // text was wrapped to the box.
            EXPECT_LE (view.getViewedComponent()->getWidth(), view.getWidth());
            // All of it shows, or it scrolls: never cut off unseen.
            if (view.getViewedComponent()->getHeight() > view.getHeight())
                EXPECT_TRUE (view.getVerticalScrollBar().isVisible());
            for (auto* button : { hubtest::questionBoxButton (*box, "Send"), hubtest::questionBoxButton (*box, "Cancel") })
            {
                ASSERT_NE (button, nullptr);
                EXPECT_TRUE (box->getLocalBounds().contains (button->getBounds()));
            }

            // The same box over a plain page and over lines of text: inside its
            // rounded outline every pixel is the box's own.
            const auto plain = hubtest::captureWhenShownAsDrawn (window.host);
            // The second capture repeats the first with the text lines drawn, and nothing else
            // changes.
            page.writing = true;
            page.repaint();
            const auto written = hubtest::captureWhenShownAsDrawn (window.host);
            ASSERT_TRUE (plain.isValid() && written.isValid());
            // Saved as "question-box-100" or "question-box-150", the scale as a percentage.
            hubtest::saveScreenshotIfAsked (written, "question-box-" + juce::String (juce::roundToInt (scale * 100)));
            // With a tolerance of 8 per pixel, more than 1000 differing pixels shows that the text
            // lines reached the screen. Without this, the zero count below could pass over a page
            // that never changed.
            ASSERT_GT (hubtest::countDifferentPixels (plain, written, 8), 1000) << "the text was not drawn";

            // Turns logical bounds into screen pixels; at 1.5 a rectangle at (10, 20) of 100 x 50
            // becomes (15, 30) of 150 x 75, widened outward when a value is fractional.
            const auto toPixels = [scale] (juce::Rectangle<int> r)
            {
                return (r.toFloat() * scale).getSmallestIntegerContainer();
            };
            // Rounded up so that no pixel of the curved corner counts as body.
            const int corner = (int) std::ceil (QuestionWindow::cornerSize * scale);
            const auto body = toPixels (box->getBounds());
            int seenThrough = 0;
            // The two rectangles make a cross: the body narrowed by a corner at the sides and by 2
            // at top and bottom, and the reverse. Together they cover the body except its rounded
            // corners and a 2-pixel rim.
            for (const auto& part : { body.reduced (corner, 2), body.reduced (2, corner) })
                seenThrough += hubtest::countDifferentPixels (plain.getClippedImage (part), written.getClippedImage (part), 2);
            EXPECT_EQ (seenThrough, 0);

            // Cancelling the modal box must still run the callback; otherwise pumpUntil would give
            // up and the test would fail.
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            EXPECT_TRUE (hubtest::pumpUntil ([answer] { return answer->has_value(); }));
            // Lets messages posted while the box closed run while the page and window still exist.
            hubtest::pumpPostedMessages();
        }
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }
}

TEST (QuestionWindow, TabMovesBetweenItsButtonsOnlyAndEscapeAnswersTheLast)
{
    if (hubtest::handedToPrivateDisplay())
        return;
    hubtest::ScopedHubLookAndFeel lookAndFeel;

    Page page;
    // A button on the page beneath, focused before the question, so the test can see where the
    // focus goes back to.
    juce::TextButton outside ("Beneath");
    page.addAndMakeVisible (outside);
    outside.setBounds (10, 10, 80, 30);
    hubtest::DesktopWindow window (page, 800, 500);
    page.setBounds (window.host.getLocalBounds());
    ASSERT_TRUE (hubtest::waitUntilMapped (window.host));
    ASSERT_TRUE (window.focus (outside));

    auto answer = std::make_shared<std::optional<int>>();
    QuestionBox::ask (juce::MessageBoxIconType::WarningIcon, "Replace the file?", "It is there already.",
                      { "Replace", "Keep Both", "Cancel" }, &page, [answer] (int index) { *answer = index; });
    auto* box = waitForBox();
    ASSERT_NE (box, nullptr);
    // Waits at a point 6 pixels below the box's top edge, halfway across, before any key is sent.
    ASSERT_TRUE (hubtest::waitForHeldEvents (window.host, box->getBounds().getTopLeft() + juce::Point<int> (box->getWidth() / 2, 6)));

    // The trailing "Replace" checks that Tab wraps from the last button back to the first; the
    // three presses go Replace to Keep Both to Cancel to Replace.
    const juce::StringArray order { "Replace", "Keep Both", "Cancel", "Replace" };
    const auto focusedText = []
    {
        // Returns "(no button)" when the focus is on something other than a TextButton, so failure
        // messages still name what has the focus.
        auto* b = dynamic_cast<juce::TextButton*> (juce::Component::getCurrentlyFocusedComponent());
        return b != nullptr ? b->getButtonText() : juce::String ("(no button)");
    };
    // The box takes the focus at once, on its first button.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return focusedText() == order[0]; })) << focusedText();
    for (int i = 1; i < order.size(); ++i)
    {
        ASSERT_TRUE (hubtest::xdotool ({ "key", "Tab" }));
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return focusedText() == order[i]; })) << "Tab " << i << ": " << focusedText();
    }
    // From "Replace", Shift+Tab has to wrap backwards to the last button.
    ASSERT_TRUE (hubtest::xdotool ({ "key", "shift+Tab" }));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return focusedText() == "Cancel"; })) << focusedText();
    // The button beneath never took the focus while Tab moved around the box.
    EXPECT_FALSE (outside.hasKeyboardFocus (false));

    ASSERT_TRUE (hubtest::xdotool ({ "key", "Escape" }));
    ASSERT_TRUE (hubtest::pumpUntil ([answer] { return answer->has_value(); }));
    // Escape answers with index 2, the last of the three buttons ("Cancel").
    EXPECT_EQ (**answer, 2);
    // The focus is back where it was before the question.
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return outside.hasKeyboardFocus (false); }));
}

TEST (QuestionWindow, WithoutAWindowOfTheHubItIsAWindowOfItsOwnInTheMiddleOfTheScreen)
{
    if (hubtest::handedToPrivateDisplay())
        return;
    hubtest::ScopedHubLookAndFeel lookAndFeel;
    // Without a compositor, semi-transparent windows are unavailable, so rounded corners cannot
    // show the desktop through them; the checks below rely on that.
    ASSERT_FALSE (juce::Desktop::canUseSemiTransparentWindows()) << "the test needs a display without a compositor";

    auto answer = std::make_shared<std::optional<int>>();
    // A null parent gives the box no window of the Hub to sit inside, so it opens a window of its
    // own.
    QuestionBox::ask (juce::MessageBoxIconType::InfoIcon, "Quorvelle Hub", longQuestion, { "OK" }, nullptr,
                      [answer] (int index) { *answer = index; });
    auto* box = waitForBox();
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->isOnDesktop());
    EXPECT_FALSE (box->isInsideWindow());
    // Square and opaque: the desktop cannot show its corners through.
    EXPECT_TRUE (box->isOpaque());
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    EXPECT_TRUE (display->userArea.contains (box->getBounds()));
    // Allows 1 pixel of offset, which an odd difference between the two widths can cause when
    // halved.
    EXPECT_LE (std::abs (box->getBounds().getCentreX() - display->userArea.getCentreX()), 1);
    // On a whole screen there is room for the full preferred width, unlike in the small window of
    // the first test.
    EXPECT_EQ (box->getWidth(), QuestionWindow::preferredWidth);

    ASSERT_TRUE (hubtest::waitUntilMapped (*box));
    const auto picture = hubtest::captureWhenShownAsDrawn (*box);
    ASSERT_TRUE (picture.isValid());
    hubtest::saveScreenshotIfAsked (picture, "question-box-own-window");
    // Its corners carry the rim like its edges, not dark squares.
    for (const auto corner : { juce::Point<int> (0, 0), juce::Point<int> (picture.getWidth() - 1, picture.getHeight() - 1) })
        EXPECT_GT (picture.getPixelAt (corner.x, corner.y).getBrightness(), 0.2f)
            << picture.getPixelAt (corner.x, corner.y).toDisplayString (true);

    ASSERT_NE (hubtest::questionBoxButton (*box, "OK"), nullptr);
    // A real pointer click at the centre of the OK button, on the screen.
    EXPECT_TRUE (hubtest::clickAt (hubtest::questionBoxButton (*box, "OK")->getScreenBounds().getCentre()));
    ASSERT_TRUE (hubtest::pumpUntil ([answer] { return answer->has_value(); }));
    // The single button answers with index 0.
    EXPECT_EQ (**answer, 0);
}
