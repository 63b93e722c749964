// The settings page's folder chooser in the Hub's window, with real keys,
// clicks and a window manager: a folder typed and chosen closes the chooser
// and the row then says where the folder is; Cancel and Escape close it and
// change nothing; the keyboard comes back to "Choose…", marked when the
// keyboard was in use. Also in the smallest window at 150 %.

#include "app/MainComponentTestSupport.h"
#include "downloads/DownloadManager.h"
#include "pages/settings/SettingsPage.h"
#include "services/UiScale.h"
#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "support/ScreenCapture.h"
#include "support/WindowManager.h"
#include "ui/kit/FocusVisibility.h"
#include "ui/kit/FolderChooser.h"

using namespace maintest;

namespace
{
template <typename Type>
Type* findShown (juce::Component& parent, const std::function<bool (Type&)>& matches = {})
{
    for (auto* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<Type*> (child); typed != nullptr && child->isShowing() && (! matches || matches (*typed)))
            return typed;
        if (auto* found = findShown<Type> (*child, matches))
            return found;
    }
    return nullptr;
}

juce::TextButton* dialogButton (juce::Component& dialog, const juce::String& text)
{
    return findShown<juce::TextButton> (dialog, [&text] (juce::TextButton& b) { return b.getButtonText() == text; });
}

bool key (const char* keys)
{
    return hubtest::xdotool ({ "key", "--clearmodifiers", keys });
}

/** Scrolls the page's list so the component is in view. */
void scrollToShow (SettingsPage& page, juce::Component& c)
{
    for (auto* child : page.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*> (child))
        {
            const auto area = viewport->getViewedComponent()->getLocalArea (&c, c.getLocalBounds());
            if (area.getY() < viewport->getViewPositionY()
                || area.getBottom() > viewport->getViewPositionY() + viewport->getMaximumVisibleHeight())
                viewport->setViewPosition (0, juce::jmax (0, area.getBottom() - viewport->getMaximumVisibleHeight() + 10));
        }
    hubtest::pumpPostedMessages();
}
} // namespace

