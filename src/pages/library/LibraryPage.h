#pragma once

#include "catalogue/Product.h"
#include "downloads/DownloadManager.h"
#include "pages/library/InstallPlanner.h"
#include "pages/library/LibraryList.h"
#include "pages/library/RecoveryBanner.h"
#include "services/PageFetch.h"
#include "ui/kit/FilterBar.h"
#include "ui/kit/FolderChooser.h"
#include "ui/kit/GlassButton.h"
#include "ui/kit/GlassViewport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class AuthManager;

/** The library page (page 1): the products the signed-in user owns, one
    row each, filtered by category chips. Install, Update and Reinstall go to
    the page's InstallPlanner; the page mirrors the download manager's running
    tasks on the rows and moves the sound library from a row.

    Each loadLibrary fetches the catalogue afresh. A reply is applied only
    when it answers the newest fetch made under the current sign-in; when the
    sign-in changed since the rows were shown, the rows go before the next
    fetch, so nobody ever sees another user's library. A 401 to a request
    that carried the current token goes to the AuthManager (which signs out).

    While the download manager finishes what a killed Hub left, a banner at
    the top says what, with its progress; uninstalls are refused then, and a
    downloaded install says it waits. Message thread. */
class LibraryPage : public juce::Component,
                    private DownloadManager::Listener
{
public:
    /** Neither service is owned; both outlive the page. */
    LibraryPage (AuthManager* authManager, DownloadManager* downloadManager);
    ~LibraryPage() override;

    std::function<void()> onBrowseStore;

    InstallPlanner planner;

    /** Starts a catalogue fetch; shows the loading text when no rows are shown. */
    void loadLibrary();

    /** Sets a damaged installed-products record aside (once signed in, at
        start) and tells the user once, now or when the page is next shown;
        so too what the start's recovery of interrupted installs found. While
        that recovery runs, both wait for its end. */
    void checkInstalledRecord();

    void applyFilter();
    void refreshRows();
    void syncTaskStates();

    const Product* findCompanion (const Product& product) const;
    void chooseLibraryFolder (const Product& product);
    void moveLibraryTo (const Product& product, const juce::File& folder);

    void resized() override;
    void visibilityChanged() override;

    // For tests and the benchmark.
    LibraryList& getList() noexcept { return list; }
    FilterBar& getFilterBar() noexcept { return filterBar; }
    GlassViewport& getViewport() noexcept { return viewport; }
    juce::Label& getMessageLabel() noexcept { return messageLabel; }
    GlassButton& getMessageButton() noexcept { return messageButton; }
    RecoveryBanner& getRecoveryBanner() noexcept { return recoveryBanner; }
    const std::vector<Product>& getOwnedProducts() const noexcept { return ownedProducts; }
    const std::vector<Product>& getCompanionProducts() const noexcept { return companionProducts; }

    /** Applies a catalogue reply as if it had just arrived for the newest
        fetch (reached: the server answered). */
    void handleCatalogueReply (const juce::var& reply, bool reached);

private:
    void downloadStarted (const DownloadTaskSnapshot&) override  { syncTaskStates(); }
    void downloadProgress (const DownloadTaskSnapshot&) override { syncTaskStates(); }
    void downloadFinished (const DownloadTaskSnapshot& task) override;
    void downloadFailed (const DownloadTaskSnapshot& task) override;
    void libraryMoveChanged (bool moving, double progress) override;
    void libraryMoveNotices (const juce::StringArray& notices) override;
    void startupRecoveryChanged() override;

    /** Shows the manager's start-up recovery on the banner and the rows; at
        its end refreshes the rows and does a record check that waited. */
    void showStartupRecovery();
    /** "an interrupted update of <product>" (the name once the catalogue is
        here), "an interrupted move of the sound library". */
    juce::String describeInterruptedWork (const RecoveryProgress& progress) const;
    /** The same without its article: "interrupted update of <product>". */
    juce::String interruptedWorkName (const RecoveryProgress& progress) const;
    /** How a settling ended, in one sentence: "The interrupted update of
        <product> was undone: 1.4.0 is installed." */
    juce::String describeRecoveryResult (const RecoveryProgress& result) const;
    /** The banner's text: "Finishing an interrupted update of <product>...
        1,234 of 4,096 files", or "Undoing ..." when the start puts back
        what was there before. */
    juce::String describeFinishing (const RecoveryProgress& progress) const;

    juce::String uninstallRefusal (const Product& product) const;
    /** The owned product whose row shows the product id's tasks (the
        product itself, or the owner of a companion). */
    juce::String rowProductIdFor (const juce::String& productId) const;
    /** A new action on the product: its row stops showing the last failure. */
    void forgetFailure (const Product& product);

    void handleFetchReply (const PageFetchReply& reply, juce::uint64 fetchNumber);
    void applyCatalogueReply (const juce::var& reply, bool reached);
    void showMessage (const juce::String& text, const juce::String& buttonText, std::function<void()> action);
    void forgetRows();
    void layoutList();
    void updateLibraryFacts (GlassProductRow& row, bool libraryInstalled);
    void setRowMoving (const juce::String& productId, bool moving, double progress);
    void warnMoveFailed (const juce::String& error);
    void tellUnreadRecord();

    AuthManager* authManager;
    DownloadManager* downloadManager;
    RecoveryBanner recoveryBanner;
    FilterBar filterBar;
    GlassViewport viewport;
    LibraryList list;
    juce::Label messageLabel;
    GlassButton messageButton { "Browse the Store" };
    std::function<void()> messageAction;
    std::unique_ptr<FolderChooser> libraryFolderChooser;
    std::vector<Product> ownedProducts;
    std::vector<Product> companionProducts;
    /** Why the last install or update failed, per row's product id. */
    std::map<juce::String, juce::String> installFailures;
    /** Per row: what the last action did, in one line (where a moved sound
        library is now); cleared like a failure. */
    std::map<juce::String, juce::String> rowNotes;

    /** The kept copy of a record that could not be read, until told. */
    juce::File unreadRecordToTell;
    juce::StringArray startupNoticesToTell;
    std::vector<RecoveryProgress> recoveryResultsToTell;
    /** A catalogue reply of this sign-in was handled (names are known). */
    bool catalogueAnswered = false;
    /** A record check asked for while the recovery ran: done at its end. */
    bool recordCheckWanted = false;

    juce::uint64 newestFetch = 0;
    /** The sign-in (token) whose library the rows and lists hold. */
    juce::String signInShown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryPage)
};
