#pragma once

#include "admin/AdminPage.h"
#include "app/LoginComponent.h"
#include "app/NavBar.h"
#include "catalogue/Product.h"
#include "downloads/DownloadManager.h"
#include "messages/MessageInbox.h"
#include "messages/MessagePanel.h"
#include "pages/account/AccountPage.h"
#include "pages/library/LibraryPage.h"
#include "pages/product/ProductWebView.h"
#include "pages/settings/SettingsPage.h"
#include "pages/store/StorePage.h"
#include "platform/QueuedWindowEvents.h"
#include "services/AuthManager.h"
#include "services/VersionCheck.h"
#include "ui/kit/WindowTooltips.h"
#include "update/UpdateRequiredComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>

/** The main window's content: owns the services that live as long as the
    window (AuthManager, DownloadManager, MessageInbox), the navigation bar
    and every page, and shows one page at a time.

    Pages by number: 0 sign-in, 1 library, 2 store, 3 settings, 4 account,
    5 admin, 6 product page, 7 update page. The bar sits over pages 1 to 5.

    Message thread only, except the administrator check's worker, which
    touches nothing but its own copies and posts its status back. Every
    answer that comes back later (version check, administrator check) is
    applied only while this component exists and while the sign-in it was
    asked for is still the current one. */
class MainComponent : public juce::Component,
                      public AuthManager::Listener,
                      public juce::Timer,
                      private juce::FocusChangeListener
{
public:
    enum Page : int
    {
        signInPage = 0,
        libraryPageNumber = 1,
        storePageNumber = 2,
        settingsPageNumber = 3,
        accountPageNumber = 4,
        adminPageNumber = 5,
        productPageNumber = 6,
        updatePageNumber = 7
    };

    static constexpr int navBarHeight = 86;
    static constexpr int timerPeriodMs = 30 * 60 * 1000;
    static constexpr int adminCheckTimeoutMs = 10000;

    MainComponent();
    ~MainComponent() override;

    /** Switches to a page by number without refreshing it. */
    void showPage (int page);
    /** What a bar item asks for: refreshes the page, then shows it; item 4
        opens or closes the message panel. */
    void navigateTo (int item);
    /** Shows the product's web page (one page per web address) as page 6. */
    void openProductPage (const Product& product);
    /** Builds a new update page (replacing any previous one) and shows it. */
    void showUpdatePage (const juce::String& latestVersion, const juce::String& downloadUrl, bool mandatory);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;

    void authStateChanged (bool signedIn) override;
    void timerCallback() override;

    void toggleMessagePanel();
    void closeMessagePanel();

    /** Starts a version check; the callback runs on the message thread. */
    void checkForUpdates (UpdateCheckCallback callback);
    /** The library page's pre-install check: a mandatory update shows the
        update page and drops the install; otherwise the install goes on. */
    void checkVersionFloor (std::function<void()> continuation);
    void handleUpdateCheckResult (bool mandatory, const juce::String& latestVersion,
                                  const juce::String& downloadUrl, bool ok, bool goToLibrary);

    /** Starts the administrator check (administrators only). */
    void checkAdminStatus();
    /** The check's result on the message thread. */
    void applyAdminStatus (int statusCode);

    //==============================================================================
    // Read access for the window and for tests.
    int getCurrentPage() const noexcept { return currentPage; }
    AuthManager& getAuthManager() noexcept { return authManager; }
    DownloadManager* getDownloadManager() const noexcept { return downloadManager.get(); }
    LoginComponent* getLoginPage() const noexcept { return loginPage.get(); }
    UpdateRequiredComponent* getUpdatePage() const noexcept { return updatePage.get(); }
    StorePage* getStorePage() const noexcept { return storePage.get(); }
    LibraryPage* getLibraryPage() const noexcept { return libraryPage.get(); }
    SettingsPage* getSettingsPage() const noexcept { return settingsPage.get(); }
    AccountPage* getAccountPage() const noexcept { return accountPage.get(); }
    AdminPage* getAdminPage() const noexcept { return adminPage.get(); }
    ProductWebView* getCurrentProductPage() const noexcept { return currentProductPage; }
    size_t getProductPageCount() const noexcept { return productPages.size(); }
    NavBar* getNavBar() const noexcept { return navBar.get(); }
    MessageInbox* getMessageInbox() const noexcept { return messageInbox.get(); }
    MessagePanel* getMessagePanel() const noexcept { return messagePanel.get(); }
    /** Raised at every sign-in and sign-out. */
    juce::uint64 getSignInGeneration() const noexcept { return signInGeneration; }

private:
    struct AdminStatusJob;
    static void adminStatusJob (AdminStatusJob job);

    /** Bell, messages, administrator check and version check after a
        restored session or a sign-in; changes no page itself. */
    void startSignedInSession();
    void applySignOut();

    /** Wraps a result handler so that it runs only while this component
        exists and the current sign-in is the one it was asked for. */
    UpdateCheckCallback guardedForThisSignIn (UpdateCheckCallback handler);

    /** When the window itself takes the keyboard focus on the sign-in page
        (at start the page becomes visible before the window can take
        focus), the focus goes on to the sign-in form. */
    void globalFocusChanged (juce::Component* focusedComponent) override;

    void handleInboxChange();
    void handleAccessDenied();
    std::function<void()> makeProductBackAction();
    /** After a page switch took the keyboard's place away: the page's item
        in the bar, or the page itself (its first control). */
    void focusPage (int page);
    juce::Component* getComponentForPage (int page) const;
    void hideAllPages();
    void setAdminButtonVisible (bool shouldBeVisible);

    AuthManager authManager;
    std::unique_ptr<DownloadManager> downloadManager;
    // Events of the window system that a round trip left waiting (what a
    // closed box uncovered, a click, the pointer leaving) are read at once.
    platform::QueuedWindowEvents queuedWindowEvents;
    WindowTooltips tooltips { 600 };
    // What the sign-in page keeps while it is away (it exists only while shown).
    LoginComponent::KeptFields signInFields;
    std::unique_ptr<LoginComponent> loginPage;
    std::unique_ptr<UpdateRequiredComponent> updatePage;
    std::unique_ptr<StorePage> storePage;
    std::unique_ptr<LibraryPage> libraryPage;
    std::unique_ptr<SettingsPage> settingsPage;
    std::unique_ptr<AccountPage> accountPage;
    std::unique_ptr<AdminPage> adminPage;
    std::map<juce::String, std::unique_ptr<ProductWebView>> productPages;
    ProductWebView* currentProductPage = nullptr;
    /** The store card a product page was opened from: Back returns there. */
    juce::Component::SafePointer<juce::Component> productOpener;
    std::unique_ptr<NavBar> navBar;
    std::unique_ptr<MessageInbox> messageInbox;
    std::unique_ptr<MessagePanel> messagePanel;
    int currentPage = signInPage;
    juce::uint64 signInGeneration = 0;
    juce::Image backgroundCache;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
