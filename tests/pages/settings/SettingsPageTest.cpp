/*
 * Tests the settings page on its own, without a window, against a scripted web service fixture.
 * SetUp starts the server and points the API origin variable at it before it builds an
 * AuthManager, a DownloadManager that takes it, and a SettingsPage that takes both. Tests act on
 * rows by triggering button clicks or by calling the page's menu-result handlers directly, then
 * read back row details, button texts, saved settings and files. FolderChooser's test answer
 * stands in for the folder dialog and records each title it is opened with. FaultInjection's write
 * limit forces failed saves, and question boxes are found and answered through the support
 * helpers.
 */
#include <gtest/gtest.h>

#include "downloads/DownloadManager.h"
#include "pages/settings/DiagnosticReport.h"
#include "pages/settings/SettingsPage.h"
#include "platform/FaultInjection.h"
#include "platform/KnownFolders.h"
#include "services/AuthManager.h"
#include "services/HubImageCache.h"
#include "services/HubLog.h"
#include "services/HubSettings.h"
#include "services/HubVersion.h"
#include "services/UiScale.h"
#include "support/MakeFolder.h"
#include "support/QuestionBoxes.h"
#include "support/RecordingUrlOpener.h"
#include "support/RenderProbe.h"
#include "support/TestEnvironment.h"
#include "ui/kit/FolderChooser.h"
#include "WebServiceFixture.h"

#include <optional>

using hubtest::ScopedEnvironmentVariable;
using hubtest::ScopedFolderRoot;
using platform::FaultInjection;

namespace
{
// Separator the page puts between parts of a row's detail; comparing endings with it checks the
// separator as well as the text after it.
const juce::String dot = juce::String::fromUTF8 ("  \xc2\xb7  ");

class SettingsPageTest : public ::testing::Test
{
protected:
    // The server must be running before its origin is read into the variable, and the variable is
    // set before any service object is built. The manager is handed auth's pointer and the page is
    // handed both, so auth must outlive both of them.
    void SetUp() override
    {
        ASSERT_TRUE (server.start());
        apiOrigin.emplace (HubSettings::apiOriginVariable, server.origin().c_str());
        auth = std::make_unique<AuthManager>();
        manager = std::make_unique<DownloadManager> (auth.get());
        page = std::make_unique<SettingsPage> (manager.get(), auth.get());
        page->setSize (1000, 564);
    }

    // Resets the chooser answer and the write limit so no later test inherits them. Open modals
    // are cancelled and the messages this posts are handled while the page still exists. The page
    // then goes before the manager it points to, and auth is destroyed after both because it is
    // declared earlier.
    void TearDown() override
    {
        FolderChooser::setAnswerForTesting ({});
        FaultInjection::reset();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        hubtest::pumpPostedMessages();
        page.reset();
        manager.reset();
    }

    /** The next folder chooser answers with this (an empty File: cancelled). */
    void answerChooserWith (const juce::File& answer)
    {
        // The answer is captured by value. Each chooser that opens adds its title, so
        // chooserTitles[0] is the first chooser's title. The answer stays in place for every later
        // chooser until it is replaced or TearDown clears it.
        FolderChooser::setAnswerForTesting ([this, answer] (const juce::String& title, const juce::File&)
        {
            chooserTitles.add (title);
            return answer;
        });
    }

    void click (ListRow* row)
    {
        // JUCE's triggerClick posts the click as a message, so it only takes effect once posted
        // messages are pumped; checks made straight after the call would see the old state.
        row->actionButton.triggerClick();
        hubtest::pumpPostedMessages();
    }

    static juce::AlertWindow* openBox()
    {
        juce::AlertWindow* box = nullptr;
        // pumpUntil's result is ignored: when no box appears in time this returns nullptr, which
        // every caller checks with ASSERT_NE.
        hubtest::pumpUntil ([&box]
        {
            box = hubtest::openQuestionBox();
            return box != nullptr;
        });
        return box;
    }

    static void press (juce::AlertWindow& box, const juce::String& text)
    {
        if (auto* button = hubtest::questionBoxButton (box, text))
            return button->triggerClick();
        // Records a failure but lets the test go on, so the checks that follow still report what
        // they see.
        ADD_FAILURE() << "no button " << text;
    }

