/*
 * Shows the settings page as a scrolling list of headed rows (updates, window scale, notation
 * apps, install locations, diagnostics), each with a detail text and action buttons, and keeps
 * their texts current from DownloadManager, the UI scale, HubLog and the image cache. The
 * constructor builds the rows in order and refreshAll fills them; most actions change state and
 * then rerun the matching refresh. Asynchronous work (the update check, popup menus, folder
 * choosers, dialogs, the library move and the report upload) reports back through
 * SafePointer-guarded callbacks, so results that arrive after the page is destroyed are dropped.
 * While a button is disabled for such work, keyboard focus is parked elsewhere and returned once
 * the button is enabled again.
 */
#include "pages/settings/SettingsPage.h"

#include "catalogue/VersionCompare.h"
#include "downloads/DownloadManager.h"
#include "pages/settings/DiagnosticReport.h"
#include "platform/HomePath.h"
#include "platform/KnownFolders.h"
#include "platform/Launcher.h"
#include "services/DataFolders.h"
#include "services/DetachedWorkers.h"
#include "services/HubImageCache.h"
#include "services/HubLog.h"
#include "ui/kit/KeyboardFocus.h"
#include "services/HubSettings.h"
#include "services/HubVersion.h"
#include "services/UiScale.h"
#include "services/WindowFit.h"
#include "ui/kit/QuestionBox.h"

#include <cmath>

namespace settingspage_detail
{
// Horizontal inset on each side of the viewport; resized subtracts it twice from the width.
constexpr int sideMargin = 28;
// Passed to layoutViewportContent as the smallest width the row list is laid out at.
constexpr int minimumContentWidth = 320;
// Passed as the space left below the last row.
constexpr int bottomMargin = 56;
constexpr const char* chooseText = "Choose\xe2\x80\xa6";      // "Choose…"
constexpr const char* separator = "  \xc2\xb7  ";              // two spaces, a middle dot, two spaces
// Choices in the scale menu. Each percent is also the item id, and none is 0, so no choice can be
// mistaken for a dismissed menu.
const int scalePercents[] = { 100, 110, 125, 150, 175, 200 };

juce::String runningVersion() { return HubVersion::version; }

juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

DetachedWorkers& uploadWorkers()
{
    // A function-local static, created on the first upload and kept until the program exits, so
    // upload jobs do not depend on the page's lifetime.
    static DetachedWorkers workers;
    return workers;
}

} // namespace settingspage_detail

//==============================================================================
juce::String describeFolderList (const juce::StringArray& folderPaths)
{
    juce::StringArray names;
    for (const auto& path : folderPaths)
        names.add (path.containsChar ('/') ? path.fromLastOccurrenceOf ("/", false, false) : path);

    // Four or more names collapse to a count; one is named alone; two or three are listed, so [A,
    // B, C] gives "Writes into A, B and C".
    if (names.size() >= 4)
        return "Writes into " + juce::String (names.size()) + " folders";
    if (names.size() == 1)
        return "Writes into " + names[0];

    // Both callers pass a non-empty list. Two names, [A, B], give "Writes into A and B".
    const auto last = names[names.size() - 1];
    names.remove (names.size() - 1);
    return "Writes into " + names.joinIntoString (", ") + " and " + last;
}

juce::String abbreviateHomePath (const juce::String& path)
{
    // An empty path shows "Default"; any other path goes to HomePath to shorten the home folder
    // part.
    if (path.isEmpty())
        return "Default";
    return platform::HomePath::abbreviateHome (path);
}

