/*
 * Runs the administrators' page: showTab sets which controls show for the chosen tab, then load
 * asks AdminApi for that tab's list and shows a progress row until the reply comes. onListLoaded
 * drops replies for a tab no longer shown or for an older load, stores the JSON entries, and
 * rebuildRows hands off to the tab's row builder while keeping the keyboard's place across the
 * rebuild. The Users search box exists only while the page is visible; typing only marks the
 * search dirty, and a one-shot timer rebuilds the user rows. Sheets are laid over the top-level
 * component, and returnFocusFromSheet gives the keyboard back to their opener when they close.
 */
#include "admin/AdminPage.h"

#include "admin/AdminText.h"
#include "admin/ComposeSheet.h"
#include "services/AuthManager.h"
#include "ui/kit/DeferredDelete.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/QuestionBox.h"

namespace adminpage_detail
{
// All four tables are indexed by TabIndex (productsTab 0, usersTab 1, messagesTab 2); onListLoaded
// compares currentTab with tabNames[tab], so these names must match the tab bar's category strings
// exactly.
const char* const tabNames[] = { "Products", "Users", "Messages" };
// The property of each list reply that holds its array, as in reply["users"].
const char* const listKeys[] = { "products", "users", "messages" };
// Relative to AdminApi's "/api/admin/" path.
const char* const listPaths[] = { "products.php", "users.php", "messages.php" };
const char* const progressTexts[] = { "Reading the catalogue...", "Reading users...", "Reading what has been sent..." };
} // namespace adminpage_detail

//==============================================================================
AdminPage::AdminPage (AuthManager* authManagerToUse)
    : authManager (authManagerToUse),
      api (authManagerToUse)
{
    jassert (authManager != nullptr);

    addAndMakeVisible (tabBar);
    // These strings are the tab names that showTab, onListLoaded and the rebuild functions compare
    // against.
    tabBar.setCategories ({ "Products", "Users", "Messages" }, false);
    // onCategorySelected is not set yet at this point, so this selection cannot run showTab.
    tabBar.setSelectedCategory ("Products");
    tabBar.onCategorySelected = [this] (const juce::String& tab) { showTab (tab); };

    addAndMakeVisible (viewport);
    // false: rowList is a member of the page, so the viewport must not delete it.
    viewport.setViewedComponent (&rowList, false);
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (8);

    // Hidden until showTab shows Messages; resized gives it a row only while it is visible.
    addChildComponent (newMessageButton);
    newMessageButton.onClick = [this] { openComposeSheet(); };

    addChildComponent (filterButton);
    filterButton.onClick = [this] { showUserFilterMenu(); };
}

AdminPage::~AdminPage()
{
    // The sheets sit on the top-level component rather than on this page, so they are released
    // here explicitly, after the search timer is stopped.
    stopTimer();
    searchBox.reset();
    composeSheet.reset();
    editSheet.reset();
}