    ScopedFolderRoot root;
    hubtest::ScopedHubLookAndFeel lookAndFeel;
    webservice::WebServiceFixture server;
    std::optional<ScopedEnvironmentVariable> apiOrigin;
    std::unique_ptr<AuthManager> auth;
    std::unique_ptr<DownloadManager> manager;
    std::unique_ptr<SettingsPage> page;
    juce::StringArray chooserTitles;
};
} // namespace

// describeFolderList names each folder by its last path part: one name alone; two joined by "and";
// three with a comma and "and"; four or more only as a count. A path without a separator is kept
// whole. abbreviateHomePath turns an empty path into "Default" and replaces the home prefix with
// "~" only when a "/" follows it.
TEST (SettingsTexts, FolderListsAndHomePaths)
{
    EXPECT_EQ (describeFolderList ({ "/a/Avid/Sibelius 2025" }), "Writes into Sibelius 2025");
    EXPECT_EQ (describeFolderList ({ "/a/Sibelius 7", "/a/Sibelius 2025" }), "Writes into Sibelius 7 and Sibelius 2025");
    EXPECT_EQ (describeFolderList ({ "/a/A", "/b/B", "/c/C" }), "Writes into A, B and C");
    EXPECT_EQ (describeFolderList ({ "/a/A", "/b/B", "/c/C", "/d/D" }), "Writes into 4 folders");
    EXPECT_EQ (describeFolderList ({ "NoSeparator" }), "Writes into NoSeparator");

    ScopedFolderRoot root;
    const auto home = platform::KnownFolders::getProfile().getFullPathName();
    EXPECT_EQ (abbreviateHomePath (""), "Default");
    EXPECT_EQ (abbreviateHomePath (home + "/Music"), "~/Music");
    EXPECT_EQ (abbreviateHomePath (home + "x/Music"), home + "x/Music");   // only at a "/" boundary
    EXPECT_EQ (abbreviateHomePath ("/opt/Common Files/VST3"), "/opt/Common Files/VST3");
}

// The state with nothing on disk yet: Sibelius and Dorico have no support folder and the library
// has no place chosen. The applications and VST3 rows show the manager's folders through
// abbreviateHomePath.
TEST_F (SettingsPageTest, EveryRowStartsWithWhatTheHubUsesNow)
{
    EXPECT_EQ (page->getUpdateRow()->getDetail(), "Version " + juce::String (HubVersion::version));
    EXPECT_EQ (page->getUpdateRow()->actionButton.getButtonText(), "Check Now");
    EXPECT_EQ (page->getScaleRow()->getDetail(), "100% follows the display. A change applies at once.");
    EXPECT_TRUE (page->getScaleRow()->actionButton.getButtonText().endsWith ("%"));
    EXPECT_EQ (page->getSibeliusRow()->getDetail(), "No support folder found. Launch Sibelius once, then install the files again.");
    EXPECT_EQ (page->getDoricoRow()->getDetail(), "No Dorico folder found. Launch Dorico once, then reinstall the product.");
    EXPECT_EQ (page->getLibraryRow()->getDetail(), "Asked the first time you install something with samples.");
    EXPECT_EQ (page->getApplicationsRow()->getDetail(), abbreviateHomePath (manager->getApplicationsFolder().getFullPathName()));
    EXPECT_TRUE (page->getApplicationsRow()->getDetail().startsWith ("~/"));
    EXPECT_EQ (page->getVst3Row()->getDetail(), abbreviateHomePath (manager->getVst3Folder().getFullPathName()));
    EXPECT_TRUE (page->getDataFolderRow()->getDetail().endsWith (dot + "settings and the record of what is installed"));
    EXPECT_TRUE (page->getReportRow()->getDetail().endsWith (" entries since launch" + dot + "send this when something has gone wrong"));

    // Sibelius and Dorico support folders, once they exist.
    const auto roaming = platform::KnownFolders::getRoamingAppData();
    // Creating these folders and then calling refreshAll switches the Dorico row to the
    // describeFolderList form.
    for (auto* name : { "Avid/Sibelius/Sibelius 2025/Sounds", "Steinberg/Dorico 5/x" })
        ASSERT_TRUE (hubtest::makeFolder (roaming.getChildFile (name)));
    page->refreshAll();
    EXPECT_TRUE (page->getDoricoRow()->getDetail().startsWith ("Writes into Dorico 5")) << page->getDoricoRow()->getDetail();
}