TEST_F (MainComponentTest, theSettingsFolderChooserClosesOnItsAnswerAndTheRowSaysWhereTheFolderIsNow)
{
    RUN_ON_OWN_DISPLAY();
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the desktop's own chooser would be used";
    hubtest::WindowManager manager;
    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (MainComponent::libraryPageNumber));
    ASSERT_TRUE (handleHeldEvents());
    // The window has the keyboard before keys are sent (a focus the window
    // manager gives late would move it to the window itself).
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }));
    hub.navigateTo (NavBar::settings);
    ASSERT_TRUE (waitForPage (MainComponent::settingsPageNumber));

    auto& settings = *hub.getSettingsPage();
    auto& downloads = *hub.getDownloadManager();
    auto* row = settings.getApplicationsRow();
    auto& choose = row->actionButton;
    const auto before = downloads.getApplicationsFolder();
    const auto target = root.getRoot().getChildFile ("Elsewhere/My Apps");
    ASSERT_TRUE (target.createDirectory());

    auto shownDialog = [&]() -> juce::FileChooserDialogBox* { return findShown<juce::FileChooserDialogBox> (*window); };
    // Gone: hidden, and gone for good, which is when the keyboard is given
    // back and the page hears the answer.
    juce::Component::SafePointer<juce::Component> lastDialog;
    auto gone = [&]
    {
        return shownDialog() == nullptr && lastDialog == nullptr
               && juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0;
    };
    // Opened from the keyboard: the focus on "Choose…", then Space.
    auto openByKeyboard = [&]() -> juce::FileChooserDialogBox*
    {
        scrollToShow (settings, choose);
        settings.getLibraryRow()->actionButton.grabKeyboardFocus();
        if (! key ("Tab") || ! hubtest::pumpUntil ([&] { return choose.hasKeyboardFocus (false); }) || ! key ("space")
            || ! hubtest::pumpUntil ([&] { return shownDialog() != nullptr; }))
            return nullptr;
        auto* dialog = shownDialog();
        lastDialog = dialog;
        // Inside the Hub's window, whole, and drawn there.
        EXPECT_EQ (dialog->getTopLevelComponent(), window.get());
        EXPECT_TRUE (window->getLocalBounds().contains (window->getLocalArea (dialog, dialog->getLocalBounds())));
        EXPECT_TRUE (hubtest::waitForHeldEvents (*window));
        return dialog;
    };

    // Escape, wherever the keyboard is in it: closed, nothing changed, the
    // keyboard back on "Choose…", marked.
    for (const auto* where : { "dialog", "folder box" })
    {
        SCOPED_TRACE (where);
        auto* dialog = openByKeyboard();
        ASSERT_NE (dialog, nullptr);
        if (juce::String (where) == "folder box")
        {
            auto* box = findShown<juce::TextEditor> (*dialog);
            ASSERT_NE (box, nullptr);
            box->grabKeyboardFocus();
        }
        ASSERT_TRUE (key ("Escape"));
        ASSERT_TRUE (hubtest::pumpUntil (gone));
        EXPECT_EQ (downloads.getApplicationsFolder(), before);
        EXPECT_TRUE (choose.hasKeyboardFocus (false));
        EXPECT_TRUE (FocusVisibility::isFocusShown (choose));
    }
    hubtest::saveScreenshotIfAsked (hubtest::captureWindow (*window), "settings-chooser-escaped");

    // Cancel: closed, nothing changed.
    {
        auto* dialog = openByKeyboard();
        ASSERT_NE (dialog, nullptr);
        auto* cancel = dialogButton (*dialog, "Cancel");
        ASSERT_NE (cancel, nullptr);
        ASSERT_TRUE (hubtest::clickAt (cancel->getScreenBounds().getCentre()));
        ASSERT_TRUE (hubtest::pumpUntil (gone));
        EXPECT_EQ (downloads.getApplicationsFolder(), before);
        EXPECT_TRUE (choose.hasKeyboardFocus (false));
    }

    // A folder typed, then Choose: closed at once, the setting changed, and
    // the row says where the folder is now.
    {
        auto* dialog = openByKeyboard();
        ASSERT_NE (dialog, nullptr);
        hubtest::saveScreenshotIfAsked (hubtest::captureWindow (*window), "settings-chooser-open");
        auto* box = findShown<juce::TextEditor> (*dialog);
        ASSERT_NE (box, nullptr);
        ASSERT_TRUE (hubtest::clickAt (box->getScreenBounds().getCentre()));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return box->hasKeyboardFocus (false); }));
        ASSERT_TRUE (hubtest::xdotool ({ "key", "ctrl+a" }));
        ASSERT_TRUE (hubtest::xdotool ({ "type", "--delay", "2", target.getFullPathName() }));
        auto* chooseButton = dialogButton (*dialog, "Choose");
        ASSERT_NE (chooseButton, nullptr);
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return box->getText() == target.getFullPathName() && chooseButton->isEnabled(); }))
            << box->getText();
        hubtest::saveScreenshotIfAsked (hubtest::captureWindow (*window), "settings-chooser-typed");
        ASSERT_TRUE (hubtest::clickAt (chooseButton->getScreenBounds().getCentre()));
        ASSERT_TRUE (hubtest::pumpUntil (gone));
        EXPECT_EQ (downloads.getApplicationsFolder(), target);
        EXPECT_EQ (row->getDetail(), abbreviateHomePath (target.getFullPathName()));
        EXPECT_TRUE (choose.hasKeyboardFocus (false));
        hubtest::saveScreenshotIfAsked (hubtest::captureWindow (*window), "settings-chooser-chosen");
    }

    // The smallest window at 150 %: inside the window still, and Escape closes it.
    applyUiScale (1.5);
    window->setSize (800, 500);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return main->getWidth() == 800 && main->getHeight() <= 500; }));
    {
        auto* dialog = openByKeyboard();
        ASSERT_NE (dialog, nullptr);
        EXPECT_NE (dialogButton (*dialog, "Choose"), nullptr);
        EXPECT_TRUE (dialogButton (*dialog, "Cancel")->isShowing());
        hubtest::saveScreenshotIfAsked (hubtest::captureWindow (*window), "settings-chooser-800x500-150");
        ASSERT_TRUE (key ("Escape"));
        ASSERT_TRUE (hubtest::pumpUntil (gone));
        EXPECT_TRUE (choose.hasKeyboardFocus (false));
        EXPECT_TRUE (FocusVisibility::isFocusShown (choose));
        hubtest::saveScreenshotIfAsked (hubtest::captureWindow (*window), "settings-chooser-800x500-150-closed");
    }
    applyUiScale (1.0);
}
