/*
 * Hosts every page of the hub in one window and switches among them: the sign-in page, the pages
 * under the navigation bar, product web pages kept one per address, and an update page. showPage
 * is the single route for changing pages: it builds the sign-in page or frees it a moment later,
 * sets the bar, hides the other pages and lays the window out again. On each sign-in change,
 * authStateChanged raises signInGeneration. Each asynchronous answer (version checks, the admin
 * status request) carries the generation it was asked under and is dropped when that no longer
 * matches. While a user is signed in, a timer repeats the version check and the inbox refresh, and
 * the message panel opens over the whole top-level window.
 */
#include "app/MainComponent.h"

#include "platform/Launcher.h"
#include "services/DetachedWorkers.h"
#include "services/HttpClient.h"
#include "services/HubLog.h"
#include "services/HubSettings.h"
#include "services/HubVersion.h"
#include "ui/kit/HubDrawing.h"


// Everything the detached worker needs for the admin check, copied into its lambda. The worker
// sends owner and generation back to the message thread for the staleness test and never uses them
// itself.
struct MainComponent::AdminStatusJob
{
    juce::Component::SafePointer<MainComponent> owner;   // carried back only
    // The signInGeneration at the moment the request was built; an answer whose value no longer
    // matches is dropped.
    juce::uint64 generation = 0;
    HttpRequest request;
};

