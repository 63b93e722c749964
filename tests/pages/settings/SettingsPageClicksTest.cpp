// The settings page in the real main window, with a window manager and the
// window scale most users have: every button acts on its first real click,
// what a closed box or chooser covered is painted again at once, and an
// opener that fails is told. Waits here never nudge the pointer: the window
// must see the input and the uncovering by itself, also while round trips to
// the display go on.

#include "app/MainComponentTestSupport.h"
#include "pages/settings/DiagnosticReport.h"
#include "pages/settings/SettingsPage.h"
#include "services/HubImageCache.h"
#include "services/HubLog.h"
#include "services/UiScale.h"
#include "support/DisplayRoundTrips.h"
#include "support/MakeFolder.h"
#include "support/QuestionBoxes.h"
#include "support/RealInput.h"
#include "support/RecordingUrlOpener.h"
#include "support/RenderProbe.h"
#include "support/ScreenCapture.h"
#include "support/WindowManager.h"
#include "ui/kit/FadingScrollBar.h"
#include "ui/kit/FolderChooser.h"
#include "ui/kit/GlassButton.h"
#include "ui/kit/QuestionBox.h"

#include <optional>

#include <sys/stat.h>

namespace
{
using namespace maintest;

using hubtest::PointerPoller;

class SettingsPageClicksTest : public MainComponentTest
{
protected:
    void TearDown() override
    {
        FolderChooser::setAnswerForTesting ({});
        MainComponentTest::TearDown();
    }

    SettingsPage& openSettingsPage()
    {
        manager.emplace();
        EXPECT_TRUE (manager->isRunning());
        // No file manager on the bus: revealing goes to the opener.
        noBus.emplace ("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root.getRoot().getFullPathName() + "/no-bus");
        applyUiScale (1.25);
        auto& hub = openWindow();
        EXPECT_TRUE (hubtest::waitUntilMapped (*window));
        EXPECT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
        EXPECT_TRUE (waitForPage (1));
        EXPECT_TRUE (clickOnce (bar().settingsButton));
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return main->getCurrentPage() == 3; }));
        return *main->getSettingsPage();
    }

    /** Scrolls the page's list so the component is in view. */
    static void scrollToShow (SettingsPage& page, juce::Component& c)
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

    static juce::Point<int> centreOf (juce::Component& c)
    {
        if (auto* glass = dynamic_cast<GlassButton*> (&c))
            return (glass->getPanelBounds() + c.getScreenPosition().toFloat()).getCentre().roundToInt();
        return c.getScreenBounds().getCentre();
    }

    /** A tooltip shows, in a window of its own or inside the Hub's window. */
    static bool tooltipShowing()
    {
        std::function<bool (juce::Component&)> showsTip = [&showsTip] (juce::Component& c)
        {
            if (auto* tip = dynamic_cast<juce::TooltipWindow*> (&c); tip != nullptr && tip->isShowing())
                return true;
            for (auto* child : c.getChildren())
                if (showsTip (*child))
                    return true;
            return false;
        };
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (showsTip (*desktop.getComponent (i)))
                return true;
        return false;
    }

    /** As a person clicks: the pointer rests on the button until its tooltip
        shows (when it has one), then one click. */
    static bool clickOnce (juce::Component& c)
    {
        if (! hubtest::movePointerTo (centreOf (c)))
            return false;
        if (auto* tip = dynamic_cast<juce::SettableTooltipClient*> (&c); tip != nullptr && tip->getTooltip().isNotEmpty())
            EXPECT_TRUE (hubtest::pumpUntil ([] { return tooltipShowing(); })) << "no tooltip";
        return hubtest::xdotool ({ "click", "1" });
    }

    /** The open pop-up menu's window, or nullptr. */
    static juce::Component* openMenu()
    {
        auto& modal = *juce::ModalComponentManager::getInstance();
        for (int i = 0; i < modal.getNumModalComponents(); ++i)
            if (auto* c = modal.getModalComponent (i); c != nullptr && c->isShowing()
                                                        && dynamic_cast<juce::AlertWindow*> (c) == nullptr)
                return c;
        return nullptr;
    }

    /** The menu's items from the top, as they are drawn. */
    static std::vector<juce::Component*> menuItems (juce::Component& menu)
    {
        std::vector<juce::Component*> items;
        for (auto* child : menu.getChildren())
            if (child->isVisible() && child->getHeight() > 10)
                items.push_back (child);
        std::sort (items.begin(), items.end(), [] (auto* a, auto* b) { return a->getY() < b->getY(); });
        return items;
    }

    /** The window manager places a new window (and frames it) after it maps:
        a click aimed from an earlier idea of its place misses it. Waits until
        the server shows its window where the framework has it (a box inside
        the Hub's window shows once that window does). */
    static bool waitUntilPlaced (juce::Component& window)
    {
        return hubtest::waitUntilMapped (*window.getTopLevelComponent());
    }

    static juce::AlertWindow* waitForShownBox()
    {
        if (! hubtest::pumpUntil ([] { auto* b = hubtest::openQuestionBox(); return b != nullptr && b->isShowing(); }))
            return nullptr;
        auto* box = hubtest::openQuestionBox();
        return waitUntilPlaced (*box) ? box : nullptr;
    }

    static bool closeBoxWith (const juce::String& buttonText)
    {
        auto* box = waitForShownBox();
        if (box == nullptr)
            return false;
        auto* button = hubtest::questionBoxButton (*box, buttonText);
        return button != nullptr && clickOnce (*button)
               && hubtest::pumpUntil ([] { return hubtest::openQuestionBox() == nullptr; });
    }

    /** Waits until nothing moves on the page (no scroll bar fading), so
        that its pictures can be compared. */
    bool waitUntilQuiet()
    {
        return hubtest::pumpUntil ([&]
        {
            std::function<bool (juce::Component&)> fading = [&] (juce::Component& c)
            {
                if (auto* bar = dynamic_cast<FadingScrollBar*> (&c); bar != nullptr && bar->isFading())
                    return true;
                for (auto* child : c.getChildren())
                    if (fading (*child))
                        return true;
                return false;
            };
            return ! fading (*window);
        });
    }

    /** After a close the window comes to show what a full repaint draws:
        nothing of what was closed stays on screen. */
    void expectNothingStale (const juce::String& name)
    {
        const auto shown = hubtest::captureWhenShownAsDrawn (*window);
        hubtest::saveScreenshotIfAsked (hubtest::captureWindow (*window), name + "-after-close");
        hubtest::saveScreenshotIfAsked (hubtest::drawnAsItsWindow (*window), name + "-repainted");
        EXPECT_TRUE (shown.isValid()) << name << ": the window never showed what a full repaint draws";
    }

    std::optional<hubtest::WindowManager> manager;
    std::optional<hubtest::ScopedEnvironmentVariable> noBus;
};

