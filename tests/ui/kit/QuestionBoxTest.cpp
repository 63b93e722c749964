// Real message boxes under Xvfb, answered with real X input through xdotool
// (pointer clicks at the buttons' screen positions, key presses to the box);
// closing the box goes through its window peer as the window manager's close
// request would. Each test runs in a child process on an X server of its own,
// so that parallel tests' windows and pointer movements cannot take its input.
#include "support/ChildTestProcess.h"
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"
#include "ui/kit/HubLookAndFeel.h"
#include "ui/kit/QuestionBox.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
/** In the test process: runs the current test again in a child on a private
    display and returns true. In that child: false, and the test goes on. */
bool handedToPrivateDisplay()
{
    if (hubtest::isChildProcess())
        return false;

    hubtest::PrivateXServer server;
    EXPECT_TRUE (server.getDisplay().isNotEmpty()) << "Xvfb did not start: " << server.getErrors();
    if (server.getDisplay().isNotEmpty())
    {
        const auto run = hubtest::runCurrentTestInChild ({ { "DISPLAY", server.getDisplay() } });
        EXPECT_TRUE (run.passed()) << "child exit code " << run.exitCode << "\n" << run.output;
    }
    return true;
}

class QuestionBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    }

    void TearDown() override
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        hubtest::pumpFor (50);
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    /** The box on screen, once it is showing; nullptr after the time-out. */
    static juce::AlertWindow* waitForBox()
    {
        juce::AlertWindow* box = nullptr;
        hubtest::pumpUntil ([&box]
        {
            auto& modal = *juce::ModalComponentManager::getInstance();
            box = modal.getNumModalComponents() > 0 ? dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (0))
                                                    : nullptr;
            return box != nullptr && box->isShowing() && box->getPeer() != nullptr;
        });
        if (box == nullptr)
            return nullptr;

        // Input only reaches the box once the X server shows it where the
        // framework placed it.
        const auto mapped = hubtest::pumpUntil ([box] { return isViewableWhereExpected (*box); }, 10000);
        EXPECT_TRUE (mapped) << "the box's window was not mapped at its place";
        hubtest::pumpFor (50);
        return box;
    }

    /** Asks the X server (xwininfo) whether the box's window is viewable at
        the screen position the framework gave it. */
    static bool isViewableWhereExpected (juce::AlertWindow& box)
    {
        auto* peer = box.getPeer();
        if (peer == nullptr)
            return false;

        juce::ChildProcess process;
        const auto id = "0x" + juce::String::toHexString ((juce::pointer_sized_int) peer->getNativeHandle());
        if (! process.start (juce::StringArray { "xwininfo", "-id", id }))
            return false;
        const auto info = process.readAllProcessOutput();
        process.waitForProcessToFinish (5000);   // reaps it

        const auto valueOf = [&info] (const juce::String& label)
        {
            return info.fromFirstOccurrenceOf (label, false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
        };
        const auto topLeft = box.getScreenPosition();
        return valueOf ("Map State:") == "IsViewable"
               && valueOf ("Absolute upper-left X:").getIntValue() == topLeft.x
               && valueOf ("Absolute upper-left Y:").getIntValue() == topLeft.y;
    }

    static juce::TextButton* findButton (juce::AlertWindow& box, const juce::String& text)
    {
        for (auto* child : box.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
                return button;
        return nullptr;
    }

    /** Runs xdotool with the arguments (no shell) while the message loop runs. */
    static bool xdotool (const juce::StringArray& args)
    {
        juce::ChildProcess process;
        juce::StringArray command ("xdotool");
        command.addArray (args);
        if (! process.start (command, 0))
            return false;
        if (! hubtest::pumpUntil ([&process] { return ! process.isRunning(); }, 10000))
        {
            process.kill();
            process.waitForProcessToFinish (5000);   // reaps it
            return false;
        }
        return process.getExitCode() == 0;
    }

    /** Moves the pointer there and waits until the server saw it move (from
        a corner first: --sync waits for a movement that a pointer already in
        place would never make). */
    static bool movePointerTo (juce::Point<int> screenPoint)
    {
        return xdotool ({ "mousemove", "0", "0" })
               && xdotool ({ "mousemove", "--sync", juce::String (screenPoint.x), juce::String (screenPoint.y) });
    }

    static bool clickAt (juce::Point<int> screenPoint)
    {
        return movePointerTo (screenPoint) && xdotool ({ "click", "1" });
    }

    /** Clicks the box away from its buttons, as a user would before typing
        (the click also gives its window the X input focus), then presses the
        key. */
    static bool pressKey (juce::AlertWindow& box, const juce::String& key)
    {
        const auto spot = box.getScreenBounds().getTopLeft() + juce::Point<int> (box.getWidth() / 2, 8);
        return clickAt (spot) && xdotool ({ "key", key });
    }

    /** Runs the message loop until the box answered.

        The framework reads X events when the connection's socket wakes its
        loop; an event that Xlib already took into its queue during some
        round trip waits for the next one. A one-pixel pointer movement is
        that next event (as any real pointer gives); it presses nothing. */
    static bool waitForAnswer (const std::function<bool()>& answered)
    {
        for (int nudge = 0; nudge < 4; ++nudge)
        {
            if (hubtest::pumpUntil (answered, 1500))
                return true;
            xdotool ({ "mousemove_relative", "--", nudge % 2 == 0 ? "1" : "-1", "0" });
        }
        return hubtest::pumpUntil (answered, 1500);
    }

    /** Asks with the buttons, lets the action answer, returns the index. */
    std::optional<int> answer (const juce::StringArray& buttons,
                               const std::function<void (juce::AlertWindow&)>& action)
    {
        struct Answer { std::optional<int> index; int calls = 0; };
        auto answered = std::make_shared<Answer>();   // outlives a box left open by a failure
        QuestionBox::ask (juce::MessageBoxIconType::QuestionIcon, "Install Sibelius files?", "A question for the test.",
                          buttons, nullptr, [answered] (int index) { answered->index = index; ++answered->calls; });

        if (auto* box = waitForBox())
            action (*box);
        else
            ADD_FAILURE() << "no box";

        waitForAnswer ([answered] { return answered->index.has_value(); });
        hubtest::pumpFor (50);
        const auto result = answered->index;
        EXPECT_EQ (answered->calls, result.has_value() ? 1 : 0);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

        // A box the action failed to close must not take the next one's input.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        hubtest::pumpFor (20);
        return result;
    }

    std::optional<int> answerByClicking (const juce::StringArray& buttons, int which)
    {
        return answer (buttons, [&] (juce::AlertWindow& box)
        {
            auto* button = findButton (box, buttons[which]);
            ASSERT_NE (button, nullptr) << buttons[which];
            EXPECT_TRUE (clickAt (button->getScreenBounds().getCentre()));
        });
    }

    HubLookAndFeel lookAndFeel;
};
} // namespace