// checkForUpdates hands a continuation to onCheckForUpdates. The test keeps it in pending and
// calls it later to play the server's answer, so the page's in-between state can be checked.
TEST_F (SettingsPageTest, CheckNowShowsEachAnswerAndUpdateOpensTheUpdatePage)
{
    click (page->getUpdateRow());   // no check wired: nothing happens
    EXPECT_EQ (page->getUpdateRow()->getDetail(), "Version " + juce::String (HubVersion::version));

    SettingsPage::CheckResult pending;
    page->onCheckForUpdates = [&] (SettingsPage::CheckResult continuation) { pending = continuation; };
    std::optional<std::pair<juce::String, juce::String>> updateAsked;
    page->onUpdateNow = [&] (const juce::String& v, const juce::String& url) { updateAsked.emplace (v, url); };

    struct Case { bool ok; const char* latest; juce::String status; const char* button; };
    // A newer version offers Update; the same version is up to date. A failed check, or one that
    // succeeds with an empty version, both read as an unreachable server.
    const Case cases[] = {
        { true, "0.2.0", dot + "0.2.0 available", "Update" },
        { true, HubVersion::version, dot + "up to date", "Check Now" },
        { false, "", dot + "can't reach the server", "Check Now" },
        { true, "", dot + "can't reach the server", "Check Now" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.latest);
        page->checkForUpdates();
        // Until the continuation runs, the button is disabled and the detail ends with the
        // checking text, so a second check cannot start.
        EXPECT_FALSE (page->getUpdateRow()->actionButton.isEnabled());
        EXPECT_TRUE (page->getUpdateRow()->getDetail().endsWith (juce::String::fromUTF8 ("checking\xe2\x80\xa6")));
        ASSERT_TRUE (pending != nullptr);
        pending (c.ok, c.latest, "https://example.test/u.zip");
        EXPECT_TRUE (page->getUpdateRow()->actionButton.isEnabled());
        EXPECT_EQ (page->getUpdateRow()->getDetail(), "Version " + juce::String (HubVersion::version) + c.status);
        EXPECT_EQ (page->getUpdateRow()->actionButton.getButtonText(), c.button);
        // Only the first case leaves the button reading Update. A click on it then calls
        // onUpdateNow with the version and URL from that answer, not with a new check.
        if (juce::String (c.button) == "Update")
        {
            click (page->getUpdateRow());
            ASSERT_TRUE (updateAsked.has_value());
            EXPECT_EQ (updateAsked->first, "0.2.0");
            EXPECT_EQ (updateAsked->second, "https://example.test/u.zip");
        }
    }
    // refreshAll keeps the last answer, here the last case's unreachable server.
    page->refreshAll();   // the status stays until the next check
    EXPECT_TRUE (page->getUpdateRow()->getDetail().endsWith ("can't reach the server"));
}

TEST_F (SettingsPageTest, AScaleChoiceIsSavedAndApplied)
{
    // 110 becomes 1.1 in the saved uiSettings and in the effective scale; 100 sets the button back
    // to "100%".
    page->applyScaleChoice (110);
    EXPECT_EQ (page->getScaleRow()->actionButton.getButtonText(), "110%");
    const auto saved = juce::JSON::parse (getUiSettingsFile());
    EXPECT_DOUBLE_EQ ((double) saved["uiScale"], 1.1);
    EXPECT_NEAR (getEffectiveUiScale(), 1.1, 1e-9);
    page->applyScaleChoice (100);
    EXPECT_EQ (page->getScaleRow()->actionButton.getButtonText(), "100%");
}

TEST_F (SettingsPageTest, NotUsingSibeliusIsKeptOnlyWhenSaved)
{
    // Menu result 2 toggles the notice: the first call marks Sibelius as not used and saves it,
    // which a fresh DownloadManager reading from disk confirms, and the second call clears it.
    page->handleSibeliusMenuResult (2);
    EXPECT_EQ (page->getSibeliusRow()->getDetail(), "Not used.");
    EXPECT_TRUE (DownloadManager (auth.get()).isSibeliusNoticeSuppressed());   // on disk
    page->handleSibeliusMenuResult (2);
    EXPECT_TRUE (page->getSibeliusRow()->getDetail().startsWith ("No support folder found."));

    // A save that fails is not kept, and says so.
    FaultInjection::setWriteLimit (0);
    page->handleSibeliusMenuResult (2);
    FaultInjection::reset();
    auto* box = openBox();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Couldn't save the setting");
    press (*box, "OK");
    EXPECT_FALSE (manager->isSibeliusNoticeSuppressed());
    EXPECT_TRUE (page->getSibeliusRow()->getDetail().startsWith ("No support folder found."));
}