TEST_F (SettingsPageClicksTest, EveryButtonActsOnItsFirstClick)
{
    RUN_ON_OWN_DISPLAY();
    hubtest::RecordingUrlOpener opener (root.getRoot().getChildFile ("opener"));
    int choosers = 0;
    FolderChooser::setAnswerForTesting ([&choosers] (const juce::String&, const juce::File&) { ++choosers; return juce::File(); });
    auto& page = openSettingsPage();

    auto& cache = HubImageCache::getInstance();
    ASSERT_TRUE (hubtest::makeFolder (cache.getCacheFolder()));
    ASSERT_TRUE (cache.getCacheFolder().getChildFile ("kept.png").replaceWithText (juce::String::repeatedString ("x", 4096)));
    page.refreshDiagnosticsRows();
    ASSERT_NE (page.getArtworkRow()->getDetail(), "0 B");

    const auto menuOpen = [] { return openMenu() != nullptr; };
    const auto closeMenu = [] { juce::PopupMenu::dismissAllActiveMenus(); return hubtest::pumpUntil ([] { return openMenu() == nullptr; }); };
    const auto versionChecks = [this] { return requestCount (versionPath); };
    const auto checksBefore = versionChecks();

    struct Case
    {
        const char* name;
        juce::Component* button;
        std::function<bool()> acted;
        std::function<bool()> cleanUp;
    };
    const Case cases[] = {
        { "Check Now", &page.getUpdateRow()->actionButton, [&] { return versionChecks() > checksBefore; }, nullptr },
        { "window scale", &page.getScaleRow()->actionButton, menuOpen, closeMenu },
        { "Sibelius Choose", &page.getSibeliusRow()->actionButton, [&] { return choosers == 1; }, nullptr },
        { "Sibelius more", &page.getSibeliusRow()->moreButton, menuOpen, closeMenu },
        { "library Choose", &page.getLibraryRow()->actionButton, [&] { return choosers == 2; }, nullptr },
        { "applications Choose", &page.getApplicationsRow()->actionButton, [&] { return choosers == 3; }, nullptr },
        { "VST3 Choose", &page.getVst3Row()->actionButton, [&] { return choosers == 4; }, nullptr },
        { "Reveal", &page.getDataFolderRow()->actionButton, [&] { return opener.getCalls().size() == 1; }, nullptr },
        { "Clear", &page.getArtworkRow()->actionButton, [&] { return page.getArtworkRow()->getDetail() == "0 B"; }, nullptr },
        { "Send report", &page.getReportRow()->actionButton, [] { auto* b = hubtest::openQuestionBox(); return b != nullptr && b->isShowing(); },
          [] { return closeBoxWith ("Cancel"); } },
        { "report more", &page.getReportRow()->moreButton, menuOpen, nullptr },
    };

    // Without nudges: the click alone must be seen, also while round trips
    // to the display go on.
    PointerPoller poller;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        scrollToShow (page, *c.button);
        ASSERT_TRUE (c.button->isShowing());
        ASSERT_TRUE (clickOnce (*c.button));
        EXPECT_TRUE (hubtest::pumpUntil (c.acted));
        if (c.cleanUp)
            ASSERT_TRUE (c.cleanUp());
    }

    // The report menu is open: one click on "Show Report" opens the report.
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    ASSERT_TRUE (waitUntilPlaced (*menu));
    const auto items = menuItems (*menu);
    ASSERT_EQ (items.size(), 2u);
    ASSERT_TRUE (clickOnce (*items[0]));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return opener.getCalls().size() == 2; }));
    EXPECT_TRUE (opener.getCalls().contains (juce::StringArray (diagnostic_report::getTemporaryReportFile().getFullPathName())));
}