TEST_F (QuestionBoxTest, ClickingEachButtonReportsItsIndexInTheGivenOrder)
{
    if (handedToPrivateDisplay())
        return;

    const juce::StringArray sets[] = {
        { "OK" },
        { "Install", "Not Now" },
        { "Replace", "Keep Both", "Cancel" },
    };
    for (const auto& buttons : sets)
        for (int i = 0; i < buttons.size(); ++i)
            EXPECT_EQ (answerByClicking (buttons, i), std::optional<int> (i)) << buttons.joinIntoString ("|") << " #" << i;
}

TEST_F (QuestionBoxTest, EscapeCountsAsTheLastButton)
{
    if (handedToPrivateDisplay())
        return;

    const juce::StringArray sets[] = {
        { "OK" },
        { "Install", "Not Now" },
        { "Replace", "Keep Both", "Cancel" },
    };
    for (const auto& buttons : sets)
        EXPECT_EQ (answer (buttons, [] (juce::AlertWindow& box) { EXPECT_TRUE (pressKey (box, "Escape")); }),
                   std::optional<int> (buttons.size() - 1))
            << buttons.joinIntoString ("|");
}

TEST_F (QuestionBoxTest, ReturnChoosesTheFirstOfTwoButtons)
{
    if (handedToPrivateDisplay())
        return;

    EXPECT_EQ (answer ({ "Install", "Not Now" }, [] (juce::AlertWindow& box) { EXPECT_TRUE (pressKey (box, "Return")); }),
               std::optional<int> (0));
}