//==============================================================================
void AdminPage::resized()
{
    // A 28-px margin on each side: a width of 500 gives w = 444, and content runs from x = 28 to x
    // = 472.
    const int w = juce::jmax (0, getWidth() - 56);
    const int h = getHeight();
    int y = 0;

    // Hands out rows from the top, each clamped to the height left: with h = 60, take (48) gives
    // (0, 48), take (38) gives (48, 12), and any further take gets a height of 0.
    auto take = [&y, h] (int wanted)
    {
        const int got = juce::jlimit (0, juce::jmax (0, h - y), wanted);
        const int top = y;
        y += got;
        return std::make_pair (top, got);
    };

    auto [tabTop, tabHeight] = take (48);
    tabBar.setBounds (28, tabTop, w, tabHeight);

    // A 150 x 32 panel centred in the row's right-most 150 px; the glass
    // button's bounds add its 12-px shadow margin.
    auto placeRightButton = [w] (GlassButton& button, int rowTop, int rowHeight)
    {
        // With w = 444: slot = 150, slotX = 322, and the panel sits at x = 322, 3 px below the top
        // of a 38-px row. With w = 100 the panel starts at x = 3 and stays 150 wide.
        const int slot = juce::jmin (150, w);
        const int slotX = 28 + w - slot;
        const juce::Rectangle<int> panel (slotX + (slot - 150) / 2, rowTop + (rowHeight - 32) / 2, 150, 32);
        button.setBounds (panel.expanded (GlassButton::glowMargin));
    };

    // Rows are reserved only for visible controls, so on the Products tab the viewport starts
    // right under the tab bar.
    if (newMessageButton.isVisible())
    {
        auto [rowTop, rowHeight] = take (38);
        placeRightButton (newMessageButton, rowTop, rowHeight);
        take (8);
    }

    if (searchBox != nullptr && searchBox->isVisible())
    {
        auto [rowTop, rowHeight] = take (38);
        placeRightButton (filterButton, rowTop, rowHeight);
        const int m = juce::jmin (150, w);
        // The box takes what the button leaves, less a gap of up to 10 px: w = 444 gives 284; w =
        // 155 gives a 5-px gap and a box 0 px wide.
        const int boxWidth = w - m - juce::jmin (10, w - m);
        const int boxHeight = juce::jmin (32, rowHeight);
        searchBox->setBounds (28, rowTop + (rowHeight - boxHeight) / 2, boxWidth, boxHeight);
        take (8);
    }

    viewport.setBounds (28, y, w, juce::jmax (0, h - y));
    layoutRows();
}

void AdminPage::layoutRows()
{
    // Runs after every change to the rows and on every resize, so the scrolled content's height
    // follows rowList.getTotalHeight().
    layoutViewportContent (viewport, rowList, 320, [this] (int) { return rowList.getTotalHeight(); }, 0, 56);
}

void AdminPage::visibilityChanged()
{
    if (isVisible())
    {
        // The box is rebuilt with the text saved when the page was last hidden.
        makeSearchBox();
        return;
    }

    dropSearchBox();

    // Hidden by a sign-out, an update page or a refusal: nothing the sheets
    // hold is sent, and they never cover the page shown instead.
    closeSheets();
    stopTimer();
    // A search change still pending is dropped; the user rows are rebuilt at the next load or
    // edit.
    searchDirty = false;
}

void AdminPage::returnFocusFromSheet (bool sheetHadFocus)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // The opener gets the keyboard back only when the sheet held it or when nothing visible holds
    // it now; if the user moved the keyboard elsewhere meanwhile, it stays there.
    if (sheetHadFocus || focused == nullptr || ! focused->isShowing())
        sheetOpener.restore();
    sheetOpener = {};
}

void AdminPage::closeSheets()
{
    // Deleted after the current event: a sheet may be inside one of its own
    // callbacks (a reply whose 401 signed the user out).
    std::vector<std::unique_ptr<juce::Component>> closing;
    // Each sheet is hidden and detached at once, and its pointer is released, so the sheets' own
    // close handlers, which return early when the pointer is null, do nothing later.
    if (editSheet != nullptr)
    {
        editSheet->setVisible (false);
        if (auto* parent = editSheet->getParentComponent())
            parent->removeChildComponent (editSheet.get());
        closing.emplace_back (editSheet.release());
    }
    if (composeSheet != nullptr)
    {
        composeSheet->setVisible (false);
        if (auto* parent = composeSheet->getParentComponent())
            parent->removeChildComponent (composeSheet.get());
        closing.emplace_back (composeSheet.release());
    }
    if (! closing.empty())
        deleteAfterCurrentEvent (std::move (closing));
}