/** What a closed box or chooser covered is painted again at once: the
    cases of one table, each in a window of its own, so that each takes
    seconds (together they took minutes on a loaded machine). */
struct ClosedPopupCase
{
    const char* name;
    ListRow* (SettingsPage::*row)() const noexcept;
    const char* closeWith;
};

const ClosedPopupCase closedPopupCases[] = {
    { "QuestionBox", &SettingsPage::getReportRow, "Cancel" },
    { "FolderChooser", &SettingsPage::getLibraryRow, "Cancel" },
};

void PrintTo (const ClosedPopupCase& c, std::ostream* out)
{
    *out << c.name;
}

class SettingsPageClosedPopupTest : public SettingsPageClicksTest,
                                    public ::testing::WithParamInterface<ClosedPopupCase>
{
};

TEST_P (SettingsPageClosedPopupTest, LeavesNothingBehind)
{
    RUN_ON_OWN_DISPLAY();
    auto& page = openSettingsPage();
    const auto& c = GetParam();
    auto* row = (page.*c.row)();

    scrollToShow (page, row->actionButton);
    ASSERT_TRUE (clickOnce (row->actionButton));
    juce::Component* popup = nullptr;
    ASSERT_TRUE (hubtest::pumpUntil ([&]
    {
        auto& modal = *juce::ModalComponentManager::getInstance();
        popup = modal.getNumModalComponents() > 0 ? modal.getModalComponent (0) : nullptr;
        return popup != nullptr && popup->isShowing();
    }));
    ASSERT_TRUE (waitUntilPlaced (*popup));
    ASSERT_TRUE (waitUntilQuiet());

    juce::Component* button = nullptr;
    std::function<void (juce::Component&)> find = [&] (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == c.closeWith)
                button = b;
            find (*child);
        }
    };
    find (*popup);
    ASSERT_NE (button, nullptr);

    PointerPoller poller;
    ASSERT_TRUE (hubtest::clickAt (centreOf (*button)));
    ASSERT_TRUE (hubtest::pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
    expectNothingStale (c.name);
}

INSTANTIATE_TEST_SUITE_P (ClosedBoxesAndChoosers, SettingsPageClosedPopupTest, ::testing::ValuesIn (closedPopupCases),
                          [] (const ::testing::TestParamInfo<ClosedPopupCase>& info) { return std::string (info.param.name); });