//==============================================================================
MainComponent::MainComponent()
{
    // Registered before the pages are built so that sign-in changes reach authStateChanged; the
    // destructor removes it before the members are destroyed.
    authManager.addListener (this);

    // Built before the library and settings pages, because both are handed its pointer.
    downloadManager = std::make_unique<DownloadManager> (&authManager);

    storePage = std::make_unique<StorePage> (&authManager);
    addChildComponent (*storePage);

    navBar = std::make_unique<NavBar>();
    // Bar selections go through navigateTo, which refreshes the chosen page before it is shown.
    navBar->onItemSelected = [this] (NavBar::Item item) { navigateTo (item); };
    addChildComponent (*navBar);

    messageInbox = std::make_unique<MessageInbox> (&authManager);
    messageInbox->onChange = [this] { handleInboxChange(); };
    // The bell stays hidden until a session starts; startSignedInSession shows it and applySignOut
    // hides it again.
    navBar->messagesButton.setVisible (false);

    storePage->onShowLibrary = [this] { navigateTo (NavBar::library); };
    storePage->onOpenProduct = [this] (const Product& product) { openProductPage (product); };

    libraryPage = std::make_unique<LibraryPage> (&authManager, downloadManager.get());
    addChildComponent (*libraryPage);
    libraryPage->onBrowseStore = [this] { navigateTo (NavBar::store); };

    settingsPage = std::make_unique<SettingsPage> (downloadManager.get(), &authManager);
    addChildComponent (*settingsPage);

    adminPage = std::make_unique<AdminPage> (&authManager);
    addChildComponent (*adminPage);
    adminPage->onAccessDenied = [this] { handleAccessDenied(); };

    // Built by hand rather than with guardedForThisSignIn, which would swallow a stale answer
    // entirely; here a stale answer becomes a failed result instead.
    settingsPage->onCheckForUpdates = [this] (SettingsPage::CheckResult continuation)
    {
        // The settings page shows the answer itself; no page changes here.
        // An answer asked for under an earlier sign-in is not shown, but the
        // page still gets one, so "Check Now" is never left disabled.
        juce::Component::SafePointer<MainComponent> self (this);
        const auto generation = signInGeneration;
        checkForUpdates ([self, generation, continuation] (bool, const juce::String& latest,
                                                           const juce::String& address, bool ok)
        {
            // Nothing runs if this component has been destroyed or no continuation was given.
            if (self == nullptr || ! continuation)
                return;
            // For example, signing out and in again during the check raises the generation by two,
            // so the page receives (false, {}, {}).
            if (self->signInGeneration != generation)
                continuation (false, {}, {});
            else
                continuation (ok, latest, address);
        });
    };
    settingsPage->onUpdateNow = [this] (const juce::String& latest, const juce::String& address)
    {
        showUpdatePage (latest, address, false);
    };

    accountPage = std::make_unique<AccountPage> (&authManager);
    addChildComponent (*accountPage);

    // Install plans wait on checkVersionFloor, which runs the continuation only when no mandatory
    // update is reported.
    libraryPage->planner.versionFloorCheck = [this] (std::function<void()> continuation)
    {
        checkVersionFloor (std::move (continuation));
    };

    // A user who is already signed in takes the signed-in path at once, and the first page then
    // comes from the version check's answer; otherwise showPage builds the sign-in page.
    if (authManager.isSignedIn())
        startSignedInSession();
    else
        showPage (signInPage);

    setSize (1000, 650);
    // While signed in, each tick repeats the version check and the inbox refresh.
    startTimer (timerPeriodMs);
    // Lets globalFocusChanged send focus that lands on the window itself to the sign-in page.
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

MainComponent::~MainComponent()
{
    // The focus listener, the timer and the AuthManager listener are undone first, so no callback
    // reaches a component whose members are being destroyed.
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    stopTimer();
    authManager.removeListener (this);
    // The members end in reverse order: panel, inbox, bar, product pages,
    // the pages, the update and sign-in pages, the tooltips, the
    // download manager (which cancels and waits for its workers) and last
    // the AuthManager, which saves the session.
}

//==============================================================================
juce::Component* MainComponent::getComponentForPage (int page) const
{
    // Returns null for an unknown number, and also for a page that does not exist right now: the
    // freed sign-in page, an update page not yet built, or no product page open.
    switch (page)
    {
        case signInPage:         return loginPage.get();
        case libraryPageNumber:  return libraryPage.get();
        case storePageNumber:    return storePage.get();
        case settingsPageNumber: return settingsPage.get();
        case accountPageNumber:  return accountPage.get();
        case adminPageNumber:    return adminPage.get();
        case productPageNumber:  return currentProductPage;
        case updatePageNumber:   return updatePage.get();
        default:                 return nullptr;
    }
}

void MainComponent::hideAllPages()
{
    for (juce::Component* page : { (juce::Component*) loginPage.get(), (juce::Component*) storePage.get(),
                                   (juce::Component*) libraryPage.get(), (juce::Component*) settingsPage.get(),
                                   (juce::Component*) accountPage.get(), (juce::Component*) adminPage.get(),
                                   (juce::Component*) updatePage.get() })
        if (page != nullptr)
            page->setVisible (false);

    // Product pages stay alive in the map while hidden, so reopening a product reuses its page.
    for (auto& entry : productPages)
        entry.second->setVisible (false);
}

void MainComponent::showPage (int page)
{
    // The keyboard's place goes with the page it was on: it comes to the
    // page shown instead, not to whatever the framework finds first. (After
    // signing in, the framework's first choice, the bar's first item, stays.)
    auto* pageLeft = getComponentForPage (currentPage);
    // The sign-in page is left out because it is freed shortly after being left, so its focus is
    // never carried over.
    const bool focusWasOnPage = pageLeft != nullptr && pageLeft != loginPage.get() && pageLeft->hasKeyboardFocus (true);
    // Set before the deferred deletion is queued, so that the callback can see whether the sign-in
    // page was shown again in the meantime.
    currentPage = page;

    // The sign-in page lives only while it is shown: its text fields keep
    // the framework's desktop-wide mouse timer (a pointer query ten times a
    // second) running for as long as they exist. It goes a moment later, as
    // its own callback may be what leads here; what it keeps comes back.
    if (page == signInPage && loginPage == nullptr)
    {
        loginPage = std::make_unique<LoginComponent> (&authManager);
        // Restores the e-mail and the Remember-me choice saved when the previous sign-in page was
        // freed.
        loginPage->restoreKeptFields (signInFields);
        addChildComponent (*loginPage);
    }
    else if (page != signInPage && loginPage != nullptr)
    {
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainComponent> (this)]
        {
            // If the sign-in page is current again, or an earlier callback has already freed it,
            // nothing happens; otherwise its fields are saved before it goes.
            if (safe != nullptr && safe->currentPage != signInPage && safe->loginPage != nullptr)
            {
                safe->signInFields = safe->loginPage->getKeptFields();
                safe->loginPage.reset();
            }
        });
    }

    // Pages that fill the whole window close the message panel, which is placed relative to the
    // bell in the bar.
    const bool fullWindowPage = page == signInPage || page == productPageNumber || page == updatePageNumber;
    if (fullWindowPage)
        closeMessagePanel();

    if (navBar != nullptr)
    {
        const bool barPage = page >= libraryPageNumber && page <= adminPageNumber;
        navBar->setVisible (barPage);

        // Indexed by page number and read only when barPage holds.
        static constexpr int itemOfPage[] = { -1, NavBar::library, NavBar::store, NavBar::settings,
                                              NavBar::account, NavBar::admin };
        if (barPage)
            navBar->setSelectedItem (itemOfPage[page]);
    }

    hideAllPages();

    if (auto* shown = getComponentForPage (page))
    {
        shown->setVisible (true);
        // A product page is brought to the front and given the keyboard here; other pages receive
        // focus, if at all, from focusPage below.
        if (page == productPageNumber)
        {
            shown->toFront (true);
            shown->grabKeyboardFocus();
        }
    }

    // Lays out the new page's area: the whole window for full-window pages, the space below the
    // bar for the others.
    resized();
    repaint();

    // Focus moves only if it was on the page just left; the product page was already focused
    // above.
    if (focusWasOnPage && page != signInPage && page != productPageNumber)
        focusPage (page);
}