void AdminPage::makeSearchBox()
{
    // Called on each showing; a box that already exists is kept.
    if (searchBox != nullptr)
        return;

    searchBox = std::make_unique<juce::TextEditor>();
    auto& box = *searchBox;
    box.setTextToShowWhenEmpty ("Search by email or name", juce::Colours::white.withAlpha ((juce::uint8) 0x73));
    box.setFont (juce::Font ("SF Pro Text", 13.5f, juce::Font::plain));
    styleTextEditor (box, true, false);
    // false: restoring the saved text sends no change notification, and the handler is not
    // attached yet.
    box.setText (searchText, false);
    // Several keys inside one tick make a single rebuild: keys at 0, 50 and 100 ms give one
    // rebuild at about 125 ms, because the timer is started only when it is not already running.
    box.onTextChange = [this]
    {
        // Only marks the change: rows are rebuilt at the next tick.
        searchDirty = true;
        if (! isTimerRunning())
            startTimer (searchTickMs);
    };
    box.onEscapeKey = [this]
    {
        // The box is emptied and the change is marked explicitly, so the rows rebuild at the next
        // tick.
        searchBox->clear();
        searchDirty = true;
        if (! isTimerRunning())
            startTimer (searchTickMs);
    };
    box.onReturnKey = [] {};
    // In the focus order where it always stood: before the filter button.
    addChildComponent (box, getIndexOfChildComponent (&filterButton));
    // It shows only on Users; resized lays out its row at once.
    box.setVisible (currentTab == "Users");
    resized();
}

void AdminPage::dropSearchBox()
{
    if (searchBox == nullptr)
        return;

    // Deleted after the current event: a key it passed on may be what hid the page.
    searchText = searchBox->getText();
    removeChildComponent (searchBox.get());
    std::vector<std::unique_ptr<juce::Component>> closing;
    closing.emplace_back (searchBox.release());
    deleteAfterCurrentEvent (std::move (closing));
}

juce::String AdminPage::getSearchText() const
{
    // Works with or without a box, so a user-row rebuild while the page is hidden still filters on
    // the saved text.
    return searchBox != nullptr ? searchBox->getText() : searchText;
}

//==============================================================================
void AdminPage::showTab (const juce::String& tab)
{
    currentTab = tab;
    // Set only when it differs, so a call coming from the tab bar's own selection does not select
    // it again.
    if (tabBar.getSelectedCategory() != tab)
        tabBar.setSelectedCategory (tab);

    newMessageButton.setVisible (tab == "Messages");
    if (searchBox != nullptr)
        searchBox->setVisible (tab == "Users");
    filterButton.setVisible (tab == "Users");
    resized();

    // The compose sheet needs the product list on any tab; the Products tab fills it from its own
    // load. While the list stays empty (none fetched yet, or an empty catalogue) it is requested
    // again on every showTab.
    if (productList.empty() && tab != "Products")
        api.get ("products.php", [this] (const juce::var& reply, int status) { onProductListLoaded (reply, status); });

    // Any name other than Users or Messages loads Products.
    if (tab == "Users")
        load (usersTab);
    else if (tab == "Messages")
        load (messagesTab);
    else
        load (productsTab);
}

// Returns true when the reply failed and has been dealt with, so the caller stops. 401 or 403 show
// the refusal and call onAccessDenied; any other status, 0 (no connection) included, shows the
// unreachable text.
bool AdminPage::checkStatus (int status)
{
    if (status == 200)
        return false;

    const bool refused = status == 401 || status == 403;
    showSingleRow (refused ? "This account cannot manage the store." : "Can't reach the server right now.");

    if (refused && onAccessDenied)
        onAccessDenied();
    return true;
}

void AdminPage::showSingleRow (const juce::String& text)
{
    rowList.clear();
    rowList.addRow (text);
    layoutRows();
}