// Two questions in a row, the second shorter, as the set-up questions come:
// while the second shows, nothing of the first is left around it.
TEST_F (SettingsPageClicksTest, ASecondQuestionLeavesNothingOfTheFirstAround)
{
    RUN_ON_OWN_DISPLAY();
    auto& page = openSettingsPage();

    int answers = 0;
    QuestionBox::ask (juce::MessageBoxIconType::QuestionIcon, "First question",
                      juce::String::repeatedString ("A long question that makes a tall box. ", 30),
                      { "Yes", "Not Now" }, &page, [&] (int)
                      {
                          ++answers;
                          QuestionBox::ask (juce::MessageBoxIconType::QuestionIcon, "Second question", "Short.",
                                            { "Yes", "Not Now" }, &page, [&] (int) { ++answers; });
                      });
    const auto shownBox = [] (const juce::String& title)
    {
        auto* box = hubtest::openQuestionBox();
        return box != nullptr && box->getName() == title && box->isShowing() ? box : nullptr;
    };
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return shownBox ("First question") != nullptr; }));
    auto* first = shownBox ("First question");
    ASSERT_TRUE (waitUntilPlaced (*first));
    ASSERT_TRUE (waitUntilQuiet());
    {
        PointerPoller poller;
        ASSERT_TRUE (hubtest::clickAt (hubtest::questionBoxButton (*first, "Not Now")->getScreenBounds().getCentre()));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return shownBox ("Second question") != nullptr; }));
        ASSERT_TRUE (waitUntilPlaced (*shownBox ("Second question")));
        expectNothingStale ("second question");
    }
    ASSERT_TRUE (closeBoxWith ("Not Now"));
    // The framework hands over the answer in a call of its own after the box
    // has left the screen.
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return answers == 2; })) << answers << " answers";
}

// An opener that fails (no browser, no file manager): Reveal and Show Report
// each tell what could not be opened and why, and log it.
TEST_F (SettingsPageClicksTest, AnOpenerThatFailsIsToldAndLogged)
{
    RUN_ON_OWN_DISPLAY();
    const auto opener = root.getRoot().getChildFile ("bin/failing-opener");
    ASSERT_TRUE (opener.getParentDirectory().createDirectory());
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nexit 3\n", false, false, "\n"));
    ASSERT_EQ (::chmod (opener.getFullPathName().toRawUTF8(), 0755), 0);
    hubtest::ScopedEnvironmentVariable openerVariable ("QUORVELLE_URL_OPENER", opener.getFullPathName());
    auto& page = openSettingsPage();
    const juce::String why = "failing-opener ended with exit status 3 (no program is set up to open it)";

    // The notice in plain words; the exit status only in the log.
    const auto expectNotice = [&] (const juce::String& what, const juce::String& nothingOpens)
    {
        ASSERT_TRUE (hubtest::pumpUntil ([] { auto* b = hubtest::openQuestionBox(); return b != nullptr && b->isShowing(); }));
        auto* box = hubtest::openQuestionBox();
        const auto sentence = what.substring (0, 1).toUpperCase() + what.substring (1)
                              + " could not be opened: no program on this computer is set up to open " + nothingOpens + ".";
        EXPECT_EQ (box->getName(), "Couldn't open " + what);
        EXPECT_TRUE (box->getDescription().startsWith (box->getName() + ". " + sentence + "\n\n")) << box->getDescription();
        EXPECT_FALSE (box->getDescription().contains ("exit status"));
        EXPECT_TRUE (HubLog::getInstance().getRecentText().contains (": " + why));
        EXPECT_TRUE (closeBoxWith ("OK"));
    };

    scrollToShow (page, page.getDataFolderRow()->actionButton);
    ASSERT_TRUE (clickOnce (page.getDataFolderRow()->actionButton));
    expectNotice ("the Hub's data folder", "folders");

    scrollToShow (page, page.getReportRow()->moreButton);
    ASSERT_TRUE (clickOnce (page.getReportRow()->moreButton));
    ASSERT_TRUE (hubtest::pumpUntil ([] { return openMenu() != nullptr; }));
    ASSERT_TRUE (waitUntilPlaced (*openMenu()));
    const auto items = menuItems (*openMenu());
    ASSERT_EQ (items.size(), 2u);
    ASSERT_TRUE (clickOnce (*items[0]));
    expectNotice ("the diagnostic report", "this kind of file");
}
} // namespace