//==============================================================================
SettingsPage::SettingsPage (DownloadManager* downloadManagerToUse, AuthManager* authManagerToUse)
    : downloadManager (downloadManagerToUse), authManager (authManagerToUse)
{
    using namespace settingspage_detail;
    // The methods below use downloadManager without a null check, so the page needs one.
    // authManager may be null, since the report and upload helpers test it.
    jassert (downloadManager != nullptr);

    // false: the viewport does not own rowList. The destructor detaches it again.
    viewport.setViewedComponent (&rowList, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    rowList.addHeading ("Updates");
    updateRow = rowList.addRow ("Quorvelle Hub");
    // Starts as "Check Now". handleUpdateCheckResult may later swap the action for "Update".
    updateRow->setAction ("Check Now", [this] { checkForUpdates(); });

    rowList.addHeading ("Appearance");
    scaleRow = rowList.addRow ("Window scale");
    scaleRow->setDetail ("100% follows the display. A change applies at once.");
    // "100%" is only a placeholder; refreshAll sets the label to the effective scale.
    scaleRow->setAction ("100%", [this] { showScaleMenu(); });

    addNotationAppRows();
    addInstallLocationRows();
    addDiagnosticsRows();

    // Fills every row's detail once all rows exist, since each refresh uses the row pointers set
    // above.
    refreshAll();
}

SettingsPage::~SettingsPage()
{
    // Releases the folder chooser, then unhooks rowList from the viewport so the viewport no
    // longer refers to it.
    folderChooser.reset();
    viewport.setViewedComponent (nullptr, false);
}

void SettingsPage::addNotationAppRows()
{
    using namespace settingspage_detail;
    rowList.addHeading ("Notation apps");
    sibeliusRow = rowList.addRow ("Sibelius");
    sibeliusRow->setAction (text (chooseText), [this] { chooseSibeliusFolder(); });
    sibeliusRow->setMoreAction ([this] (juce::Component&) { showSibeliusMenu(); });
    // This row gets no action, only the detail text that refreshNotationRows sets.
    doricoRow = rowList.addRow ("Dorico");
}

void SettingsPage::addInstallLocationRows()
{
    using namespace settingspage_detail;
    rowList.addHeading ("Default install locations");

    libraryRow = rowList.addRow ("Sound library");
    libraryRow->setAction (text (chooseText), [this]
    {
        // Each chooser opens at the folder now in use and is anchored to the row's own button.
        chooseFolder ("Choose where to keep the Quorvelle sound library", downloadManager->getLibraryFolder(), libraryRow->actionButton,
                      [this] (const juce::File& folder) { setLibraryLocation (folder); });
    });

    applicationsRow = rowList.addRow ("Applications");
    applicationsRow->setAction (text (chooseText), [this]
    {
        chooseFolder ("Choose where standalone apps are installed", downloadManager->getApplicationsFolder(), applicationsRow->actionButton,
                      [this] (const juce::File& folder) { setApplicationsLocation (folder); });
    });

    vst3Row = rowList.addRow ("VST3 folder");
    vst3Row->setAction (text (chooseText), [this]
    {
        chooseFolder ("Choose the VST3 folder", downloadManager->getVst3Folder(), vst3Row->actionButton,
                      [this] (const juce::File& folder) { setVst3Location (folder); });
    });
}

void SettingsPage::addDiagnosticsRows()
{
    rowList.addHeading ("Diagnostics");

    dataFolderRow = rowList.addRow ("Hub data folder");
    dataFolderRow->setAction ("Reveal", [this]
    {
        // The folder is looked up again for the failure notice, so the notice names the same path
        // that was opened.
        platform::Launcher::revealFile (getBrandDataFolder(),
                                        noticeWhenNotOpened ("the Hub's data folder", OpenFailureNotice::Kind::folder,
                                                             getBrandDataFolder()));
    });

    artworkRow = rowList.addRow ("Cached artwork");
    artworkRow->setAction ("Clear", [this]
    {
        HubImageCache::getInstance().clearCache();
        // Refreshed at once so the detail shows the cache size after clearing.
        refreshDiagnosticsRows();
    });

    reportRow = rowList.addRow ("Diagnostic report");
    reportRow->setAction ("Send", [this] { confirmSendReport(); });
    reportRow->setMoreAction ([this] (juce::Component&) { showReportMenu(); });
}

//==============================================================================
void SettingsPage::resized()
{
    using namespace settingspage_detail;
    // The viewport keeps sideMargin on both sides and fills the height. A page narrower than 56
    // pixels gives the viewport width 0.
    viewport.setBounds (sideMargin, 0, juce::jmax (0, getWidth() - 2 * sideMargin), juce::jmax (0, getHeight()));
    layoutRows();
}

void SettingsPage::layoutRows()
{
    using namespace settingspage_detail;
    // The content height is rowList's total height whatever width is offered; the lambda ignores
    // its int.
    layoutViewportContent (viewport, rowList, minimumContentWidth,
                           [this] (int) { return rowList.getTotalHeight(); }, 0, bottomMargin);
}

void SettingsPage::refreshAll()
{
    refreshVersionRow();
    refreshScaleRow();
    refreshNotationRows();
    refreshInstallLocations();
    refreshDiagnosticsRows();
}

//==============================================================================
void SettingsPage::refreshVersionRow()
{
    // updateStatus is appended as it stands, so before any check the row shows only the version.
    updateRow->setDetail ("Version " + settingspage_detail::runningVersion() + updateStatus);
}

void SettingsPage::checkForUpdates()
{
    // With no handler set, the button does nothing and is never disabled.
    if (! onCheckForUpdates)
        return;

    // Shown at once, before the check answers.
    updateStatus = juce::String::fromUTF8 ("  \xc2\xb7  checking\xe2\x80\xa6");
    // The keyboard waits on the next control while the button is off.
    if (auto* parked = KeyboardFocus::stepAside (updateRow->actionButton))
        updateFocusParkedAt = parked;
    // Disabled so a second check cannot start while one is running; handleUpdateCheckResult
    // enables it again.
    updateRow->actionButton.setEnabled (false);
    refreshVersionRow();

    juce::Component::SafePointer<SettingsPage> page (this);
    // The callback may come after the page is gone; the SafePointer makes that a no-op.
    onCheckForUpdates ([page] (bool ok, const juce::String& latest, const juce::String& address)
    {
        if (page != nullptr)
            page->handleUpdateCheckResult (ok, latest, address);
    });
}

void SettingsPage::handleUpdateCheckResult (bool ok, const juce::String& latestVersion, const juce::String& downloadUrl)
{
    using namespace settingspage_detail;
    // Enabled again first, whatever the outcome.
    updateRow->actionButton.setEnabled (true);

    // Only a successful check with a non-empty version is compared. Anything else shows "can't
    // reach the server" and offers the check again.
    if (ok && latestVersion.isNotEmpty())
    {
        if (isNewerVersion (latestVersion, runningVersion()))
        {
            updateStatus = text (separator) + latestVersion + " available";
            // The version and URL are captured by value. A later press hands exactly these to
            // onUpdateNow without checking again.
            updateRow->setAction ("Update", [this, latestVersion, downloadUrl]
            {
                if (onUpdateNow)
                    onUpdateNow (latestVersion, downloadUrl);
            });
        }
        else
        {
            updateStatus = text (separator) + "up to date";
            updateRow->setAction ("Check Now", [this] { checkForUpdates(); });
        }
    }
    else
    {
        updateStatus = text (separator) + "can't reach the server";
        updateRow->setAction ("Check Now", [this] { checkForUpdates(); });
    }
    refreshVersionRow();
    // Returns focus to the button if stepAside moved it away when the check started.
    KeyboardFocus::comeBack (updateRow->actionButton, updateFocusParkedAt);
}

//==============================================================================
void SettingsPage::refreshScaleRow()
{
    // The effective scale rounded to a whole percent, so 1.25 shows "125%" and 1.333 shows "133%".
    const auto percent = (int) std::lround (getEffectiveUiScale() * 100.0);
    scaleRow->setAction (juce::String (percent) + "%", [this] { showScaleMenu(); });
}

void SettingsPage::showPopup (juce::PopupMenu& menu, juce::Component& target, std::function<void (int)> onResult)
{
    // A dismissed menu gives item id 0, and a destroyed page drops the result, so every menu here
    // uses ids from 1.
    juce::Component::SafePointer<SettingsPage> page (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target).withParentComponent (getTopLevelComponent()),
                        [page, onResult] (int itemId)
                        {
                            if (page != nullptr && itemId != 0)
                                onResult (itemId);
                        });
}

