/*
 * Loads the signed-in user's catalogue into the library page, keeps its rows in step with the
 * download manager, and lays the page out. loadLibrary numbers each fetch and records the token it
 * carried; handleFetchReply hands a 401 for the current token to the AuthManager and drops any
 * reply that is not the newest fetch of the shown sign-in. applyCatalogueReply splits the reply
 * into owned products (the rows) and inactive companion products, builds the category chips and
 * has applyFilter rebuild the rows. Download events, cancels and failures all end in
 * syncTaskStates, which folds running tasks, failures and notes onto the owning rows. resized
 * stacks the recovery banner, filter bar and viewport inside 28 px side margins.
 */
#include "pages/library/LibraryPage.h"

#include "downloads/InstalledRecord.h"
#include "pages/library/InstallStates.h"
#include "platform/PathResolver.h"
#include "services/AuthManager.h"
#include "services/HubLog.h"
#include "services/HubSettings.h"
#include "ui/kit/HubFont.h"
#include "ui/kit/QuestionBox.h"

#include <set>
#include <utility>

namespace librarypage_detail
{
constexpr const char* catalogueLogCategory = "catalogue";
// Used as the connect timeout of the catalogue request: 10,000 ms, that is 10 seconds.
constexpr int fetchTimeoutMs = 10000;

/** A JSON object (the framework counts arrays as objects too). */
bool isObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr && ! value.isArray();
}

bool hasProducts (const juce::var& reply)
{
    auto* object = reply.getDynamicObject();
    // A non-array "products" value still passes here; it then yields no elements, so the page
    // shows "Nothing in your library yet." rather than the error text.
    return isObject (reply) && object->hasProperty ("products") && ! object->getProperty ("products").isMethod();
}
}
using namespace librarypage_detail;

