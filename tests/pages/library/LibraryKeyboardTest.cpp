// The library page by keyboard, with real keys and a window manager: an
// install started with Space on the second row leaves the keyboard on that
// row (on its More button once the product is installed), so a second
// Space installs nothing; Space on a filter chip selects it, and the chip
// shows its ring selected or not.

#include "pages/library/LibraryTestSupport.h"

#include "services/UiScale.h"
#include "support/WindowManager.h"
#include "ui/kit/FocusVisibility.h"

using namespace librarytest;

namespace
{
bool key (const char* keys)
{
    return hubtest::xdotool ({ "key", "--clearmodifiers", keys });
}

int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int n = 0;
    for (int y = 0; y < juce::jmin (a.getHeight(), b.getHeight()); ++y)
        for (int x = 0; x < juce::jmin (a.getWidth(), b.getWidth()); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return n;
}

juce::String focusedName()
{
    auto* c = juce::Component::getCurrentlyFocusedComponent();
    if (c == nullptr)
        return "nothing";
    auto* row = c->findParentComponentOfClass<GlassProductRow>();
    return (row != nullptr ? row->getProduct().id + " " : juce::String()) + c->getName();
}
} // namespace

TEST_F (LibraryPageTest, aKeyboardInstallOnTheSecondRowKeepsTheKeyboardThereAndASecondSpaceInstallsNothing)
{
    RUN_ON_OWN_DISPLAY();
    hubtest::WindowManager manager;
    openLibraryAs (demoEmail, demoPassword, 4);
    ASSERT_TRUE (handleHeldEvents());
    ASSERT_EQ (rowIds(), juce::StringArray ({ "001", "002", "003", "004" }));

    // Tab from the first row's Install to the second row's.
    auto& first = row ("001");
    auto& second = row ("002");
    first.getMainButton().grabKeyboardFocus();
    ASSERT_TRUE (key ("Tab"));
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return second.getMainButton().hasKeyboardFocus (false); })) << focusedName();
    EXPECT_TRUE (FocusVisibility::isFocusShown (second.getMainButton()));

    // Space installs Brasswick; the keyboard stays on its row throughout:
    // on Cancel while it runs, on More once it is installed.
    ASSERT_TRUE (key ("space"));
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return second.task.has_value(); })) << focusedName();
    EXPECT_TRUE (second.getMainButton().hasKeyboardFocus (false)) << focusedName();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return second.getProduct().installed && ! second.task.has_value(); }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return second.getMoreButton().hasKeyboardFocus (false); })) << focusedName();
    EXPECT_TRUE (FocusVisibility::isFocusShown (second.getMoreButton()));
    EXPECT_FALSE (second.getMainButton().isVisible());
    EXPECT_EQ (page().getList().getRow (1), &second) << "the rows were not made anew";
    screenshot ("library-keyboard-after-install");

    // A second Space presses More (its menu), not another product's Install.
    ASSERT_TRUE (key ("space"));
    ASSERT_TRUE (hubtest::waitWithNudges ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    ASSERT_TRUE (key ("Escape"));
    ASSERT_TRUE (hubtest::waitWithNudges ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
    drain();
    // Brasswick comes from its own address; nothing else was fetched.
    juce::StringArray archives;
    for (const auto& r : server.requests())
        if (r.path.rfind ("/api/downloads/", 0) == 0 || r.path.rfind ("/files/", 0) == 0)
            archives.add (juce::String (r.path));
    EXPECT_EQ (archives, juce::StringArray ("/files/brasswick-1.2.0.zip"));
    EXPECT_TRUE (downloads().getTasks().size() == 1 && downloads().getTasks()[0].productId == "002");
    EXPECT_FALSE (first.task.has_value());
    EXPECT_FALSE (InstalledRecord::getInstalledProducts().count ("001") > 0);
    EXPECT_TRUE (second.hasKeyboardFocus (true)) << focusedName();
}

TEST_F (LibraryPageTest, spaceOnAFilterChipSelectsItAndTheFocusedChipShowsItsRingSelectedOrNot)
{
    // Also in the smallest window at 150 %.
    RUN_ON_OWN_DISPLAY();
    hubtest::WindowManager manager;
    struct Size { int width, height; double scale; const char* name; };
    for (const auto& size : { Size { 1000, 650, 1.0, "" }, Size { 533, 333, 1.5, "-smallest-150" } })
    {
        SCOPED_TRACE (size.name);
        applyUiScale (size.scale);
        openLibraryAs (demoEmail, demoPassword, 4);
        if (size.width != 1000)
        {
            window->setSize (size.width, size.height);
            ASSERT_TRUE (hubtest::pumpUntil ([&] { return main->getWidth() == size.width && main->getHeight() == size.height; }));
            ASSERT_TRUE (hubtest::waitUntilMapped (*window));
        }
        ASSERT_TRUE (handleHeldEvents());

        auto& bar = page().getFilterBar();
        ASSERT_GE (bar.getNumChips(), 3);
        auto* all = bar.getChip (0);
        auto* instruments = bar.getChip (1);
        ASSERT_EQ (instruments->getButtonText(), "Instruments");
        ASSERT_TRUE (all->isSelected());

        // Tab onto the selected "All": its ring shows although it is lit already.
        all->grabKeyboardFocus();
        ASSERT_TRUE (key ("Tab"));
        ASSERT_TRUE (key ("shift+Tab"));
        ASSERT_TRUE (hubtest::waitWithNudges ([&] { return all->hasKeyboardFocus (false) && FocusVisibility::isFocusShown (*all); }));
        const auto selectedLook = hubtest::renderComponent (*all);
        screenshot (juce::String ("library-chip-all-focused") + size.name);

        ASSERT_TRUE (key ("Tab"));
        ASSERT_TRUE (hubtest::waitWithNudges ([&] { return instruments->hasKeyboardFocus (false); }));
        EXPECT_GT (differingPixels (hubtest::renderComponent (*all), selectedLook), 20) << "no ring on the focused selected chip";

        // Space selects "Instruments" (the list follows) and its ring stays.
        ASSERT_TRUE (key ("space"));
        ASSERT_TRUE (hubtest::waitWithNudges ([&] { return instruments->isSelected() && rowIds() == juce::StringArray ({ "001", "004" }); }))
            << rowIds().joinIntoString (",");
        EXPECT_TRUE (instruments->hasKeyboardFocus (false));
        EXPECT_TRUE (FocusVisibility::isFocusShown (*instruments));
        EXPECT_EQ (bar.getSelectedCategory(), "Instruments");
        screenshot (juce::String ("library-chip-instruments-selected-focused") + size.name);

        // Tab on to the first row's Install: marked too.
        ASSERT_TRUE (key ("Tab"));
        ASSERT_TRUE (key ("Tab"));
        ASSERT_TRUE (key ("Tab"));
        auto& install = row ("001").getMainButton();
        ASSERT_TRUE (hubtest::waitWithNudges ([&] { return install.hasKeyboardFocus (false); })) << focusedName();
        EXPECT_TRUE (FocusVisibility::isFocusShown (install));
        screenshot (juce::String ("library-install-focused") + size.name);

        closeWindow();
    }
    applyUiScale (1.0);
}