void SettingsPage::showScaleMenu()
{
    using namespace settingspage_detail;
    const auto current = (int) std::lround (getEffectiveUiScale() * 100.0);
    juce::PopupMenu menu;
    for (int percent : scalePercents)
        menu.addItem (percent, juce::String (percent) + "%", true, percent == current);
    showPopup (menu, scaleRow->actionButton, [this] (int percent) { applyScaleChoice (percent); });
}

void SettingsPage::applyScaleChoice (int percent)
{
    const double scale = percent / 100.0;

    // A scale at which the window cannot stand on this screen, not even as
    // small as the pages go, is not applied (nor kept for the next start).
    if (auto* window = getTopLevelComponent(); window != nullptr && window->isOnDesktop())
    {
        const auto screen = WindowFit::screenOf (*window);
        if (! WindowFit::holdsSmallest (screen, scale))
        {
            QuestionBox::tell (juce::MessageBoxIconType::InfoIcon, "Window scale not changed",
                               "At " + juce::String (percent) + "% Quorvelle Hub's window would not fit on this screen ("
                                   + juce::String (screen.workArea.getWidth()) + " " + juce::String::fromUTF8 ("\xc3\x97") + " "
                                   + juce::String (screen.workArea.getHeight()) + " pixels free). Choose a smaller scale.",
                               this);
            return;
        }
    }

    // Saved first and then applied; refreshScaleRow reads the effective scale back for the label.
    saveUiScale (scale);
    applyUiScale (scale);
    refreshScaleRow();
}