void MainComponent::focusPage (int page)
{
    // A bar page: its item in the bar, where the keyboard would have chosen it.
    static constexpr int itemOfPage[] = { -1, NavBar::library, NavBar::store, NavBar::settings,
                                          NavBar::account, NavBar::admin };
    if (page >= libraryPageNumber && page <= adminPageNumber && navBar != nullptr)
    {
        // The item is focused only while it is showing; otherwise the page itself takes the focus,
        // if it is showing.
        if (auto* item = navBar->getButton (itemOfPage[page]); item != nullptr && item->isShowing())
        {
            item->grabKeyboardFocus();
            return;
        }
    }
    if (auto* shown = getComponentForPage (page); shown != nullptr && shown->isShowing())
        shown->grabKeyboardFocus();
}

void MainComponent::navigateTo (int item)
{
    switch (item)
    {
        case NavBar::store:
            if (storePage != nullptr)
                storePage->loadProducts();
            showPage (storePageNumber);
            break;

        case NavBar::library:
            if (libraryPage != nullptr)
                libraryPage->loadLibrary();
            showPage (libraryPageNumber);
            break;

        case NavBar::settings:
            if (settingsPage != nullptr)
                settingsPage->refreshAll();
            showPage (settingsPageNumber);
            break;

        case NavBar::account:
            if (accountPage != nullptr)
                accountPage->refresh();
            showPage (accountPageNumber);
            break;

        case NavBar::messages:
            // The message panel opens over the current page without changing it, so this case
            // returns before the repaint.
            toggleMessagePanel();
            return;

        case NavBar::admin:
            if (adminPage != nullptr)
            {
                const auto tab = adminPage->getSelectedTab();
                // Reopens the tab that was last selected, or Products when none is selected.
                adminPage->showTab (tab.isNotEmpty() ? tab : juce::String ("Products"));
            }
            showPage (adminPageNumber);
            break;

        default:
            return;
    }

    repaint();
}

std::function<void()> MainComponent::makeProductBackAction()
{
    // Back returns to the store as it was: no reload.
    return [this]
    {
        // Cleared so that getComponentForPage no longer returns the product page; the page itself
        // stays in productPages.
        currentProductPage = nullptr;
        showPage (storePageNumber);
        // The keyboard goes back to the card that opened the page.
        if (productOpener != nullptr && productOpener->isShowing())
            productOpener->grabKeyboardFocus();
    };
}

void MainComponent::openProductPage (const Product& product)
{
    // A page address that is not absolute http/https counts as none.
    if (! platform::Launcher::isOpenableUrl (product.webUrl, false))
        return;

    // One page per web address; on first use operator[] inserts an empty slot, which is filled
    // just below.
    auto& page = productPages[product.webUrl];
    if (page == nullptr)
    {
        page = std::make_unique<ProductWebView> (product, makeProductBackAction());
        page->onShowLibrary = [this] { navigateTo (NavBar::library); };
        addChildComponent (*page);
    }

    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // The opener is kept only when the focus is inside the store page; otherwise it is null and
    // Back leaves the focus where showPage puts it.
    productOpener = storePage != nullptr && storePage->isParentOf (focused) ? focused : nullptr;
    currentProductPage = page.get();
    // Installed on every opening, including for a reused page.
    currentProductPage->setOnBack (makeProductBackAction());
    currentProductPage->updateProduct (product);
    showPage (productPageNumber);
}

