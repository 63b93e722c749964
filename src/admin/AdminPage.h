#pragma once

#include "admin/AdminApi.h"
#include "catalogue/Product.h"
#include "ui/kit/EditSheet.h"
#include "ui/kit/FilterBar.h"
#include "ui/kit/FocusPlace.h"
#include "ui/kit/GlassButton.h"
#include "ui/kit/GlassViewport.h"
#include "ui/kit/RowList.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class AuthManager;
class ComposeSheet;

/** The administrators' page: a tab bar with "Products" (the catalogue, each
    entry editable in a product editor), "Users" (searched and filtered on the
    page) and "Messages" (sent messages with their read counts, withdrawal
    and a compose sheet for new ones). Lists are kept as the web service's
    JSON entries and their rows rebuilt whole from them.

    Every load is numbered per tab: only the reply of the latest load of the
    shown tab is applied. The search timer runs only while a search change
    is pending. When the page is hidden (sign-out, an update page, access
    refused) its open sheets close without sending anything.

    Message thread only. */
class AdminPage : public juce::Component,
                  private juce::Timer
{
public:
    static constexpr int searchTickMs = 125;

    /** The AuthManager is not owned and outlives the page. */
    explicit AdminPage (AuthManager* authManager);
    ~AdminPage() override;

    /** Called when a list request is answered 401 or 403. */
    std::function<void()> onAccessDenied;

    /** Shows a tab ("Products", "Users" or "Messages") and loads its list. */
    void showTab (const juce::String& tab);

    /** The tab bar's selected tab, which the main component reopens. */
    juce::String getSelectedTab() const { return tabBar.getSelectedCategory(); }

    void resized() override;
    void visibilityChanged() override;

    //==============================================================================
    // Read access for tests.
    const juce::String& getCurrentTab() const noexcept { return currentTab; }
    RowList& getRowList() noexcept { return rowList; }
    FilterBar& getTabBar() noexcept { return tabBar; }
    GlassViewport& getViewport() noexcept { return viewport; }
    GlassButton& getNewMessageButton() noexcept { return newMessageButton; }
    GlassButton& getFilterButton() noexcept { return filterButton; }
    /** The Users tab's search box, while the page is shown. */
    juce::TextEditor* getSearchBox() const noexcept { return searchBox.get(); }
    EditSheet* getEditSheet() const noexcept { return editSheet.get(); }
    ComposeSheet* getComposeSheet() const noexcept { return composeSheet.get(); }
    const std::vector<Product>& getProductList() const noexcept { return productList; }
    bool isSearchTimerRunning() const noexcept { return isTimerRunning(); }
    const juce::String& getUserFilter() const noexcept { return userFilter; }

    /** Sets the user filter as the filter menu does ("All", "Admins", "Disabled"). */
    void setUserFilter (const juce::String& filter);
    /** Opens the product editor of a catalogue entry (the Edit action). */
    void editProduct (juce::var entry);
    /** The New Message button. */
    void openComposeSheet();
    /** Asks whether to withdraw a sent message (the Withdraw action). */
    void confirmWithdraw (juce::int64 messageId, const juce::String& title);

    /** The withdraw question's text for a message title. */
    static juce::String withdrawQuestionFor (const juce::String& title);

    /** Texts of the Products editor. */
    static constexpr const char* priceRefusal = "Price in cents must be a whole number.";

private:
    enum TabIndex { productsTab = 0, usersTab = 1, messagesTab = 2 };

    void timerCallback() override;
    void layoutRows();
    bool checkStatus (int status);
    void showSingleRow (const juce::String& text);

    void load (TabIndex tab);
    void onListLoaded (TabIndex tab, int serial, const juce::var& reply, int status);
    void onProductListLoaded (const juce::var& reply, int status);
    void fillProductList (const juce::var& list);

    void rebuildRows();
    void rebuildProductRows();
    void rebuildUserRows();
    void rebuildMessageRows();
    bool userMatchesFilter (const juce::var& entry, const juce::String& search) const;
    void showUserFilterMenu();
    void withdrawMessage (juce::int64 messageId);
    void closeSheets();
    /** After a sheet went: the keyboard back on its opener, when the sheet
        had it (or nothing has it now). */
    void returnFocusFromSheet (bool sheetHadFocus);
    void makeSearchBox();
    void dropSearchBox();
    juce::String getSearchText() const;

    // The product editor.
    void openEditSheet (const juce::String& title, std::vector<EditSheet::Field> fields,
                        std::function<void (EditSheet&, const juce::var&)> saveCallback);
    void saveProduct (EditSheet& sheet, const juce::var& changes, const juce::String& productId);
    void onProductSaved (EditSheet* sheetThatSaved, const juce::var& reply, int status);

    AuthManager* authManager;
    AdminApi api;
    FilterBar tabBar;
    GlassViewport viewport;
    RowList rowList;
    GlassButton newMessageButton { "New Message" };
    // Made while the page shows, as every text editor keeps the framework's
    // desktop-wide mouse timer (a pointer query ten times a second) running;
    // its text is kept while the page is away.
    std::unique_ptr<juce::TextEditor> searchBox;
    juce::String searchText;
    GlassButton filterButton { "All" };
    juce::String userFilter { "All" };
    bool searchDirty = false;
    juce::String currentTab { "Products" };
    std::vector<juce::var> catalogue, users, sentMessages;
    std::vector<Product> productList;
    /** Number of the latest load per tab; older replies are dropped. */
    int latestLoad[3] = { 0, 0, 0 };
    std::unique_ptr<EditSheet> editSheet;
    std::unique_ptr<ComposeSheet> composeSheet;
    /** The control that opened the sheet: the keyboard goes back there when
        the sheet closes (to the control now at its place, rows rebuilt). */
    FocusPlace sheetOpener;
    /** The keyboard's place on a row while the rows reload; the page holds
        the keyboard meanwhile. */
    FocusPlace rowsFocus;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdminPage)
};