//==============================================================================
void SettingsPage::refreshNotationRows()
{
    juce::StringArray sibelius, dorico;
    for (const auto& folder : downloadManager->findSibeliusFolders())
        sibelius.add (folder.getFullPathName());
    for (const auto& folder : downloadManager->findDoricoFolders())
        dorico.add (folder.getFullPathName());

    if (! sibelius.isEmpty())
        sibeliusRow->setDetail (describeFolderList (sibelius));
    else if (downloadManager->isSibeliusNoticeSuppressed())
        sibeliusRow->setDetail ("Not used.");
    else
        sibeliusRow->setDetail ("No support folder found. Launch Sibelius once, then install the files again.");

    doricoRow->setDetail (! dorico.isEmpty() ? describeFolderList (dorico)
                                             : juce::String ("No Dorico folder found. Launch Dorico once, then reinstall the product."));
}

void SettingsPage::showSibeliusMenu()
{
    juce::PopupMenu menu;
    // Reinstalling is offered only when the library is installed. The second item is ticked while
    // the notice is suppressed, and choosing it toggles that.
    menu.addItem (1, "Install Files Again", downloadManager->isLibraryInstalled(), false);
    menu.addSeparator();
    menu.addItem (2, "I don't use Sibelius", true, downloadManager->isSibeliusNoticeSuppressed());
    showPopup (menu, sibeliusRow->moreButton, [this] (int itemId) { handleSibeliusMenuResult (itemId); });
}