void MainComponent::showUpdatePage (const juce::String& latestVersion, const juce::String& downloadUrl, bool mandatory)
{
    const juce::String installedVersion (HubVersion::version);

    HubLog::getInstance().write ("update", juce::String ("Showing the update page (") + (mandatory ? "required" : "optional")
                                               + "): installed " + installedVersion + ", latest " + latestVersion);

    // The previous page goes first (its worker is joined then).
    updatePage.reset();
    updatePage = std::make_unique<UpdateRequiredComponent> (installedVersion, latestVersion, downloadUrl, mandatory);

    // Only an optional update gets a Later action leading to the library; this code gives a
    // mandatory page no such route.
    if (! mandatory)
        updatePage->onLater = [this] { navigateTo (NavBar::library); };

    addChildComponent (*updatePage);
    showPage (updatePageNumber);
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    // Pages scroll translucent rows and cards over this background, so it is
    // repainted behind them on every scrolled frame: its gradients are drawn
    // once per size and pixel scale, and copied from then on.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Physical pixel size, for example 1000 by 650 at a scale of 1.5 gives a 1500 by 975 cache.
    const auto width = juce::jmax (1, juce::roundToInt ((float) getWidth() * scale));
    const auto height = juce::jmax (1, juce::roundToInt ((float) getHeight() * scale));

    if (! backgroundCache.isValid() || backgroundCache.getWidth() != width || backgroundCache.getHeight() != height)
    {
        backgroundCache = juce::Image (juce::Image::RGB, width, height, false);
        juce::Graphics cacheGraphics (backgroundCache);
        // Maps the component's logical coordinates onto the cache's physical pixels, so the
        // background is drawn at full resolution.
        cacheGraphics.addTransform (juce::AffineTransform::scale ((float) width / (float) juce::jmax (1, getWidth()),
                                                                  (float) height / (float) juce::jmax (1, getHeight())));
        paintHubBackground (cacheGraphics, *this);
    }
    g.drawImage (backgroundCache, getLocalBounds().toFloat());
}

void MainComponent::parentHierarchyChanged()
{
    // Tooltips are drawn inside the window (above its pages, sheets and
    // panels): they move and go with it, where a tooltip window of its own
    // stayed behind on the screen when the window moved.
    tooltips.attachTo (getTopLevelComponent());
}

void MainComponent::resized()
{
    // The panel was placed from the bell's bounds when it opened, so a new size closes it rather
    // than leaving it misplaced.
    closeMessagePanel();

    const auto area = getLocalBounds();

    if (currentPage == signInPage || currentPage == productPageNumber || currentPage == updatePageNumber)
    {
        if (auto* page = getComponentForPage (currentPage))
            page->setBounds (area);
        return;
    }

    // The bar never exceeds the window; in a window shorter than navBarHeight the bar takes all of
    // it and the page area is 0 high.
    const int barHeight = navBar != nullptr ? juce::jmin (navBarHeight, area.getHeight()) : 0;
    if (navBar != nullptr)
        navBar->setBounds (0, 0, area.getWidth(), barHeight);

    const juce::Rectangle<int> pageArea (0, barHeight, area.getWidth(), area.getHeight() - barHeight);
    for (juce::Component* page : { (juce::Component*) storePage.get(), (juce::Component*) libraryPage.get(),
                                   (juce::Component*) settingsPage.get(), (juce::Component*) accountPage.get(),
                                   (juce::Component*) adminPage.get() })
        if (page != nullptr)
            page->setBounds (pageArea);
}

//==============================================================================
void MainComponent::startSignedInSession()
{
    if (libraryPage != nullptr)
        libraryPage->checkInstalledRecord();

    if (navBar != nullptr)
        navBar->messagesButton.setVisible (true);

    if (messageInbox != nullptr)
        messageInbox->refresh();

    checkAdminStatus();

    // The answer opens the library, even when the check fails, unless a mandatory update sends the
    // user to the update page instead.
    checkForUpdates (guardedForThisSignIn ([this] (bool mandatory, const juce::String& latest,
                                                   const juce::String& address, bool ok)
    {
        handleUpdateCheckResult (mandatory, latest, address, ok, true);
    }));
}

void MainComponent::authStateChanged (bool signedIn)
{
    // Answers asked for under the previous sign-in are dropped from here on.
    ++signInGeneration;

    // Every change is handled, whichever way it goes; the generation bump above has already cut
    // off answers from the previous session.
    if (signedIn)
        startSignedInSession();
    else
        applySignOut();
}