TEST_F (SettingsPageTest, FolderChoicesGoThroughTheChooserAndOnlyFoldersCount)
{
    // A quote, a non-ASCII letter and "$(x)" in the name check that the chosen path is taken
    // literally.
    const auto chosen = root.getRoot().getChildFile ("Plug-ins 'ü' $(x)");
    ASSERT_TRUE (chosen.createDirectory());
    const auto file = root.getRoot().getChildFile ("a-file");
    ASSERT_TRUE (file.replaceWithText ("x"));
    const auto before = page->getVst3Row()->getDetail();

    // A cancel, a plain file and a missing path each leave the VST3 row as it was; the chooser
    // still opens each time.
    for (const auto& answer : { juce::File(), file, root.getRoot().getChildFile ("missing") })
    {
        answerChooserWith (answer);
        click (page->getVst3Row());
        EXPECT_EQ (page->getVst3Row()->getDetail(), before);
    }
    EXPECT_EQ (chooserTitles[0], "Choose the VST3 folder");

    answerChooserWith (chosen);
    click (page->getVst3Row());
    EXPECT_EQ (page->getVst3Row()->getDetail(), chosen.getFullPathName());
    // The chooser answer is still set, so the applications row receives the same folder without a
    // new answerChooserWith.
    click (page->getApplicationsRow());
    EXPECT_EQ (page->getApplicationsRow()->getDetail(), chosen.getFullPathName());
    EXPECT_EQ (DownloadManager (auth.get()).getVst3Folder(), chosen);   // saved

    // Nothing installed: the library's place only changes the setting.
    click (page->getLibraryRow());
    // With nothing installed there, choosing a library folder only changes the setting, and the
    // detail adds the "nothing installed" note.
    EXPECT_EQ (page->getLibraryRow()->getDetail(), chosen.getFullPathName() + "  (nothing installed there yet)");
}

TEST_F (SettingsPageTest, AnInstalledLibraryMovesWithItsRowFollowingAndTheCurrentFolderIsSaidAndStartsNothing)
{
    const auto oldRoot = root.getRoot().getChildFile ("Old Library");
    ASSERT_TRUE (manager->setLibraryFolder (oldRoot));
    // A file under the old root makes the library count as installed, so choosing another folder
    // moves it instead of only saving the setting.
    ASSERT_TRUE (oldRoot.getChildFile ("SamplerInstruments/Strings.spc").create());
    page->refreshAll();
    EXPECT_EQ (page->getLibraryRow()->getDetail(), oldRoot.getFullPathName());

    // The folder the library is in already: said and logged; nothing
    // starts, nothing sticks.
    const auto logged = [] { return HubLog::getInstance().getRecentText().contains ("is the library's own"); };
    EXPECT_FALSE (logged());
    answerChooserWith (oldRoot);
    click (page->getLibraryRow());
    auto* box = openBox();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Nothing to move");
    EXPECT_EQ (box->getDescription(), "Nothing to move. The sound library is already in " + oldRoot.getFullPathName() + ".");
    press (*box, "OK");
    EXPECT_TRUE (logged());
    EXPECT_FALSE (manager->libraryMoveInProgress.load());
    EXPECT_EQ (page->getLibraryRow()->getDetail(), oldRoot.getFullPathName());
    EXPECT_TRUE (page->getLibraryRow()->actionButton.isEnabled());
    // Waits until the box has gone, so the move below starts with no question box open.
    ASSERT_TRUE (hubtest::pumpUntil ([] { return hubtest::openQuestionBox() == nullptr; }));

    const auto newRoot = root.getRoot().getChildFile ("New Library");
    ASSERT_TRUE (newRoot.createDirectory());
    answerChooserWith (newRoot);
    click (page->getLibraryRow());
    // The move runs in the background; the test waits until the manager's flag drops and the row
    // shows the new root, then checks that the file arrived there.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! manager->libraryMoveInProgress.load()
                                                  && page->getLibraryRow()->getDetail() == newRoot.getFullPathName(); }))
        << page->getLibraryRow()->getDetail();
    EXPECT_TRUE (page->getLibraryRow()->actionButton.isEnabled());
    EXPECT_TRUE (newRoot.getChildFile ("SamplerInstruments/Strings.spc").existsAsFile());
    EXPECT_EQ (manager->getLibraryFolder(), newRoot);
}

