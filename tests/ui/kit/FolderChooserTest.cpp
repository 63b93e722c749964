// The folder chooser where the desktop has none of its own: the framework's
// browser, asking for a folder (not a "file:"), answered with real clicks.
// Choosing at once gives the folder it opened in; Cancel and Escape give
// nothing; each closes the chooser before the answer is heard.

#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "support/TestEnvironment.h"
#include "support/WindowManager.h"
#include "ui/kit/FolderChooser.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
template <typename Type>
Type* findChild (juce::Component& parent, const std::function<bool (Type&)>& matches)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<Type*> (child); typed != nullptr && matches (*typed))
            return typed;
        if (auto* found = findChild<Type> (*child, matches))
            return found;
    }
    return nullptr;
}

juce::TextButton* buttonOf (juce::Component& dialog, const juce::String& text)
{
    return findChild<juce::TextButton> (dialog, [&text] (juce::TextButton& b) { return b.getButtonText() == text; });
}
} // namespace

TEST (FolderChooser, WithoutADesktopChooserTheBrowserAsksForAFolderAndChoosingAtOnceGivesTheFolderItOpenedIn)
{
    if (hubtest::handedToPrivateDisplay())
        return;
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the desktop's own chooser would be used";

    hubtest::ScopedHubLookAndFeel lookAndFeel;
    hubtest::WindowManager manager;
    hubtest::ScopedFolderRoot root;
    const auto start = root.getRoot().getChildFile ("Sound Library");
    ASSERT_TRUE (start.getChildFile ("SamplerInstruments").createDirectory());

    for (const auto* press : { "Choose", "Cancel", "Escape" })
    {
        SCOPED_TRACE (press);
        std::optional<juce::File> answer;
        FolderChooser chooser ("Choose where to keep the Quorvelle sound library", start);
        chooser.launch ([&answer] (const juce::File& chosen) { answer = chosen; });

        auto* dialog = chooser.getDialog();
        ASSERT_NE (dialog, nullptr);
        ASSERT_TRUE (hubtest::waitUntilMapped (*dialog));
        // Where the window manager put it is known before the click aims.
        ASSERT_TRUE (hubtest::waitForHeldEvents (*dialog));

        // It asks for a folder; nothing speaks of a file.
        EXPECT_NE (findChild<juce::Label> (*dialog, [] (juce::Label& l) { return l.getText() == "folder:"; }), nullptr);
        EXPECT_EQ (findChild<juce::Label> (*dialog, [] (juce::Label& l) { return l.getText().containsIgnoreCase ("file"); }), nullptr);
        if (juce::String (press) == "Choose")
            hubtest::saveScreenshotIfAsked (dialog->createComponentSnapshot (dialog->getLocalBounds()), "folder-chooser");

        juce::Component::SafePointer<juce::Component> shown (dialog);
        if (juce::String (press) == "Escape")
        {
            // The keyboard is in the chooser once it shows.
            ASSERT_TRUE (hubtest::pumpUntil ([dialog] { return dialog->hasKeyboardFocus (true); }));
            ASSERT_TRUE (hubtest::xdotool ({ "key", "--clearmodifiers", "Escape" }));
        }
        else
        {
            auto* button = buttonOf (*dialog, press);
            ASSERT_NE (button, nullptr);
            // The button can be pressed, and the pointer is over it as the
            // framework sees it (a loaded machine may still be placing the
            // window or reading the folder), before the one click.
            ASSERT_TRUE (hubtest::pumpUntil ([button] { return button->isEnabled() && button->isShowing(); }));
            ASSERT_TRUE (hubtest::waitForHeldEvents (*dialog, dialog->getLocalPoint (button, button->getLocalBounds().getCentre())));
            ASSERT_TRUE (hubtest::pumpUntil ([button] { return button->isOver(); }));
            ASSERT_TRUE (hubtest::clickAt (button->getScreenBounds().getCentre()));
        }
        ASSERT_TRUE (hubtest::pumpUntil ([&answer] { return answer.has_value(); }));
        EXPECT_EQ (*answer, juce::String (press) == "Choose" ? start : juce::File());
        // Gone by the time the answer is heard: nothing left on screen.
        EXPECT_EQ (shown, nullptr);
        EXPECT_EQ (chooser.getDialog(), nullptr);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    }
}