void MainComponent::applySignOut()
{
    // Any update page, mandatory or not, is freed so that it never shows to the next user.
    updatePage.reset();
    closeMessagePanel();

    // One user's messages never show for the next one.
    if (messageInbox != nullptr)
        messageInbox->clearForSignOut();

    if (navBar != nullptr)
    {
        navBar->messagesButton.setVisible (false);
        if (navBar->messagesButton.badgeCount != 0)
        {
            navBar->messagesButton.badgeCount = 0;
            navBar->messagesButton.repaint();
        }
        // The admin item is hidden until checkAdminStatus confirms it for a new session.
        setAdminButtonVisible (false);
    }

    showPage (signInPage);
}

void MainComponent::timerCallback()
{
    // Nothing is checked while signed out; the next session starts its own checks.
    if (! authManager.isSignedIn())
        return;

    // Here goToLibrary is false, so a periodic check changes the page only when a mandatory update
    // is required.
    checkForUpdates (guardedForThisSignIn ([this] (bool mandatory, const juce::String& latest,
                                                   const juce::String& address, bool ok)
    {
        handleUpdateCheckResult (mandatory, latest, address, ok, false);
    }));

    if (messageInbox != nullptr)
        messageInbox->refresh();
}

//==============================================================================
void MainComponent::checkForUpdates (UpdateCheckCallback callback)
{
    VersionCheck::start (std::move (callback));
}

// Wraps a handler so that it runs only while this component exists and the sign-in it was asked
// under is still current.
UpdateCheckCallback MainComponent::guardedForThisSignIn (UpdateCheckCallback handler)
{
    juce::Component::SafePointer<MainComponent> self (this);
    const auto generation = signInGeneration;

    return [self, generation, handler] (bool mandatory, const juce::String& latest,
                                        const juce::String& address, bool ok)
    {
        if (self == nullptr || self->signInGeneration != generation)
            return;
        handler (mandatory, latest, address, ok);
    };
}

void MainComponent::handleUpdateCheckResult (bool mandatory, const juce::String& latestVersion,
                                             const juce::String& downloadUrl, bool ok, bool goToLibrary)
{
    // Every answer is logged, a failed check included.
    HubLog::getInstance().write ("update", ! ok ? juce::String ("Version check failed: no usable version document")
                                                : "Version check: running " + juce::String (HubVersion::version) + ", latest "
                                                      + latestVersion + (mandatory ? ", an update is required" : ", no update required"));

    if (ok && mandatory)
    {
        // A repeated required answer does not rebuild an update page that is already showing.
        if (currentPage != updatePageNumber)
            showUpdatePage (latestVersion, downloadUrl, true);
        return;
    }

    if (goToLibrary)
        navigateTo (NavBar::library);
}

void MainComponent::checkVersionFloor (std::function<void()> continuation)
{
    // An answer for an earlier sign-in neither shows a page nor starts an
    // install for whoever is signed in now.
    checkForUpdates (guardedForThisSignIn ([this, continuation] (bool mandatory, const juce::String& latest,
                                                                 const juce::String& address, bool ok)
    {
        if (ok && mandatory)
        {
            if (currentPage != updatePageNumber)
                showUpdatePage (latest, address, true);
            return;
        }

        // A failed check (ok false) also lets the continuation run; only a confirmed mandatory
        // update holds it back.
        if (continuation)
            continuation();
    }));
}

//==============================================================================
void MainComponent::checkAdminStatus()
{
    // Runs only for a signed-in user whom the AuthManager reports as an admin; the server's status
    // code then decides whether the item shows.
    if (navBar == nullptr || ! authManager.isSignedIn() || ! authManager.isAdmin())
        return;

    AdminStatusJob job;
    job.owner = this;
    job.generation = signInGeneration;
    job.request.url = HubSettings::getApiBaseUrl() + "/admin/whoami.php";
    // The bearer header is built for this exact URL.
    job.request.headers = authManager.getBearerHeaderFor (job.request.url);
    job.request.carriesCredentials = true;
    job.request.connectTimeoutMs = adminCheckTimeoutMs;
    job.request.maxRedirects = 5;

    // No worker, no answer: the admin item stays hidden.
    if (! DetachedWorkers::launchDetached ([job] { adminStatusJob (job); }))
        applyAdminStatus (0);
}