void AdminPage::load (TabIndex tab)
{
    using namespace adminpage_detail;

    // The keyboard on a row waits on the page while the rows reload, then
    // goes to the row now at its place.
    if (auto place = FocusPlace::within (rowList); ! place.isEmpty())
    {
        rowsFocus = place;
        setWantsKeyboardFocus (true);
        grabKeyboardFocus();
    }
    showSingleRow (progressTexts[tab]);

    // Two quick Users loads get serials 1 and 2; a reply to serial 1 that arrives afterwards fails
    // the check in onListLoaded and is dropped.
    const int serial = ++latestLoad[tab];
    // Capturing this is enough: api is a member, and AdminApi drops callbacks once it is
    // destroyed.
    api.get (listPaths[tab], [this, tab, serial] (const juce::var& reply, int status)
    {
        onListLoaded (tab, serial, reply, status);
    });
}

void AdminPage::onListLoaded (TabIndex tab, int serial, const juce::var& reply, int status)
{
    using namespace adminpage_detail;

    // Another tab is shown, or a newer load of this one is under way.
    if (currentTab != tabNames[tab] || serial != latestLoad[tab])
        return;

    if (checkStatus (status))
    {
        // No rows came: the keyboard the page held goes to its first control.
        if (! rowsFocus.isEmpty())
        {
            // hasKeyboardFocus (false) asks about the page itself, so the keyboard is moved only
            // when it is still parked on the page.
            rowsFocus = {};
            setWantsKeyboardFocus (false);
            if (hasKeyboardFocus (false))
                grabKeyboardFocus();
        }
        return;
    }

    // A missing key or a non-array value leaves the entries empty, and the tab shows its empty
    // row.
    const auto& list = reply[listKeys[tab]];
    auto& entries = tab == productsTab ? catalogue : tab == usersTab ? users : sentMessages;
    entries.clear();
    if (auto* array = list.getArray())
        for (auto& entry : *array)
            entries.push_back (entry);

    // A Products load also refreshes productList, so the compose sheet sees the current names.
    if (tab == productsTab)
        fillProductList (list);

    rebuildRows();
}

void AdminPage::onProductListLoaded (const juce::var& reply, int status)
{
    // A failed reply keeps the previous product list and shows nothing.
    if (status == 200 && reply["products"].isArray())
        fillProductList (reply["products"]);
}

void AdminPage::fillProductList (const juce::var& list)
{
    productList.clear();
    if (auto* array = list.getArray())
    {
        for (auto& entry : *array)
        {
            Product product;
            product.id = entry["id"].toString();
            product.name = entry["name"].toString();
            // readInteger of the "active" field: any non-zero value counts as active.
            product.active = admintext::readInteger (entry["active"]) != 0;
            productList.push_back (product);
        }
    }
}

void AdminPage::rebuildRows()
{
    // A row's control with the keyboard on it goes with the old rows: the
    // one now at its place takes the keyboard.
    auto place = FocusPlace::within (rowList);
    // While rows reload the keyboard sits on the page, so the remembered rowsFocus is used, but
    // only if the page still holds the keyboard.
    if (place.isEmpty() && ! rowsFocus.isEmpty() && hasKeyboardFocus (false))
        place = rowsFocus;
    rowsFocus = {};
    setWantsKeyboardFocus (false);

    if (currentTab == "Users")
        rebuildUserRows();
    else if (currentTab == "Messages")
        rebuildMessageRows();
    else
        rebuildProductRows();

    // When no control stands at the old place any more (three rows became two), the page grabs the
    // keyboard so that it does not stay with a deleted row.
    if (! place.isEmpty() && ! place.restore())
        grabKeyboardFocus();
}

//==============================================================================
void AdminPage::rebuildProductRows()
{
    rowList.clear();
    rowList.addHeading ("Products");

    if (catalogue.empty())
        rowList.addRow ("Nothing in the catalogue");

    for (const auto& entry : catalogue)
    {
        auto* row = rowList.addRow (entry["name"].toString());
        // The row's detail is the id, then the version prefixed with "v", then "hidden" when
        // active reads 0.
        auto detail = entry["id"].toString() + admintext::separator + "v" + entry["version"].toString();
        if (admintext::readInteger (entry["active"]) == 0)
            detail << admintext::separator << "hidden";
        row->setDetail (detail);

        juce::Component::SafePointer<AdminPage> self (this);
        row->setAction ("Edit", [self, entry]
        {
            if (self != nullptr)
                self->editProduct (entry);
        });
    }

    layoutRows();
}

