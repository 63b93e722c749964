// The administration page by keyboard, with real keys and a window manager:
// Space presses its tabs; the keyboard goes back to the button that opened
// the product editor or the compose sheet when they close, also when a save
// made the rows anew, and shows its ring there.

#include "admin/AdminTestSupport.h"
#include "admin/ComposeSheet.h"
#include "support/RealInput.h"
#include "support/WindowManager.h"
#include "ui/kit/FocusVisibility.h"

using namespace admintest;

namespace
{
bool key (const char* keys)
{
    return hubtest::xdotool ({ "key", "--clearmodifiers", keys });
}

juce::String focusedName()
{
    auto* c = juce::Component::getCurrentlyFocusedComponent();
    if (c == nullptr)
        return "nothing";
    auto* row = c->findParentComponentOfClass<ListRow>();
    return (row != nullptr ? row->getTitle() + " " : juce::String()) + c->getName() + " (" + typeid (*c).name() + ")";
}
} // namespace

TEST_F (AdminPageTest, theKeyboardComesBackToTheButtonThatOpenedASheetAndSpacePressesTheTabs)
{
    RUN_ON_OWN_DISPLAY();
    hubtest::WindowManager manager;
    auto& admin = openAdminPage();
    ASSERT_TRUE (handleHeldEvents());

    // Return on Brasswick's Edit opens the editor; Escape closes it and the
    // keyboard is on that Edit again.
    auto* brasswick = findRow ("Brasswick");
    ASSERT_NE (brasswick, nullptr);
    brasswick->actionButton.grabKeyboardFocus();
    ASSERT_TRUE (key ("Return"));
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return admin.getEditSheet() != nullptr && admin.getEditSheet()->hasKeyboardFocus (true); }));
    ASSERT_TRUE (key ("Escape"));
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return admin.getEditSheet() == nullptr; }));
    EXPECT_TRUE (brasswick->actionButton.hasKeyboardFocus (false)) << focusedName();
    EXPECT_TRUE (FocusVisibility::isFocusShown (brasswick->actionButton));

    // Saved: the rows load anew, and the keyboard is on Brasswick's new Edit.
    ASSERT_TRUE (key ("space"));
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return admin.getEditSheet() != nullptr && admin.getEditSheet()->hasKeyboardFocus (true); }));
    const auto loadsBefore = requestCount (productsPath);
    fieldEditor (*admin.getEditSheet(), "category")->setText ("Brass", true);
    admin.getEditSheet()->getSaveButton().triggerClick();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return admin.getEditSheet() == nullptr && requestCount (productsPath) > loadsBefore + 1
                                                  && findRow ("Brasswick") != nullptr && findRow ("Brasswick") != brasswick; }));
    drain();
    auto* reloaded = findRow ("Brasswick");
    ASSERT_NE (reloaded, nullptr);
    EXPECT_TRUE (reloaded->actionButton.hasKeyboardFocus (false)) << focusedName();
    EXPECT_TRUE (FocusVisibility::isFocusShown (reloaded->actionButton));
    saveScreenshot ("admin-focus-back-on-edit");

    // Space on the "Messages" tab switches to it; its ring shows, selected.
    auto* messagesTab = admin.getTabBar().getChip (2);
    ASSERT_EQ (messagesTab->getButtonText(), "Messages");
    messagesTab->grabKeyboardFocus();
    ASSERT_TRUE (key ("space"));
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return admin.getCurrentTab() == "Messages" && messagesTab->isSelected(); }));
    EXPECT_TRUE (FocusVisibility::isFocusShown (*messagesTab));

    // Space on "New Message" opens the compose sheet; Escape from its title
    // field, then from the sheet, closes it; the keyboard is on the button.
    auto& newMessage = admin.getNewMessageButton();
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return newMessage.isShowing(); }));
    newMessage.grabKeyboardFocus();
    ASSERT_TRUE (key ("space"));
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return admin.getComposeSheet() != nullptr && admin.getComposeSheet()->getTitleEditor().hasKeyboardFocus (false); }));
    ASSERT_TRUE (key ("Escape"));
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return admin.getComposeSheet()->hasKeyboardFocus (false); }));
    ASSERT_TRUE (key ("Escape"));
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return admin.getComposeSheet() == nullptr; }));
    EXPECT_TRUE (newMessage.hasKeyboardFocus (false)) << focusedName();
    EXPECT_TRUE (FocusVisibility::isFocusShown (newMessage));
}