void SettingsPage::handleSibeliusMenuResult (int itemId)
{
    if (itemId == 1)
    {
        // The result is read by sign: above 0 is files copied, exactly 0 and below 0 each get
        // their own message.
        const int copied = downloadManager->reinstallSibeliusFiles();
        if (copied > 0)
            QuestionBox::tell (juce::MessageBoxIconType::InfoIcon, "Sibelius files installed",
                               juce::String (copied) + (copied == 1 ? " file was" : " files were")
                                   + " put in place. Quit and reopen Sibelius - it reads them only at launch.",
                               this);
        else if (copied == 0)
            QuestionBox::tell (juce::MessageBoxIconType::InfoIcon, "Nothing to install",
                               "No Sibelius support folder was found. Launch Sibelius once so it creates one, "
                               "then try again.", this);
        else
            QuestionBox::tell (juce::MessageBoxIconType::InfoIcon, "Nothing to install",
                               "The reference copy is missing. Reinstall the product that provides it.", this);
    }
    else if (itemId == 2)
    {
        // Flips the suppression. A false return means the setting was not kept, and the user is
        // warned.
        if (! downloadManager->setSibeliusNoticeSuppressed (! downloadManager->isSibeliusNoticeSuppressed()))
            warnSettingNotSaved();
    }
    // Runs after either item, so the row shows the new state.
    refreshNotationRows();
}

void SettingsPage::chooseSibeliusFolder()
{
    const auto roaming = platform::KnownFolders::getRoamingAppData();
    // Opens in the roaming app-data folder when it exists, otherwise at a default File.
    chooseFolder ("Choose the Sibelius support folder", roaming.isDirectory() ? roaming : juce::File(), sibeliusRow->actionButton,
                  [this] (const juce::File& folder) { onSibeliusFolderChosen (folder); });
}

void SettingsPage::onSibeliusFolderChosen (const juce::File& folder)
{
    if (! folder.isDirectory())
        return;

    // Only a negative result is treated as the wrong folder; copying 0 files shows no message.
    if (downloadManager->copySibeliusFilesTo (folder) < 0)
        QuestionBox::tell (juce::MessageBoxIconType::WarningIcon, "That isn't a Sibelius support folder",
                           "Pick the folder that holds Sibelius's own Sounds and Plugins folders.", this);
    refreshNotationRows();
}

//==============================================================================
void SettingsPage::refreshInstallLocations()
{
    // A non-negative libraryMoveProgress means a move is shown, so 0.426 reads "Moving... 43%".
    // The move's finish callback sets it back to -1.0.
    if (libraryMoveProgress >= 0.0)
        libraryRow->setDetail ("Moving... " + juce::String ((int) std::lround (libraryMoveProgress * 100.0)) + "%");
    else if (downloadManager->isLibraryInstalled())
        libraryRow->setDetail (abbreviateHomePath (downloadManager->getLibraryFolder().getFullPathName()));
    else if (! downloadManager->isLibraryLocationChosen())
        libraryRow->setDetail ("Asked the first time you install something with samples.");
    else
        libraryRow->setDetail (abbreviateHomePath (downloadManager->getLibraryFolder().getFullPathName())
                               + "  (nothing installed there yet)");

    // The choose button follows the manager's atomic move flag, read afresh on each refresh. Focus
    // is parked before the button is disabled and returned once it is enabled.
    const bool libraryChoosable = ! downloadManager->libraryMoveInProgress.load();
    if (! libraryChoosable)
        if (auto* parked = KeyboardFocus::stepAside (libraryRow->actionButton))
            libraryFocusParkedAt = parked;
    libraryRow->actionButton.setEnabled (libraryChoosable);
    if (libraryChoosable)
        KeyboardFocus::comeBack (libraryRow->actionButton, libraryFocusParkedAt);
    applicationsRow->setDetail (abbreviateHomePath (downloadManager->getApplicationsFolder().getFullPathName()));
    vst3Row->setDetail (abbreviateHomePath (downloadManager->getVst3Folder().getFullPathName()));
}

void SettingsPage::chooseFolder (const juce::String& title, const juce::File& start, juce::Component& opener,
                                 std::function<void (const juce::File&)> onChosen)
{
    // One chooser at a time: a new one replaces (and silences) the last.
    juce::Component::SafePointer<SettingsPage> page (this);
    folderChooser = std::make_unique<FolderChooser> (title, start);
    folderChooser->launch ([page, onChosen] (const juce::File& result)
    {
        // A cancelled chooser, a file or a folder gone meanwhile: nothing.
        if (page != nullptr && result != juce::File() && result.isDirectory())
            onChosen (result);
    }, &opener);
}

