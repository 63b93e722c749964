// Real message boxes under Xvfb, answered with real X input through xdotool
// (pointer clicks at the buttons' screen positions, key presses to the box);
// closing the box goes through its window peer as the window manager's close
// request would. Each test runs in a child process on an X server of its own,
// so that parallel tests' windows and pointer movements cannot take its input.
#include "platform/QueuedWindowEvents.h"
#include "support/QuestionBoxes.h"
#include "support/RealInput.h"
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
        hubtest::pumpPostedMessages();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    /** The box on screen, once it is showing; nullptr after the time-out. */
    static juce::AlertWindow* waitForBox()
    {
        juce::AlertWindow* box = nullptr;
        hubtest::pumpUntil ([&box]
        {
            box = hubtest::openQuestionBox();
            return box != nullptr && box->isShowing() && box->getPeer() != nullptr;
        });
        if (box == nullptr)
            return nullptr;

        // Input only reaches the box once the X server shows it where the
        // framework placed it.
        const auto mapped = hubtest::waitUntilMapped (*box->getTopLevelComponent());
        EXPECT_TRUE (mapped) << "the box's window was not mapped at its place";
        return box;
    }

    static juce::TextButton* findButton (juce::AlertWindow& box, const juce::String& text)
    {
        for (auto* child : box.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
                return button;
        return nullptr;
    }

    /** Clicks the box away from its buttons, as a user would before typing
        (the click also gives its window the X input focus), then, once its
        window has the focus, presses the key. */
    static bool pressKey (juce::AlertWindow& box, const juce::String& key)
    {
        const auto spot = box.getScreenBounds().getTopLeft() + juce::Point<int> (box.getWidth() / 2, 8);
        return hubtest::clickAt (spot)
               && hubtest::pumpUntil ([&box] { return box.getPeer() != nullptr && box.getPeer()->isFocused(); })
               && hubtest::xdotool ({ "key", key });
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

        EXPECT_TRUE (hubtest::pumpUntil ([answered] { return answered->index.has_value(); }));
        hubtest::pumpPostedMessages();
        const auto result = answered->index;
        EXPECT_EQ (answered->calls, result.has_value() ? 1 : 0);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

        // A box the action failed to close must not take the next one's input.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        hubtest::pumpPostedMessages();
        return result;
    }

    std::optional<int> answerByClicking (const juce::StringArray& buttons, int which)
    {
        return answer (buttons, [&] (juce::AlertWindow& box)
        {
            auto* button = findButton (box, buttons[which]);
            ASSERT_NE (button, nullptr) << buttons[which];
            EXPECT_TRUE (hubtest::clickAt (button->getScreenBounds().getCentre()));
        });
    }

    HubLookAndFeel lookAndFeel;
    // As the Hub's main window has it.
    platform::QueuedWindowEvents queuedWindowEvents;
};
} // namespace

TEST_F (QuestionBoxTest, ClickingEachButtonReportsItsIndexInTheGivenOrder)
{
    if (hubtest::handedToPrivateDisplay())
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
    if (hubtest::handedToPrivateDisplay())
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
    if (hubtest::handedToPrivateDisplay())
        return;

    EXPECT_EQ (answer ({ "Install", "Not Now" }, [] (juce::AlertWindow& box) { EXPECT_TRUE (pressKey (box, "Return")); }),
               std::optional<int> (0));
}

TEST_F (QuestionBoxTest, ClosingTheBoxCountsAsTheLastButton)
{
    if (hubtest::handedToPrivateDisplay())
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
    if (hubtest::handedToPrivateDisplay())
        return;

    EXPECT_EQ (answer ({ "Replace", "Keep Both", "Cancel" },
                       [] (juce::AlertWindow&) { juce::ModalComponentManager::getInstance()->cancelAllModalComponents(); }),
               std::optional<int> (2));
}

TEST_F (QuestionBoxTest, MoreThanThreeButtonsKeepTheFirstTwoAndTheLast)
{
    if (hubtest::handedToPrivateDisplay())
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
    if (hubtest::handedToPrivateDisplay())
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
            EXPECT_TRUE (hubtest::clickAt (button->getScreenBounds().getCentre()));
            ASSERT_TRUE (hubtest::pumpUntil ([code] { return code->has_value(); }));
            EXPECT_EQ (**code, expectedCodes[s][(size_t) i]) << buttons.joinIntoString ("|") << " #" << i;
            EXPECT_EQ (QuestionBox::indexForResult (**code, buttons.size()), i);
        }
    }
}
