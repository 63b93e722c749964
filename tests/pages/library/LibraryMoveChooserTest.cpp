// Moving the sound library from its row with the real folder chooser, in the
// Hub's window with real keys and clicks: Escape closes the chooser and the
// keyboard is back on the row's More button, marked; a folder typed and
// chosen closes the chooser at once, the library moves, and the row says in
// one line where the library is now. Also at the smallest window at 150 %.
// And the chooser driven by the keyboard alone.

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

// The chooser driven by the keyboard alone (Tab to move, Space and Return to
// act): the up button, a row selected with Space and opened with Return,
// Choose, Cancel, Return in the folder box on a folder that exists, and
// Return on Choose where the library already is. The list is marked while
// it has the keyboard; after every answer the keyboard is back on the
// row's More button, also once a move started by the answer is done.
TEST_F (LibraryPageTest, theChooserIsDrivenBySpaceAndReturnAndTheKeyboardComesBackToMore)
{
    RUN_ON_OWN_DISPLAY();
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the desktop's own chooser would be used";
    hubtest::WindowManager manager;
    const auto music = platform::KnownFolders::getMusic();
    const auto library = music.getChildFile ("Quorvelle");
    const auto container = makeFile (library.getChildFile ("SamplerInstruments/Strings.spc"));
    const auto program = makeFile (platform::KnownFolders::getLocalAppData().getChildFile ("Programs/Quorvelle/Tallowmere/Tallowmere.exe"));
    ASSERT_TRUE (InstalledRecord::addEntry ("006", "1.0.0", { library.getChildFile ("SamplerInstruments").getFullPathName() }));
    ASSERT_TRUE (InstalledRecord::addEntry ("001", "1.2.0", { program.getFullPathName() }));
    // Beside the library, first in the list; and one to type.
    const auto listed = music.getChildFile ("A Library");
    const auto typed = music.getChildFile ("B Library");
    ASSERT_TRUE (listed.createDirectory() && typed.createDirectory());

    openLibraryAs (demoEmail, demoPassword, 4);
    downloads().setLibraryFolder (library);
    ASSERT_TRUE (handleHeldEvents());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }));

    const auto key = [] (const char* name) { return hubtest::xdotool ({ "key", "--clearmodifiers", name }); };
    auto shownDialog = [&]() -> juce::FileChooserDialogBox* { return findShown<juce::FileChooserDialogBox> (*window); };
    juce::Component::SafePointer<juce::Component> lastDialog;
    auto closed = [&] { return shownDialog() == nullptr && lastDialog == nullptr; };
    auto& more = row ("001").getMoreButton();

    auto open = [&]() -> juce::FileChooserDialogBox*
    {
        // From the More menu's answer, with the keyboard on More (in use).
        more.grabKeyboardFocus();
        if (! key ("shift+Tab") || ! hubtest::pumpUntil ([&] { return ! more.hasKeyboardFocus (false); }) || ! key ("Tab")
            || ! hubtest::pumpUntil ([&] { return more.hasKeyboardFocus (false); }))
            return nullptr;
        row ("001").handleMoreMenuResult (GlassProductRow::moveLibrary);
        if (! hubtest::pumpUntil ([&] { return shownDialog() != nullptr; }))
            return nullptr;
        auto* dialog = shownDialog();
        lastDialog = dialog;
        return hubtest::pumpUntil ([dialog] { return dialog->hasKeyboardFocus (true); }) ? dialog : nullptr;
    };
    // Tab until the control has the keyboard (a few presses at most).
    auto tabTo = [&] (juce::Component& control)
    {
        for (int presses = 0; presses < 12 && ! control.hasKeyboardFocus (false); ++presses)
        {
            auto* before = juce::Component::getCurrentlyFocusedComponent();
            if (! key ("Tab") || ! hubtest::pumpUntil ([&] { return juce::Component::getCurrentlyFocusedComponent() != before; }))
                return false;
        }
        return control.hasKeyboardFocus (false);
    };
    auto buttonOf = [] (juce::Component& dialog, const juce::String& text)
    {
        return findShown<juce::TextButton> (dialog, [&text] (juce::TextButton& b) { return b.getButtonText() == text; });
    };
    auto moreAgain = [&]
    {
        return hubtest::pumpUntil ([&] { return ! downloads().libraryMoveInProgress.load() && ! row ("001").libraryMoving
                                                && more.hasKeyboardFocus (false); });
    };

    // 1. Up with Space, a row selected with Space and opened with Return,
    //    then Space on Choose: the library moves into that folder.
    {
        auto* dialog = open();
        ASSERT_NE (dialog, nullptr);
        auto* browser = findShown<juce::FileBrowserComponent> (*dialog);
        auto* up = findShown<juce::DrawableButton> (*dialog);
        auto* list = findShown<juce::ListBox> (*dialog);
        ASSERT_TRUE (browser != nullptr && up != nullptr && list != nullptr);
        ASSERT_EQ (browser->getRoot(), library);

        ASSERT_TRUE (tabTo (*up));
        ASSERT_TRUE (key ("space"));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return browser->getRoot() == music && list->getModel()->getNumRows() >= 3; }));

        ASSERT_TRUE (tabTo (*list));
        EXPECT_TRUE (FocusVisibility::isFocusShown (*list, true)) << "the list is marked";
        screenshot ("library-move-chooser-list-focused");
        ASSERT_TRUE (key ("space"));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return list->getSelectedRow() == 0; }));
        EXPECT_EQ (browser->getSelectedFile (0), listed);
        ASSERT_TRUE (key ("Return"));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return browser->getRoot() == listed; }));

        auto* choose = buttonOf (*dialog, "Choose");
        ASSERT_NE (choose, nullptr);
        ASSERT_TRUE (tabTo (*choose));
        EXPECT_TRUE (FocusVisibility::isFocusShown (*choose));
        ASSERT_TRUE (key ("space"));
        ASSERT_TRUE (hubtest::pumpUntil (closed)) << "Space on Choose answers";
        ASSERT_TRUE (moreAgain()) << "the keyboard is back on More once the move is done";
        EXPECT_TRUE (FocusVisibility::isFocusShown (more));
        EXPECT_EQ (downloads().getLibraryFolder(), listed);
        EXPECT_TRUE (listed.getChildFile ("SamplerInstruments/Strings.spc").existsAsFile());
    }

    // 2. Return on Cancel: nothing moves.
    {
        auto* dialog = open();
        ASSERT_NE (dialog, nullptr);
        auto* cancel = buttonOf (*dialog, "Cancel");
        ASSERT_NE (cancel, nullptr);
        ASSERT_TRUE (tabTo (*cancel));
        ASSERT_TRUE (key ("Return"));
        ASSERT_TRUE (hubtest::pumpUntil (closed));
        EXPECT_TRUE (more.hasKeyboardFocus (false));
        EXPECT_EQ (downloads().getLibraryFolder(), listed);
    }

    // 3. A folder that exists typed in the folder box, then Return: chosen
    //    at once.
    {
        auto* dialog = open();
        ASSERT_NE (dialog, nullptr);
        auto* box = findShown<juce::TextEditor> (*dialog);
        ASSERT_NE (box, nullptr);
        ASSERT_TRUE (tabTo (*box));
        ASSERT_TRUE (hubtest::xdotool ({ "key", "ctrl+a" }));
        ASSERT_TRUE (hubtest::xdotool ({ "type", "--delay", "2", typed.getFullPathName() }));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return box->getText() == typed.getFullPathName(); })) << box->getText();
        ASSERT_TRUE (key ("Return"));
        ASSERT_TRUE (hubtest::pumpUntil (closed)) << "Return on a folder that exists chooses it";
        ASSERT_TRUE (moreAgain());
        EXPECT_EQ (downloads().getLibraryFolder(), typed);
    }

    // 4. Return on Choose where the library already is: said, nothing moves.
    {
        auto* dialog = open();
        ASSERT_NE (dialog, nullptr);
        auto* choose = buttonOf (*dialog, "Choose");
        ASSERT_NE (choose, nullptr);
        ASSERT_TRUE (tabTo (*choose));
        ASSERT_TRUE (key ("Return"));
        ASSERT_TRUE (hubtest::pumpUntil (closed));
        auto* notice = waitForBox ("Nothing to move");
        ASSERT_NE (notice, nullptr);
        ASSERT_TRUE (hubtest::pumpUntil ([notice] { return notice->hasKeyboardFocus (true); }));
        ASSERT_TRUE (key ("Return"));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return noBoxOpen() && more.hasKeyboardFocus (false); }));
        EXPECT_EQ (downloads().getLibraryFolder(), typed);
    }
}