TEST_F (SettingsPageTest, ClearEmptiesTheArtworkCacheAndTheRowShowsItsSize)
{
    auto& cache = HubImageCache::getInstance();
    ASSERT_TRUE (hubtest::makeFolder (cache.getCacheFolder()));
    // 300 KiB of zero bytes, so the row's size can't read "0 B" before Clear.
    juce::MemoryBlock bytes (300 * 1024, true);
    ASSERT_TRUE (cache.getCacheFolder().getChildFile ("kept.png").replaceWithData (bytes.getData(), bytes.getSize()));
    page->refreshDiagnosticsRows();
    const auto full = page->getArtworkRow()->getDetail();
    EXPECT_NE (full, "0 B");

    click (page->getArtworkRow());
    EXPECT_EQ (page->getArtworkRow()->getDetail(), "0 B");
    EXPECT_EQ (cache.getCacheFolder().getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST_F (SettingsPageTest, TheReportIsShownSavedOrSentOnlyAsTheUserAsks)
{
    hubtest::RecordingUrlOpener opener (root.getRoot().getChildFile ("opener"));

    // Result 1 writes the report to a temporary file and passes its path to the opener; result 2
    // writes a report file to the Desktop.
    page->handleReportMenuResult (1);   // Show Report
    ASSERT_TRUE (opener.waitForCalls (1));
    EXPECT_EQ (opener.getCalls()[0], juce::StringArray (diagnostic_report::getTemporaryReportFile().getFullPathName()));
    EXPECT_TRUE (diagnostic_report::getTemporaryReportFile().loadFileAsString().startsWith ("=== Quorvelle Hub diagnostic report ==="));

    page->handleReportMenuResult (2);   // Save to Desktop
    EXPECT_EQ (page->getReportRow()->getDetail(), "Saved to the Desktop");
    EXPECT_EQ (platform::KnownFolders::getDesktop().getNumberOfChildFiles (juce::File::findFiles, "QuorvelleHub-report-*.txt"), 1);

    // Ten bytes is less than the report's header line checked above, so both writes fail. Each
    // failure gets its own detail on the row.
    FaultInjection::setWriteLimit (10);
    page->handleReportMenuResult (2);
    EXPECT_EQ (page->getReportRow()->getDetail(), "Could not write to the Desktop");
    page->handleReportMenuResult (1);
    EXPECT_EQ (page->getReportRow()->getDetail(), "Could not write the report to a temporary file");
    FaultInjection::reset();

    // Send asks first: Cancel sends nothing.
    server.script ("POST", "/api/support/report.php", webservice::ScriptedReply::json (200, R"({"success":true})"));
    click (page->getReportRow());
    auto* box = openBox();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Send a diagnostic report?");
    press (*box, "Cancel");
    // Sending is asynchronous, so the test waits a while before checking that Cancel posted
    // nothing.
    hubtest::pumpFor (300);
    EXPECT_TRUE (server.requestsTo ("/api/support/report.php").empty());

    struct Case { int status; juce::String detail; };
    const Case cases[] = {
        { 200, "Sent - thank you. Support can see it now." },
        { 500, "Could not send. Check your internet connection, or use Save to Desktop and email it to "
                   + HubSettings::getSupportEmail() + "." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        page->refreshDiagnosticsRows();   // puts the line count back
        server.script ("POST", "/api/support/report.php", webservice::ScriptedReply::json (c.status, "{}"));
        click (page->getReportRow());
        box = openBox();
        ASSERT_NE (box, nullptr);
        press (*box, "Send");
        // The wait looks for "Sent" or "Could not send". Without the refresh above, the second
        // case would pass at once on the first case's detail.
        ASSERT_TRUE (hubtest::pumpUntil ([&] { auto d = page->getReportRow()->getDetail();
                                               return d.startsWith ("Sent") || d.startsWith ("Could not send"); }));
        EXPECT_EQ (page->getReportRow()->getDetail(), c.detail);
        EXPECT_TRUE (page->getReportRow()->actionButton.isEnabled());
    }
    // Two posts in all, one for each case, confirms that Cancel sent nothing.
    EXPECT_EQ (server.requestsTo ("/api/support/report.php").size(), 2u);
}