void SettingsPage::setLibraryLocation (const juce::File& folder)
{
    if (! downloadManager->isLibraryInstalled())
    {
        // With nothing installed, the choice is only recorded; no files move.
        if (! downloadManager->setLibraryFolder (folder))
            warnSettingNotSaved();
        refreshInstallLocations();
        return;
    }

    // The folder the library already is in: nothing to move, and said so.
    if (downloadManager->isCurrentLibraryFolder (folder))
    {
        QuestionBox::tell (juce::MessageBoxIconType::InfoIcon, "Nothing to move", downloadManager->sameLibraryFolderNotice (folder), this);
        return;
    }

    juce::Component::SafePointer<SettingsPage> page (this);
    // Progress and completion come back through callbacks that check the page first. An empty
    // error on completion only clears the progress text.
    const auto refusal = downloadManager->startLibraryMove (
        folder,
        [page] (double fraction)
        {
            if (page == nullptr)
                return;
            page->libraryMoveProgress = fraction;
            page->refreshInstallLocations();
        },
        [page] (const juce::String& error)
        {
            if (page == nullptr)
                return;
            // -1.0 ends the "Moving..." text on the next refresh.
            page->libraryMoveProgress = -1.0;
            page->refreshInstallLocations();
            if (error.isNotEmpty())
                QuestionBox::tell (juce::MessageBoxIconType::WarningIcon, "Couldn't move the library", error,
                                   page.getComponent());
        });

    // A non-empty refusal means no move started, so progress is never set.
    if (refusal.isNotEmpty())
    {
        QuestionBox::tell (juce::MessageBoxIconType::WarningIcon, "Couldn't move the library", refusal, this);
        return;
    }
    // Set only after the move is accepted, so the row shows "Moving... 0%" from here.
    libraryMoveProgress = 0.0;
    refreshInstallLocations();
}

void SettingsPage::setApplicationsLocation (const juce::File& folder)
{
    // A false return from either setter means the choice was not saved.
    if (! downloadManager->setApplicationsFolder (folder))
        warnSettingNotSaved();
    refreshInstallLocations();
}

void SettingsPage::setVst3Location (const juce::File& folder)
{
    if (! downloadManager->setVst3Folder (folder))
        warnSettingNotSaved();
    refreshInstallLocations();
}

platform::Launcher::FailureCallback SettingsPage::noticeWhenNotOpened (const juce::String& what, OpenFailureNotice::Kind kind,
                                                                       const juce::File& location)
{
    // The notice names the location with the home folder shortened, as the rows show it.
    return OpenFailureNotice::whenNotOpened (what, kind, this, abbreviateHomePath (location.getFullPathName()));
}

void SettingsPage::warnSettingNotSaved()
{
    QuestionBox::tell (juce::MessageBoxIconType::WarningIcon, "Couldn't save the setting",
                       "The settings file could not be written, so the change was not kept. "
                       "Check that there is free space on the disk and try again.", this);
}

//==============================================================================
void SettingsPage::refreshDiagnosticsRows()
{
    using namespace settingspage_detail;
    dataFolderRow->setDetail (abbreviateHomePath (getBrandDataFolder().getFullPathName()) + text (separator)
                              + "settings and the record of what is installed");
    artworkRow->setDetail (HubImageCache::getInstance().getCacheSizeText());
    // The count is HubLog's line count since launch, read again on each refresh.
    reportRow->setDetail (juce::String (HubLog::getInstance().getLineCount()) + " entries since launch" + text (separator)
                          + "send this when something has gone wrong");
}

void SettingsPage::showReportMenu()
{
    juce::PopupMenu menu;
    // Ids start at 1, because showPopup treats 0 as a dismissed menu.
    menu.addItem (1, "Show Report");
    menu.addItem (2, "Save to Desktop");
    showPopup (menu, reportRow->moreButton, [this] (int itemId) { handleReportMenuResult (itemId); });
}