//==============================================================================
bool AdminPage::userMatchesFilter (const juce::var& entry, const juce::String& search) const
{
    // The caller passes the search already trimmed and lowercased; it matches a substring of the
    // email or the name, so "ann" matches "Joanna".
    if (search.isNotEmpty()
        && ! entry["email"].toString().toLowerCase().contains (search)
        && ! entry["name"].toString().toLowerCase().contains (search))
        return false;

    // Any filter other than "Admins" or "Disabled" (including "All") keeps every user that matches
    // the search.
    if (userFilter == "Admins")
        return admintext::readInteger (entry["is_admin"]) != 0;
    if (userFilter == "Disabled")
        return admintext::readInteger (entry["is_active"]) == 0;
    return true;
}

void AdminPage::rebuildUserRows()
{
    const auto search = getSearchText().trim().toLowerCase();

    // These are pointers into users, so users must not change while the rows are built.
    std::vector<const juce::var*> shown;
    shown.reserve (users.size());
    for (const auto& entry : users)
        if (userMatchesFilter (entry, search))
            shown.push_back (&entry);

    rowList.clear();
    // With a filter hiding some users the heading reads "Users", the separator, "3 of 10"; when
    // all are shown it reads "Users", the separator, "10".
    auto heading = juce::String ("Users") + admintext::separator + juce::String ((int) shown.size());
    if (shown.size() != users.size())
        heading << " of " << (int) users.size();
    rowList.addHeading (heading);

    if (users.empty())
        rowList.addRow ("No users");
    else if (shown.empty())
        rowList.addRow ("Nobody matches that");

    for (const auto* entry : shown)
    {
        auto* row = rowList.addRow ((*entry)["email"].toString());
        juce::StringArray marks;
        if (admintext::readInteger ((*entry)["is_admin"]) != 0)
            marks.add ("admin");
        if (admintext::readInteger ((*entry)["is_active"]) == 0)
            marks.add ("disabled");
        // An active user who is not an admin gets an empty detail.
        row->setDetail (marks.joinIntoString (admintext::separator));
    }

    layoutRows();
}

void AdminPage::timerCallback()
{
    // Runs only while a search change is pending.
    stopTimer();
    if (! searchDirty)
        return;

    searchDirty = false;
    // Off the Users tab the change is consumed without a rebuild; showing Users loads the list and
    // rebuilds it anyway.
    if (currentTab == "Users")
        rebuildUserRows();
}

void AdminPage::setUserFilter (const juce::String& filter)
{
    // Any string is stored and shown; one userMatchesFilter does not know filters like "All".
    userFilter = filter;
    filterButton.setButtonText (filter);
    if (currentTab == "Users")
        rebuildUserRows();
}

void AdminPage::showUserFilterMenu()
{
    juce::PopupMenu menu;
    const juce::StringArray items { "All", "Admins", "Disabled" };
    // Item ids start at 1 because the menu reports 0 when it is dismissed; the current filter is
    // ticked.
    for (int i = 0; i < items.size(); ++i)
        menu.addItem (i + 1, items[i], true, items[i] == userFilter);

    juce::Component::SafePointer<AdminPage> self (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&filterButton)
                                                  .withParentComponent (getTopLevelComponent()),
                        [self, items] (int result)
    {
        // The menu is asynchronous: the page may be gone, or it may have been dismissed (0),
        // before a result arrives.
        if (self == nullptr || result < 1 || result > items.size())
            return;
        self->setUserFilter (items[result - 1]);
    });
}

