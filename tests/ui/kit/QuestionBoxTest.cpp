// Real message boxes under Xvfb, answered with real X input through xdotool
// (pointer clicks at the buttons' screen positions, key presses to the box);
// closing the box goes through its window peer as the window manager's close
// request would.
#include "support/TestEnvironment.h"
#include "ui/kit/HubLookAndFeel.h"
#include "ui/kit/QuestionBox.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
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
        hubtest::pumpFor (150);   // let the X server map and expose it
        return box;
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
        hubtest::pumpUntil ([&process] { return ! process.isRunning(); }, 10000);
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

    /** Puts the pointer over the box (X gives keys to the window under it
        when no window manager runs) and presses the key. */
    static bool pressKey (juce::AlertWindow& box, const juce::String& key)
    {
        const auto spot = box.getScreenBounds().getTopLeft() + juce::Point<int> (box.getWidth() / 2, 8);
        return movePointerTo (spot) && xdotool ({ "key", key });
    }

    /** Asks with the buttons, lets the action answer, returns the index. */
    std::optional<int> answer (const juce::StringArray& buttons,
                               const std::function<void (juce::AlertWindow&)>& action)
    {
        std::optional<int> result;
        int calls = 0;
        QuestionBox::ask (juce::MessageBoxIconType::QuestionIcon, "Install Sibelius files?", "A question for the test.",
                          buttons, nullptr, [&result, &calls] (int index) { result = index; ++calls; });

        auto* box = waitForBox();
        EXPECT_NE (box, nullptr);
        if (box == nullptr)
            return std::nullopt;

        action (*box);
        hubtest::pumpUntil ([&result] { return result.has_value(); });
        hubtest::pumpFor (50);
        EXPECT_EQ (calls, result.has_value() ? 1 : 0);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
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
    EXPECT_EQ (answer ({ "Install", "Not Now" }, [] (juce::AlertWindow& box) { EXPECT_TRUE (pressKey (box, "Return")); }),
               std::optional<int> (0));
}

TEST_F (QuestionBoxTest, ClosingTheBoxCountsAsTheLastButton)
{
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
    EXPECT_EQ (answer ({ "Replace", "Keep Both", "Cancel" },
                       [] (juce::AlertWindow&) { juce::ModalComponentManager::getInstance()->cancelAllModalComponents(); }),
               std::optional<int> (2));
}

TEST_F (QuestionBoxTest, MoreThanThreeButtonsKeepTheFirstTwoAndTheLast)
{
    const juce::StringArray buttons { "A", "B", "C", "D" };
    EXPECT_EQ (answerByClicking (buttons, 3), std::optional<int> (3));
    EXPECT_EQ (answer (buttons, [] (juce::AlertWindow& box) { EXPECT_TRUE (pressKey (box, "Escape")); }),
               std::optional<int> (3));
}

// The framework's own numbering, which the wrapper hides: with two buttons the
// first returns 1 and the second 0; with three, 1, 2 and 0.
TEST_F (QuestionBoxTest, FrameworkNumberingIsTheOneTheWrapperExpects)
{
    const juce::StringArray sets[] = { { "OK" }, { "Yes", "No" }, { "Yes", "No", "Cancel" } };
    const std::vector<int> expectedCodes[] = { { 0 }, { 1, 0 }, { 1, 2, 0 } };

    for (int s = 0; s < 3; ++s)
    {
        const auto& buttons = sets[s];
        for (int i = 0; i < buttons.size(); ++i)
        {
            std::optional<int> code;
            auto options = juce::MessageBoxOptions().withTitle ("Raw").withMessage ("Framework numbering");
            for (const auto& b : buttons)
                options = options.withButton (b);
            juce::AlertWindow::showAsync (options, [&code] (int result) { code = result; });

            auto* box = waitForBox();
            ASSERT_NE (box, nullptr);
            auto* button = findButton (*box, buttons[i]);
            ASSERT_NE (button, nullptr);
            EXPECT_TRUE (clickAt (button->getScreenBounds().getCentre()));
            ASSERT_TRUE (hubtest::pumpUntil ([&code] { return code.has_value(); }));
            EXPECT_EQ (*code, expectedCodes[s][(size_t) i]) << buttons.joinIntoString ("|") << " #" << i;
            EXPECT_EQ (QuestionBox::indexForResult (*code, buttons.size()), i);
        }
    }
}