void SettingsPage::handleReportMenuResult (int itemId)
{
    if (itemId == 1)
        showReport();
    else if (itemId == 2)
        saveReportToDesktop();
}

void SettingsPage::confirmSendReport()
{
    juce::Component::SafePointer<SettingsPage> page (this);
    // Answer 0 is the first button, "Send". Any other answer, or a page gone by then, sends
    // nothing.
    QuestionBox::ask (juce::MessageBoxIconType::QuestionIcon, "Send a diagnostic report?",
                      "This sends Quorvelle support a report about this computer: the Hub version, what the Hub has "
                      "recorded as installed, how many sound library files it can find, how much space is free, your "
                      "email address - plus a log of what the Hub has done since it started.\n\n"
                      "It contains no password and no payment details. You can read the whole report first with "
                      "\"Show Report\" in this row's menu.",
                      { "Send", "Cancel" }, this,
                      [page] (int answer)
                      {
                          if (answer == 0 && page != nullptr)
                              page->sendReport();
                      });
}

void SettingsPage::sendReport()
{
    // Built on the message thread before any worker starts, so the worker only carries the
    // finished request.
    const auto report = buildDiagnosticReport (authManager, downloadManager);
    reportRow->setDetail ("Sending...");
    // Disabled so a second send cannot start; onReportSent enables it again.
    reportRow->actionButton.setEnabled (false);

    const auto request = diagnostic_report::makeUploadRequest (diagnostic_report::buildUploadBody (report, authManager));
    juce::Component::SafePointer<SettingsPage> page (this);
    // deliver posts to the message thread with callAsync before touching the page, since upload
    // calls it on the worker.
    auto deliver = [page] (bool sent)
    {
        juce::MessageManager::callAsync ([page, sent]
        {
            if (page != nullptr)
                page->onReportSent (sent);
        });
    };

    // If no worker starts, the failure is logged with the same wording upload uses for status 0
    // and reported through deliver.
    if (! settingspage_detail::uploadWorkers().start ([request, deliver] { deliver (diagnostic_report::upload (request)); }))
    {
        HubLog::getInstance().write ("support", "diagnostic report FAILED (status 0)");
        deliver (false);
    }
}

void SettingsPage::onReportSent (bool sent)
{
    // Runs for both outcomes, so the button always becomes usable again.
    reportRow->actionButton.setEnabled (true);
    reportRow->setDetail (sent ? juce::String ("Sent - thank you. Support can see it now.")
                               : "Could not send. Check your internet connection, or use Save to Desktop and email it to "
                                     + HubSettings::getSupportEmail() + ".");
}

void SettingsPage::showReport()
{
    const auto file = diagnostic_report::getTemporaryReportFile();
    // Builds a fresh report for each show; on failure the row says so and nothing is opened.
    if (! diagnostic_report::writeReportFile (file, buildDiagnosticReport (authManager, downloadManager)))
    {
        reportRow->setDetail ("Could not write the report to a temporary file");
        return;
    }
    // Opened only if the file is really there after the write.
    if (file.existsAsFile())
        platform::Launcher::openFile (file, noticeWhenNotOpened ("the diagnostic report", OpenFailureNotice::Kind::file, file));
}

void SettingsPage::saveReportToDesktop()
{
    // One time value names the file, so the name carries the minute of this save.
    const auto file = diagnostic_report::getDesktopReportFile (juce::Time::getCurrentTime());
    if (! diagnostic_report::writeReportFile (file, buildDiagnosticReport (authManager, downloadManager)))
    {
        reportRow->setDetail ("Could not write to the Desktop");
        return;
    }
    // Reveals the saved file rather than opening it; a failure to reveal raises the notice for the
    // Desktop folder.
    platform::Launcher::revealFile (file, noticeWhenNotOpened ("the saved report's folder", OpenFailureNotice::Kind::folder,
                                                              file.getParentDirectory()));
    reportRow->setDetail ("Saved to the Desktop");
}