//==============================================================================
void AdminPage::rebuildMessageRows()
{
    rowList.clear();
    rowList.addHeading ("Sent");

    if (sentMessages.empty())
        rowList.addRow ("Nothing sent yet");

    for (const auto& entry : sentMessages)
    {
        const auto title = entry["title"].toString();
        auto* row = rowList.addRow (title);

        // The detail is the first ten characters of createdAt, "everyone" or the product name, and
        // the read count, as in "4 of 12 read".
        auto detail = entry["createdAt"].toString().substring (0, 10) + admintext::separator
                    + (entry["audience"].toString() == "all" ? juce::String ("everyone") : entry["productName"].toString())
                    + admintext::separator
                    + juce::String (admintext::readInteger (entry["readCount"])) + " of "
                    + juce::String (admintext::readInteger (entry["sentTo"])) + " read";

        // A withdrawn message gets no Withdraw action.
        const bool active = admintext::readBoolean (entry["active"]);
        if (! active)
            detail << admintext::separator << "withdrawn";
        row->setDetail (detail);

        // An id that is no positive number cannot name the message to withdraw.
        const auto id = admintext::readInteger (entry["id"]);
        if (active && id > 0)
        {
            juce::Component::SafePointer<AdminPage> self (this);
            row->setAction ("Withdraw", [self, id, title]
            {
                if (self != nullptr)
                    self->confirmWithdraw (id, title);
            });
        }
    }

    layoutRows();
}

juce::String AdminPage::withdrawQuestionFor (const juce::String& title)
{
    // The title is reduced to one line and quoted before the explanation.
    return "\"" + admintext::singleLine (title) + "\" stops appearing in every Hub.\n\n"
           "What it said and who had already read it stays on the record.";
}

void AdminPage::confirmWithdraw (juce::int64 messageId, const juce::String& title)
{
    juce::Component::SafePointer<AdminPage> self (this);
    // Index 0 is Withdraw; Cancel, or any other way of closing the box, sends nothing.
    QuestionBox::ask (juce::MessageBoxIconType::QuestionIcon, "Withdraw this message?", withdrawQuestionFor (title),
                      { "Withdraw", "Cancel" }, this, [self, messageId] (int index)
    {
        // A page hidden meanwhile (signed out) sends nothing.
        if (self != nullptr && index == 0 && self->isVisible())
            self->withdrawMessage (messageId);
    });
}

void AdminPage::withdrawMessage (juce::int64 messageId)
{
    juce::Component::SafePointer<AdminPage> self (this);
    // Only a 200 reloads Messages, and if another tab is shown by then, onListLoaded drops that
    // reply; a failure shows nothing.
    api.del ("messages.php?id=" + juce::String (messageId), [self] (const juce::var&, int status)
    {
        if (self != nullptr && status == 200)
            self->load (messagesTab);
    });
}

//==============================================================================
void AdminPage::openComposeSheet()
{
    // At most one sheet at a time: a second open while either sheet exists does nothing.
    if (editSheet != nullptr || composeSheet != nullptr)
        return;

    auto* top = getTopLevelComponent();
    // Without a top-level component the page is not in a window, so there is nothing to lay the
    // sheet over.
    if (top == nullptr)
        return;

    composeSheet = std::make_unique<ComposeSheet> (authManager, productList);
    // Taken before the sheet exists, so it names the control that opened it.
    sheetOpener = FocusPlace::within (*this);

    juce::Component::SafePointer<AdminPage> self (this);
    composeSheet->onClosed = [self]
    {
        // The pointer is null when closeSheets already took the sheet away.
        if (self == nullptr || self->composeSheet == nullptr)
            return;
        const bool hadFocus = self->composeSheet->hasKeyboardFocus (true);
        self->composeSheet.reset();
        self->returnFocusFromSheet (hadFocus);
    };
    composeSheet->onSent = [self]
    {
        if (self != nullptr && self->currentTab == "Messages")
            self->load (messagesTab);
    };

    // The sheet covers the whole top-level component, and it is added there rather than to this
    // page.
    composeSheet->setBounds (0, 0, top->getWidth(), top->getHeight());
    composeSheet->captureBackdrop (*top);
    top->addAndMakeVisible (*composeSheet);
}
