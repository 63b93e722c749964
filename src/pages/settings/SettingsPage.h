#pragma once

#include "platform/Launcher.h"
#include "ui/kit/FolderChooser.h"
#include "ui/kit/GlassViewport.h"
#include "ui/kit/OpenFailureNotice.h"
#include "ui/kit/RowList.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class AuthManager;
class DownloadManager;

/** A list of folder paths as one sentence: "Writes into Sibelius 2025",
    "Writes into A and B", "Writes into A, B and C", "Writes into 4 folders". */
juce::String describeFolderList (const juce::StringArray& folderPaths);

/** A folder for display: "Default" for an empty path, "~/…" inside the
    user's profile folder (at a "/" boundary), else the path itself. */
juce::String abbreviateHomePath (const juce::String& path);

/** Page 3: updates, window scale, notation apps, install locations (with the
    sound-library move) and diagnostics with the diagnostic report. Keeps no
    settings of its own; rows are refreshed when the page is chosen and after
    each action, never on a timer. Message thread. */
class SettingsPage : public juce::Component
{
public:
    /** (ok, latest version, download address) of a version check. */
    using CheckResult = std::function<void (bool ok, const juce::String& latestVersion, const juce::String& downloadUrl)>;

    /** Neither service is owned; both outlive the page. */
    SettingsPage (DownloadManager* downloadManager, AuthManager* authManager);
    ~SettingsPage() override;

    /** Runs the version check; the continuation must be called exactly once. */
    std::function<void (CheckResult continuation)> onCheckForUpdates;
    /** Opens the update page (not mandatory). */
    std::function<void (const juce::String& latestVersion, const juce::String& downloadUrl)> onUpdateNow;

    void refreshAll();
    void refreshVersionRow();
    void refreshScaleRow();
    void refreshNotationRows();
    void refreshInstallLocations();
    void refreshDiagnosticsRows();

    void checkForUpdates();
    void handleUpdateCheckResult (bool ok, const juce::String& latestVersion, const juce::String& downloadUrl);
    void showScaleMenu();
    void applyScaleChoice (int percent);
    void showSibeliusMenu();
    void handleSibeliusMenuResult (int itemId);
    void chooseSibeliusFolder();
    void onSibeliusFolderChosen (const juce::File& folder);
    void setLibraryLocation (const juce::File& folder);
    void setApplicationsLocation (const juce::File& folder);
    void setVst3Location (const juce::File& folder);
    void showReportMenu();
    void handleReportMenuResult (int itemId);

    // The diagnostic report's three ways out.
    void confirmSendReport();
    void sendReport();
    void showReport();
    void saveReportToDesktop();

    void resized() override;

    /** Read access for tests. */
    ListRow* getUpdateRow() const noexcept { return updateRow; }
    ListRow* getScaleRow() const noexcept { return scaleRow; }
    ListRow* getSibeliusRow() const noexcept { return sibeliusRow; }
    ListRow* getDoricoRow() const noexcept { return doricoRow; }
    ListRow* getLibraryRow() const noexcept { return libraryRow; }
    ListRow* getApplicationsRow() const noexcept { return applicationsRow; }
    ListRow* getVst3Row() const noexcept { return vst3Row; }
    ListRow* getDataFolderRow() const noexcept { return dataFolderRow; }
    ListRow* getArtworkRow() const noexcept { return artworkRow; }
    ListRow* getReportRow() const noexcept { return reportRow; }

private:
    void addNotationAppRows();
    void addInstallLocationRows();
    void addDiagnosticsRows();
    void layoutRows();
    /** opener: the row's button that asked; the chooser shows in its window
        and gives the keyboard back to it. */
    void chooseFolder (const juce::String& title, const juce::File& start, juce::Component& opener,
                       std::function<void (const juce::File&)> onChosen);
    void onReportSent (bool sent);
    void showPopup (juce::PopupMenu& menu, juce::Component& target, std::function<void (int)> onResult);
    void warnSettingNotSaved();
    /** Logs and tells the user that the opener could not open this (called on
        the message thread, while the page exists or not). */
    platform::Launcher::FailureCallback noticeWhenNotOpened (const juce::String& what, OpenFailureNotice::Kind kind,
                                                             const juce::File& location);

    DownloadManager* downloadManager;
    AuthManager* authManager;
    GlassViewport viewport;
    RowList rowList;
    ListRow* updateRow = nullptr;
    ListRow* scaleRow = nullptr;
    ListRow* sibeliusRow = nullptr;
    ListRow* doricoRow = nullptr;
    ListRow* libraryRow = nullptr;
    ListRow* applicationsRow = nullptr;
    ListRow* vst3Row = nullptr;
    ListRow* dataFolderRow = nullptr;
    ListRow* artworkRow = nullptr;
    ListRow* reportRow = nullptr;
    juce::String updateStatus;
    double libraryMoveProgress = -1.0;
    std::unique_ptr<FolderChooser> folderChooser;
    /** Where the keyboard waits while "Check Now" (or the sound library's
        "Choose…", during a move) is off; it comes back when it is on again. */
    juce::Component::SafePointer<juce::Component> updateFocusParkedAt, libraryFocusParkedAt;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPage)
};