// Runs on a detached worker, so it touches no component; the result goes back through callAsync.
void MainComponent::adminStatusJob (AdminStatusJob job)
{
    // Only the status counts; the body is read and dropped.
    const auto response = HttpClient::perform (job.request);
    // No connection counts as status 0, which keeps the admin item hidden.
    const int status = response.connected ? response.status : 0;

    juce::MessageManager::callAsync ([owner = job.owner, generation = job.generation, status]
    {
        if (owner == nullptr || owner->signInGeneration != generation)
            return;
        owner->applyAdminStatus (status);
    });
}

void MainComponent::applyAdminStatus (int statusCode)
{
    if (navBar == nullptr)
        return;

    // Only status 200 shows the item; any other status, 0 included, hides it.
    setAdminButtonVisible (statusCode == 200);
}

void MainComponent::setAdminButtonVisible (bool shouldBeVisible)
{
    // Does nothing when the item is already in the wanted state; otherwise the bar lays its items
    // out again.
    if (navBar == nullptr || navBar->adminButton.isVisible() == shouldBeVisible)
        return;

    navBar->adminButton.setVisible (shouldBeVisible);
    navBar->resized();
}

void MainComponent::handleAccessDenied()
{
    if (navBar != nullptr && navBar->adminButton.isVisible())
        setAdminButtonVisible (false);

    // Leaving the admin page for the library keeps the user off a page the server has refused.
    if (currentPage == adminPageNumber)
        navigateTo (NavBar::library);
}

void MainComponent::globalFocusChanged (juce::Component* focusedComponent)
{
    // Acts only while the sign-in page is current and showing.
    if (currentPage != signInPage || loginPage == nullptr || ! loginPage->isShowing())
        return;

    // Focus that falls to this component or to the window goes to the sign-in page, so its fields
    // stay reachable from the keyboard.
    if (focusedComponent == this || focusedComponent == getTopLevelComponent())
        loginPage->grabKeyboardFocus();
}

//==============================================================================
void MainComponent::handleInboxChange()
{
    if (navBar == nullptr || messageInbox == nullptr)
        return;

    auto& bell = navBar->messagesButton;
    // The badge is repainted only when the unread count differs from the one shown.
    if (messageInbox->getUnreadCount() != bell.badgeCount)
    {
        bell.badgeCount = messageInbox->getUnreadCount();
        bell.repaint();
    }

    if (messagePanel != nullptr)
    {
        // An open panel rebuilds its cards so that they match the inbox.
        messagePanel->rebuildCards();
    }
}

void MainComponent::toggleMessagePanel()
{
    if (messagePanel != nullptr)
    {
        closeMessagePanel();
        return;
    }

    if (messageInbox == nullptr || navBar == nullptr)
        return;

    // The inbox is refreshed before the panel is built from it.
    messageInbox->refresh();

    auto* topLevel = getTopLevelComponent();
    // The bell's bounds in window coordinates, which the panel uses to place itself over the whole
    // window.
    const auto buttonBounds = topLevel->getLocalArea (navBar.get(), navBar->messagesButton.getBounds());

    messagePanel = std::make_unique<MessagePanel> (*messageInbox, buttonBounds);
    messagePanel->onClose = [this] { closeMessagePanel(); };
    messagePanel->setBounds (topLevel->getLocalBounds());
    // The backdrop is captured after the panel is sized and before it is added to the window.
    messagePanel->captureBackdrop (*topLevel);
    topLevel->addAndMakeVisible (*messagePanel);
    messagePanel->toFront (true);

    navBar->messagesButton.selected = true;
    navBar->messagesButton.repaint();

    messageInbox->markAllRead();
}

void MainComponent::closeMessagePanel()
{
    if (messagePanel == nullptr)
        return;

    // Closed from the keyboard (or with the focus inside): the focus goes
    // back to the bell that opened it, not to whatever lay beneath.
    const bool hadFocus = messagePanel->hasKeyboardFocus (true);
    if (auto* parent = messagePanel->getParentComponent())
        parent->removeChildComponent (messagePanel.get());
    messagePanel.reset();

    if (hadFocus && navBar != nullptr && navBar->messagesButton.isShowing())
        navBar->messagesButton.grabKeyboardFocus();

    if (navBar != nullptr && navBar->messagesButton.selected)
    {
        navBar->messagesButton.selected = false;
        navBar->messagesButton.repaint();
    }
}