LibraryPage::LibraryPage (AuthManager* authManagerToUse, DownloadManager* downloadManagerToUse)
    : planner (downloadManagerToUse, this),
      authManager (authManagerToUse),
      downloadManager (downloadManagerToUse)
{
    // Only checked in debug builds; every later call dereferences both pointers without a check.
    jassert (authManager != nullptr && downloadManager != nullptr);

    // The planner asks for the token each time it needs one, so a later sign-in is seen without
    // rewiring.
    planner.currentSignIn = [this] { return authManager->getAuthToken(); };

    // The viewport does not own the list, which is a member of the page.
    viewport.setViewedComponent (&list, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    messageLabel.setFont (makeHubFont ("Thin", 14.0f));
    messageLabel.setColour (juce::Label::textColourId, juce::Colours::white.withAlpha ((juce::uint8) 0xb2));
    messageLabel.setJustificationType (juce::Justification::centred);
    addChildComponent (messageLabel);

    // Runs whatever action the last showMessage stored; an empty action does nothing.
    messageButton.onClick = [this]
    {
        if (messageAction)
            messageAction();
    };
    addChildComponent (messageButton);

    list.onInstall = [this] (const Product& p)
    {
        // Clearing the last failure first keeps the row from showing an old error next to a new
        // install.
        forgetFailure (p);
        planner.startInstall (p, companionProducts);
    };
    list.onCancel = [this] (const Product& p)
    {
        // Both the product's task and its companion's are cancelled, and the rows are synced right
        // away instead of waiting for a listener call.
        downloadManager->cancelDownload (p.id);
        if (const auto companion = companionIdOf (p.id); companion.isNotEmpty())
            downloadManager->cancelDownload (companion);
        syncTaskStates();
    };
    list.onChanged = [this] (const Product& p)
    {
        forgetFailure (p);
        refreshRows();
    };
    list.onMoveLibrary = [this] (const Product& p)
    {
        forgetFailure (p);
        chooseLibraryFolder (p);
    };
    list.onReinstallLibrary = [this] (const Product& p)
    {
        forgetFailure (p);
        // The sound library is reinstalled by installing the companion product itself; without it
        // in this catalogue there is nothing to install, hence the warning.
        if (const auto* companion = findCompanion (p))
        {
            planner.startInstall (*companion, companionProducts);
            return;
        }
        QuestionBox::tell (juce::MessageBoxIconType::WarningIcon, "Sound library unavailable",
                          "The Hub cannot see " + p.name + "'s sound library in the catalogue right now, so there is "
                          "nothing to reinstall from.\n\nCheck your internet connection and try again; if it keeps "
                          "happening, contact support.", this);
    };
    // The rows reach the download manager only through these page callbacks, so the page's refusal
    // rules apply before any uninstall runs.
    list.uninstallRefusal = [this] (const Product& p) { return uninstallRefusal (p); };
    list.runUninstall = [this] (const Product& p, juce::String& whyNot) { return downloadManager->uninstallProduct (p.id, whyNot); };
    list.missingDrive = [this] (const Product& p) { return downloadManager->findMissingDrive (p.id); };
    list.runForget = [this] (const Product& p, juce::String& whyNot) { return downloadManager->forgetProduct (p.id, whyNot); };

    // Any chip change rebuilds every row from ownedProducts.
    filterBar.onCategorySelected = [this] (const juce::String&) { applyFilter(); };
    addChildComponent (filterBar);
    addChildComponent (recoveryBanner);

    // Removed again in the destructor; the manager must outlive the page.
    downloadManager->addListener (this);
    showStartupRecovery();
}

LibraryPage::~LibraryPage()
{
    downloadManager->removeListener (this);
}

//==============================================================================
void LibraryPage::forgetRows()
{
    // Drops everything of the previous sign-in, including an open folder chooser. Resetting
    // catalogueAnswered makes recovery notices wait for this sign-in's product names.
    list.setProducts ({});
    installFailures.clear();
    rowNotes.clear();
    ownedProducts.clear();
    companionProducts.clear();
    catalogueAnswered = false;
    filterBar.setCategories ({}, true);
    filterBar.setSelectedCategory ({});
    filterBar.setVisible (false);
    libraryFolderChooser.reset();
}

void LibraryPage::loadLibrary()
{
    const auto token = authManager->getAuthToken();

    // Another sign-in: its rows must never show, not even while loading.
    if (token != signInShown)
    {
        forgetRows();
        signInShown = token;
        resized();
    }

    // A refresh with rows already shown keeps them on screen instead of the loading text.
    if (list.getNumRows() == 0)
        showMessage ("Loading your library...", {}, {});

    const auto url = HubSettings::getApiBaseUrl() + "/products/?all=1&platform=win";

    PageFetchJob job;
    job.page = this;
    job.request.url = url;
    job.request.headers = authManager->getBearerHeaderFor (url);
    job.request.connectTimeoutMs = fetchTimeoutMs;
    // The request counts as carrying credentials only when getBearerHeaderFor gave a header;
    // otherwise it goes out anonymous.
    job.request.carriesCredentials = job.request.headers.isNotEmpty();
    // The token is recorded only when it was sent, so a 401 to an anonymous request never ends a
    // session.
    job.tokenCarried = job.request.headers.isNotEmpty() ? token : juce::String();

    // Numbers each fetch, for example fetches 3 and 4 in flight: if 3 answers after 4,
    // handleFetchReply drops it.
    const auto fetchNumber = ++newestFetch;
    const auto signedIn = job.request.headers.isNotEmpty();
    // The log names the address without its query.
    const auto address = url.upToFirstOccurrenceOf ("?", false, false);

    // The callback captures values only; the page comes back through reply.page, and the
    // dynamic_cast gives null once the page is gone, so the reply is dropped.
    PageFetch::start (std::move (job), [fetchNumber, signedIn, address] (const PageFetchReply& reply)
    {
        HubLog::getInstance().write (catalogueLogCategory, (reply.replyArrived ? "fetched " : "COULD NOT REACH ") + address
                                                      + (signedIn ? " (signed in)" : " (anonymous)"));

        if (auto* page = dynamic_cast<LibraryPage*> (reply.page.getComponent()))
            page->handleFetchReply (reply, fetchNumber);
    });
}

void LibraryPage::handleFetchReply (const PageFetchReply& reply, juce::uint64 fetchNumber)
{
    const auto currentToken = authManager->getAuthToken();

    // Checked before the staleness test: even an old fetch's 401 ends the session, provided the
    // token it carried is still the current one.
    if (reply.status == 401 && reply.tokenCarried.isNotEmpty() && reply.tokenCarried == currentToken)
    {
        HubLog::getInstance().write (catalogueLogCategory, "the library was refused (401): the session has ended");
        authManager->handleUnauthorized (reply.tokenCarried);
        return;
    }

    // Only the newest fetch of the current sign-in speaks for the page.
    if (fetchNumber != newestFetch || currentToken != signInShown)
        return;

    // Reached only for the newest fetch of the sign-in whose rows are shown.
    handleCatalogueReply (reply.value, reply.replyArrived);
}

void LibraryPage::handleCatalogueReply (const juce::var& reply, bool reached)
{
    applyCatalogueReply (reply, reached);

    // What a recovery has to tell waited for the products' names.
    catalogueAnswered = true;
    // The queued record notices are told only while the page is on screen.
    if (isShowing())
        tellUnreadRecord();
}

void LibraryPage::applyCatalogueReply (const juce::var& reply, bool reached)
{
    // A failed refresh leaves existing rows alone; the error message replaces the page only when
    // it shows no rows.
    const auto rowsBefore = list.getNumRows();

    if (! hasProducts (reply))
    {
        if (rowsBefore == 0)
            showMessage (reached ? "The store isn't answering properly." : "Can't reach your library right now.",
                         "Try Again", [this] { loadLibrary(); });
        return;
    }

    // Both lists are rebuilt from scratch on every reply that has products.
    ownedProducts.clear();
    companionProducts.clear();

    const auto& products = reply.getProperty ("products", {});
    int elementCount = 0;
    std::set<juce::String> seen;

    if (const auto* array = products.getArray())
    {
        // Counts every element, skipped ones too, for the log line.
        elementCount = array->size();
        for (const auto& element : *array)
        {
            // Elements that are no object, have no id, or repeat an id are
            // not products: a row per id, the first one kept.
            if (! isObject (element))
                continue;

            auto product = parseProduct (element);
            // For example two elements with id "007": the first becomes a product, the second is
            // skipped.
            if (product.id.isEmpty() || ! seen.insert (product.id).second)
                continue;

            // Negative sizes are clamped to zero.
            product.downloadSize = juce::jmax ((juce::int64) 0, product.downloadSize);

            // Inactive products are companions whether owned or not; active products the user does
            // not own are dropped.
            if (! product.active)
                companionProducts.push_back (product);
            else if (product.isOwned)
                ownedProducts.push_back (product);
        }
    }

    // The banner names the product once the catalogue is here.
    if (recoveryBanner.isVisible())
        showStartupRecovery();

    HubLog::getInstance().write (catalogueLogCategory,
        juce::String (elementCount) + " products in reply, " + juce::String ((int) ownedProducts.size())
        + " owned and listed, " + juce::String ((int) companionProducts.size()) + " hidden/companion"
        + (companionProducts.empty() ? "  <-- NO COMPANION CONTENT: a sound library cannot be installed or repaired in this state" : ""));

    if (ownedProducts.empty())
    {
        showMessage ("Nothing in your library yet.", "Browse the Store", [this] { if (onBrowseStore) onBrowseStore(); });
        return;
    }

    // Install states are worked out before the rows are built from these products.
    updateInstallStates (ownedProducts, companionProducts, *downloadManager);

    messageLabel.setVisible (false);
    messageButton.setVisible (false);
    viewport.setVisible (true);

    // Categories keep the order in which owned products first name them, without repeats.
    juce::StringArray categories;
    for (const auto& p : ownedProducts)
        if (p.category.isNotEmpty() && ! categories.contains (p.category))
            categories.add (p.category);

    filterBar.setCategories (categories, true);
    filterBar.setVisible (! categories.isEmpty());

    const auto selected = filterBar.getSelectedCategory();
    // A selected category that no owned product has any more falls back to showing all.
    if (selected.isNotEmpty() && ! categories.contains (selected))
        filterBar.setSelectedCategory ({});

    // Layout comes first because the filter bar's visibility may just have changed.
    resized();
    applyFilter();
}

//==============================================================================
void LibraryPage::updateLibraryFacts (GlassProductRow& row, bool libraryInstalled)
{
    const auto& product = row.getProduct();
    // Only the product with id "001" can show its sound library as present.
    const bool present = product.id == "001" && libraryInstalled;
    // Repaints only when the flag really changes.
    if (row.soundLibraryPresent != present)
    {
        row.soundLibraryPresent = present;
        row.repaint();
    }

    const auto* companion = findCompanion (product);
    // Zero when the product has no companion in this catalogue.
    row.companionDownloadSize = companion != nullptr ? companion->downloadSize : 0;
}

void LibraryPage::applyFilter()
{
    const auto selected = filterBar.getSelectedCategory();

    std::vector<Product> filtered;
    for (const auto& p : ownedProducts)
        if (selected.isEmpty() || p.category == selected)
            filtered.push_back (p);

    // Replaces every row; the new rows carry no task, failure or note until syncTaskStates below
    // puts them back.
    list.setProducts (filtered);

    // One look at the library folder for all rows.
    const bool libraryInstalled = list.findRow ("001") != nullptr && downloadManager->isLibraryInstalled();
    // The single isLibraryInstalled answer above is shared by all rows, and asked only when a row
    // for "001" exists.
    for (int i = 0; i < list.getNumRows(); ++i)
        updateLibraryFacts (*list.getRow (i), libraryInstalled);

    layoutList();
    syncTaskStates();
}

void LibraryPage::refreshRows()
{
    // Nothing to refresh before a catalogue reply with owned products.
    if (ownedProducts.empty())
        return;

    updateInstallStates (ownedProducts, companionProducts, *downloadManager);
    // The record is re-read so the rows' program lookups see installs and uninstalls that just
    // finished.
    list.refreshRecord();

    const bool libraryInstalled = downloadManager->isLibraryInstalled();
    for (const auto& p : ownedProducts)
    {
        // Rows are updated in place; products filtered out have no row and are skipped.
        if (auto* row = list.findRow (p.id))
        {
            row->setProduct (p);
            updateLibraryFacts (*row, libraryInstalled);
        }
    }
}

void LibraryPage::syncTaskStates()
{
    const auto tasks = downloadManager->getTasks();

    auto progressOf = [] (const DownloadTaskSnapshot& s)
    {
        // Relies on the enum order: every state from downloaded to completed counts as done.
        // Otherwise 50 of 200 bytes gives 0.25; an unknown total gives 0.
        if (s.state >= DownloadTaskState::downloaded && s.state <= DownloadTaskState::completed)
            return 1.0;
        return s.totalBytes > 0 ? (double) s.bytesDownloaded / (double) s.totalBytes : 0.0;
    };

    std::map<juce::String, DownloadTaskSnapshot> byProduct;
    for (const auto& task : tasks)
    {
        if (! DownloadTaskState::isRunning (task.state))
            continue;

        // A companion's task is filed under the owning product's row.
        const auto key = rowProductIdFor (task.productId);
        auto found = byProduct.find (key);
        if (found == byProduct.end())
            byProduct.emplace (key, task);
        else if (progressOf (task) < progressOf (found->second))
            found->second = task;
    }

    // A downloaded install waits while the start finishes a killed Hub's work.
    const auto recovery = downloadManager->getStartupRecoveryState();
    // Empty outside start-up recovery, which clears the waiting text from every row.
    const auto installWait = recovery.finishing ? "Waiting for " + describeInterruptedWork (recovery.progress)
                                                      + (recovery.progress.undoing ? " to be undone" : " to finish")
                                                : juce::String();

    auto sameSnapshot = [] (const DownloadTaskSnapshot& a, const DownloadTaskSnapshot& b)
    {
        // Speed is compared too, so a changed speed alone still repaints.
        return a.productId == b.productId && a.state == b.state && a.totalBytes == b.totalBytes
               && a.bytesDownloaded == b.bytesDownloaded && a.bytesPerSecond == b.bytesPerSecond;
    };

    for (int i = 0; i < list.getNumRows(); ++i)
    {
        auto* row = list.getRow (i);
        const auto found = byProduct.find (row->getProduct().id);
        const bool had = row->task.has_value();
        const bool has = found != byProduct.end();

        // A task of the product is the next action on it (started here or
        // from another page): the last failure is no longer news.
        if (has)
        {
            installFailures.erase (row->getProduct().id);
            rowNotes.erase (row->getProduct().id);
        }
        const auto failed = installFailures.find (row->getProduct().id);
        const auto failure = failed != installFailures.end() ? failed->second : juce::String();
        const auto noted = rowNotes.find (row->getProduct().id);
        const auto note = noted != rowNotes.end() ? noted->second : juce::String();
        const bool failureChanged = row->failure != failure || row->note != note;
        row->failure = failure;
        row->note = note;
        const bool waitChanged = row->installWait != installWait;
        row->installWait = installWait;

        // Rows with no task before or now and no changed failure or note are left untouched.
        if (! had && ! has && ! failureChanged)
            continue;

        if (had && has && sameSnapshot (*row->task, found->second) && ! failureChanged && ! waitChanged)
            continue;   // nothing new to show: no repaint

        if (has)
            row->task = found->second;
        else
            row->task.reset();

        // A task appearing or going, or a changed failure or note, re-sets the product on the row;
        // other changes only repaint.
        if (had != has || failureChanged)
            row->setProduct (row->getProduct());
        else
            row->repaint();
    }
}

juce::String LibraryPage::rowProductIdFor (const juce::String& productId) const
{
    // The first owned product whose companion id matches wins; ids of no companion come back
    // unchanged.
    for (const auto& owned : ownedProducts)
        if (companionIdOf (owned.id) == productId)
            return owned.id;
    return productId;
}

void LibraryPage::downloadFinished (const DownloadTaskSnapshot& task)
{
    // Whether it was an update, before the rows learn the new version.
    bool update = false;
    // Read before refreshRows, which hands the rows the new installed state.
    for (const auto& owned : ownedProducts)
        if (owned.id == task.productId)
            update = owned.installed;

    syncTaskStates();
    refreshRows();

    // What the install left beside the new version (the user's own files, a
    // mount) is said once, never a plain success.
    if (! task.notices.isEmpty())
        QuestionBox::tell (juce::MessageBoxIconType::InfoIcon, (update ? "Updated " : "Installed ") + task.name,
                           task.notices.joinIntoString ("\n"), this);
}

// Cancelled tasks skip the message but still reach syncTaskStates below, which clears the row's
// task.
void LibraryPage::downloadFailed (const DownloadTaskSnapshot& task)
{
    // Cancelled by the user: nothing to explain.
    if (task.state == DownloadTaskState::failed)
    {
        // Keyed by the row's id, so a companion's failure shows on its owner's row.
        const auto rowId = rowProductIdFor (task.productId);
        bool update = false;
        for (const auto& owned : ownedProducts)
            if (owned.id == rowId)
                update = owned.installed && owned.updateAvailable;

        const auto words = juce::String (update ? "Update failed" : "Install failed");
        auto error = task.error.trim();
        // Avoids a doubled prefix: "Install failed: disk full" becomes "disk full", then "Install
        // failed: disk full" again.
        if (error.startsWithIgnoreCase (words))
            error = error.substring (words.length()).trimCharactersAtStart (": ");
        installFailures[rowId] = error.isEmpty() ? words : words + ": " + error;
    }
    syncTaskStates();
}

void LibraryPage::forgetFailure (const Product& product)
{
    // Both maps are always erased; the rows are synced only when either held an entry.
    const bool noted = rowNotes.erase (product.id) > 0;
    if (installFailures.erase (product.id) > 0 || noted)
        syncTaskStates();
}

// The pointer points into companionProducts and stays valid only until the next catalogue reply
// clears that vector.
const Product* LibraryPage::findCompanion (const Product& product) const
{
    const auto companionId = companionIdOf (product.id);
    if (companionId.isEmpty())
        return nullptr;

    for (const auto& c : companionProducts)
        if (c.id == companionId)
            return &c;
    return nullptr;
}

// An empty answer allows the uninstall; the checks run in order move, start-up recovery, running
// task.
juce::String LibraryPage::uninstallRefusal (const Product& product) const
{
    if (downloadManager->libraryMoveInProgress)
        return "The sound library is being moved. Wait for the move to finish, then try again.";

    // The journal being settled may be this product's, or hold its files.
    if (downloadManager->isFinishingInterruptedWork())
    {
        const auto progress = downloadManager->getStartupRecoveryState().progress;
        return juce::String ("Quorvelle Hub is ") + (progress.undoing ? "undoing " : "finishing ")
               + describeInterruptedWork (progress) + ". Wait for it to finish, then try again.";
    }

    // Asked of the manager, not the rows: a task queued a moment ago has not
    // reached the rows yet.
    const auto companion = companionIdOf (product.id);
    // A running task of the companion also blocks the owner's uninstall.
    for (const auto& task : downloadManager->getTasks())
        if (DownloadTaskState::isRunning (task.state) && (task.productId == product.id || task.productId == companion))
            return product.name + " is being downloaded or installed. Wait for it to finish, then try again.";

    return {};
}

//==============================================================================
void LibraryPage::showMessage (const juce::String& text, const juce::String& buttonText, std::function<void()> action)
{
    messageLabel.setText (text, juce::dontSendNotification);
    messageLabel.setVisible (true);
    // The action is stored even when the button stays hidden.
    messageAction = std::move (action);
    messageButton.setButtonText (buttonText);
    messageButton.setVisible (buttonText.isNotEmpty());
    // The list keeps its rows underneath; only the viewport is hidden.
    viewport.setVisible (false);
}

void LibraryPage::resized()
{
    const int w = getWidth();
    const int h = juce::jmax (0, getHeight());
    // 28 px margins each side: width 1000 gives 944 px from x 28; widths below 57 give zero.
    const int inner = w >= 57 ? w - 56 : 0;
    int top = 0;
    int rest = h;

    if (recoveryBanner.isVisible())
    {
        // Every height below is clamped to what is left, so a short page never gets negative
        // bounds.
        const int bannerTop = juce::jmin (rest, RecoveryBanner::gap);
        const int bannerHeight = juce::jmin (rest - bannerTop, RecoveryBanner::height);
        recoveryBanner.setBounds (28, bannerTop, inner, bannerHeight);
        top = juce::jmin (rest, bannerTop + bannerHeight + RecoveryBanner::gap);
        rest -= top;
    }

    if (filterBar.isVisible())
    {
        // The filter bar takes 48 px, or less when the page is shorter.
        const int barHeight = juce::jmin (rest, 48);
        filterBar.setBounds (28, top, inner, barHeight);
        top += barHeight;
        rest -= barHeight;
    }

    viewport.setBounds (28, top, inner, rest);
    // Label and viewport share one area; showMessage makes only one of them visible.
    messageLabel.setBounds (28, top, inner, rest);
    messageButton.setBounds (inner / 2 - 59, top + rest / 2 + 8, 174, 60);

    layoutList();
}

void LibraryPage::layoutList()
{
    // The content height comes from heightForRows: three rows give 86 × 3 − 10 = 248 px, no rows
    // give 0.
    layoutViewportContent (viewport, list, 320,
                           [this] (int) { return LibraryList::heightForRows (list.getNumRows()); }, 0, 56);
}