TEST_F (QuestionBoxTest, ClosingTheBoxCountsAsTheLastButton)
{
    if (handedToPrivateDisplay())
        return;

    const juce::StringArray sets[] = {
        { "Install", "Not Now" },
        { "Replace", "Keep Both", "Cancel" },
    };
    for (const auto& buttons : sets)
        EXPECT_EQ (answer (buttons, [] (juce::AlertWindow& box)
                           {
                               // What the peer does on the window manager's close request.
                               box.getPeer()->handleUserClosingWindow();
                           }),
                   std::optional<int> (buttons.size() - 1))
            << buttons.joinIntoString ("|");
}

TEST_F (QuestionBoxTest, QuittingAnswersWithTheLastButton)
{
    if (handedToPrivateDisplay())
        return;

    EXPECT_EQ (answer ({ "Replace", "Keep Both", "Cancel" },
                       [] (juce::AlertWindow&) { juce::ModalComponentManager::getInstance()->cancelAllModalComponents(); }),
               std::optional<int> (2));
}

TEST_F (QuestionBoxTest, MoreThanThreeButtonsKeepTheFirstTwoAndTheLast)
{
    if (handedToPrivateDisplay())
        return;

    const juce::StringArray buttons { "A", "B", "C", "D" };
    EXPECT_EQ (answerByClicking (buttons, 3), std::optional<int> (3));
    EXPECT_EQ (answer (buttons, [] (juce::AlertWindow& box) { EXPECT_TRUE (pressKey (box, "Escape")); }),
               std::optional<int> (3));
}

// The framework's own numbering, which the wrapper hides: with two buttons the
// first returns 1 and the second 0; with three, 1, 2 and 0.
TEST_F (QuestionBoxTest, FrameworkNumberingIsTheOneTheWrapperExpects)
{
    if (handedToPrivateDisplay())
        return;

    const juce::StringArray sets[] = { { "OK" }, { "Yes", "No" }, { "Yes", "No", "Cancel" } };
    const std::vector<int> expectedCodes[] = { { 0 }, { 1, 0 }, { 1, 2, 0 } };

    for (int s = 0; s < 3; ++s)
    {
        const auto& buttons = sets[s];
        for (int i = 0; i < buttons.size(); ++i)
        {
            auto code = std::make_shared<std::optional<int>>();
            auto options = juce::MessageBoxOptions().withTitle ("Raw").withMessage ("Framework numbering");
            for (const auto& b : buttons)
                options = options.withButton (b);
            juce::AlertWindow::showAsync (options, [code] (int result) { *code = result; });

            auto* box = waitForBox();
            ASSERT_NE (box, nullptr);
            auto* button = findButton (*box, buttons[i]);
            ASSERT_NE (button, nullptr);
            EXPECT_TRUE (clickAt (button->getScreenBounds().getCentre()));
            ASSERT_TRUE (waitForAnswer ([code] { return code->has_value(); }));
            EXPECT_EQ (**code, expectedCodes[s][(size_t) i]) << buttons.joinIntoString ("|") << " #" << i;
            EXPECT_EQ (QuestionBox::indexForResult (**code, buttons.size()), i);
        }
    }
}
