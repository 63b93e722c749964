// Moving the sound library from its row with the real folder chooser, in the
// Hub's window with real keys and clicks: Escape closes the chooser and the
// keyboard is back on the row's More button, marked; a folder typed and
// chosen closes the chooser at once, the library moves, and the row says in
// one line where the library is now. Also at the smallest window at 150 %.

#include "pages/library/LibraryTestSupport.h"

#include "platform/HomePath.h"
#include "services/UiScale.h"
#include "support/WindowManager.h"
#include "ui/kit/FocusVisibility.h"

using namespace librarytest;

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
} // namespace

TEST_F (LibraryPageTest, theRealChooserClosesOnItsAnswerAndTheRowSaysWhereTheMovedLibraryIsNow)
{
    RUN_ON_OWN_DISPLAY();
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the desktop's own chooser would be used";
    hubtest::WindowManager manager;
    const auto library = platform::KnownFolders::getMusic().getChildFile ("Quorvelle");
    const auto container = makeFile (library.getChildFile ("SamplerInstruments/Strings.spc"));
    const auto program = makeFile (platform::KnownFolders::getLocalAppData().getChildFile ("Programs/Quorvelle/Tallowmere/Tallowmere.exe"));
    ASSERT_TRUE (InstalledRecord::addEntry ("006", "1.0.0", { library.getChildFile ("SamplerInstruments").getFullPathName() }));
    ASSERT_TRUE (InstalledRecord::addEntry ("001", "1.2.0", { program.getFullPathName() }));
    openLibraryAs (demoEmail, demoPassword, 4);
    downloads().setLibraryFolder ({});
    ASSERT_TRUE (handleHeldEvents());
    // The window has the keyboard before keys are sent (a focus the window
    // manager gives late would move it to the window itself).
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }));

    const auto target = root.getRoot().getChildFile ("Elsewhere/Library");
    ASSERT_TRUE (target.createDirectory());
    auto shownDialog = [&]() -> juce::FileChooserDialogBox* { return findShown<juce::FileChooserDialogBox> (*window); };
    // Closed: hidden, and gone for good, which is when the keyboard is
    // given back and the owner hears the answer.
    juce::Component::SafePointer<juce::Component> lastDialog;
    auto closed = [&] { return shownDialog() == nullptr && lastDialog == nullptr && noBoxOpen(); };

    // Chosen from the More menu by keyboard (the menu's answer), then Escape.
    auto& more = row ("001").getMoreButton();
    auto openFromMenu = [&]() -> juce::FileChooserDialogBox*
    {
        more.grabKeyboardFocus();
        EXPECT_TRUE (more.hasKeyboardFocus (false));
        row ("001").handleMoreMenuResult (GlassProductRow::moveLibrary);
        if (! hubtest::pumpUntil ([&] { return shownDialog() != nullptr; }))
            return nullptr;
        auto* dialog = shownDialog();
        lastDialog = dialog;
        EXPECT_EQ (dialog->getTopLevelComponent(), window.get()) << "inside the Hub's window";
        EXPECT_TRUE (window->getLocalBounds().contains (window->getLocalArea (dialog, dialog->getLocalBounds())));
        EXPECT_TRUE (hubtest::waitForHeldEvents (*window));
        return dialog;
    };

    ASSERT_NE (openFromMenu(), nullptr);
    screenshot ("library-move-chooser");
    ASSERT_TRUE (hubtest::xdotool ({ "key", "--clearmodifiers", "Escape" }));
    ASSERT_TRUE (hubtest::pumpUntil (closed));
    EXPECT_TRUE (container.existsAsFile()) << "nothing moved";
    EXPECT_TRUE (more.hasKeyboardFocus (false));
    EXPECT_TRUE (FocusVisibility::isFocusShown (more));
    screenshot ("library-move-chooser-escaped");

    // The smallest window at 150 %: the chooser fits inside it.
    applyUiScale (1.5);
    window->setSize (800, 500);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return main->getWidth() == 800; }));
    {
        auto* dialog = openFromMenu();
        ASSERT_NE (dialog, nullptr);
        screenshot ("library-move-chooser-800x500-150");
        auto* cancel = findShown<juce::TextButton> (*dialog, [] (juce::TextButton& b) { return b.getButtonText() == "Cancel"; });
        ASSERT_NE (cancel, nullptr);
        ASSERT_TRUE (hubtest::clickAt (cancel->getScreenBounds().getCentre()));
        ASSERT_TRUE (hubtest::pumpUntil (closed));
        EXPECT_TRUE (container.existsAsFile()) << "nothing moved";
    }
    applyUiScale (1.0);
    window->setSize (1100, 720);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return main->getWidth() == 1100; }));

    // A folder typed and chosen: the chooser goes at once, the library moves
    // there, and the row says where it is now.
    auto* dialog = openFromMenu();
    ASSERT_NE (dialog, nullptr);
    auto* box = findShown<juce::TextEditor> (*dialog);
    ASSERT_NE (box, nullptr);
    ASSERT_TRUE (hubtest::clickAt (box->getScreenBounds().getCentre()));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return box->hasKeyboardFocus (false); }));
    ASSERT_TRUE (hubtest::xdotool ({ "key", "ctrl+a" }));
    ASSERT_TRUE (hubtest::xdotool ({ "type", "--delay", "2", target.getFullPathName() }));
    auto* choose = findShown<juce::TextButton> (*dialog, [] (juce::TextButton& b) { return b.getButtonText() == "Choose"; });
    ASSERT_NE (choose, nullptr);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return box->getText() == target.getFullPathName() && choose->isEnabled(); }))
        << box->getText();
    ASSERT_TRUE (hubtest::clickAt (choose->getScreenBounds().getCentre()));
    ASSERT_TRUE (hubtest::pumpUntil (closed)) << "the chooser closes on its answer";

    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! downloads().libraryMoveInProgress.load() && ! row ("001").libraryMoving; }));
    EXPECT_TRUE (noBoxOpen());
    EXPECT_TRUE (target.getChildFile ("SamplerInstruments/Strings.spc").existsAsFile());
    EXPECT_FALSE (container.exists());
    EXPECT_EQ (downloads().getLibraryFolder(), target);
    const auto line = "Sound library now in " + platform::HomePath::abbreviateHome (target.getFullPathName());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return row ("001").statusText().endsWith (line); })) << row ("001").statusText();
    screenshot ("library-moved");

    // The next action on the product: the line has said its piece.
    row ("001").onMoveLibrary (row ("001").getProduct());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return shownDialog() != nullptr; }));
    EXPECT_FALSE (row ("001").statusText().contains (line));
    ASSERT_TRUE (hubtest::xdotool ({ "key", "--clearmodifiers", "Escape" }));
    ASSERT_TRUE (hubtest::pumpUntil (closed));
}
