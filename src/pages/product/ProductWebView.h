#pragma once

#include "catalogue/Product.h"
#include "pages/product/EmbeddedWebView.h"
#include "ui/kit/GlassButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** One product's page of the maker's website inside the Hub, under a 56 px
    header with Back and the product's name.

    The page loads when the view is built; the web view stays hidden until
    the first load has finished (plus 350 ms), or 10 s have passed, while the
    view paints a placeholder in the page's own colours with "Loading…".
    After every finished load the action link ("In Your Library" for a
    product the user owns) is added to the page's purchase row; it reaches
    handlePageAction through the helper's bridge, but only from the Hub's own
    link on a page of the website's origin or the product's own; the Hub's
    scripts and link are added to such pages only. The page never saves a
    file, opens a window or leaves the web: for each click or key press of
    the person, at most one new window's or download's http/https address,
    or one mail address, goes to the system's opener; everything else is
    dropped and logged. The page's dialogs are answered without showing
    anything and its print requests refused (logged once per page). Hiding
    the view pauses the page's audio and video.

    When the web-view helper is missing or dies, or the web process behind
    the page ends (also when the helper ended it for hanging, for the pages'
    memory, for CPU it burnt out of sight, or for the navigations it asked
    for: the hub log names the page and why), or a load fails because a
    process of the engine went away under it, the placeholder stays with
    "This page can't be shown right now."; Back still works, and the next
    time the view is shown it starts a helper again and loads the page again
    behind "Loading…". A page out of sight otherwise stays loaded, with its
    history and state.

    Keyboard: Tab goes round Back and the page's links and buttons (the
    page draws its own focus ring); Escape in the page gives the focus back
    to Back; Alt+Left and Backspace go back.

    Message thread. */
class ProductWebView : public juce::Component
{
public:
    static constexpr int headerHeight = 56;
    static constexpr int revealDelayMs = 350;
    static constexpr int revealTimeoutMs = 10000;

    /** Builds the view and starts loading the product's webUrl (nothing when
        it is not an absolute http/https address). */
    ProductWebView (const Product& product, std::function<void()> onBack);
    ~ProductWebView() override;

    /** Run by the page action "library". */
    std::function<void()> onShowLibrary;

    /** Replaces what Back does when the page has nothing to go back to. */
    void setOnBack (std::function<void()> newOnBack);

    /** Takes new product data: title and action link. When the helper was
        lost, starts a new one and reloads the page; when the data the page
        shows changed (name, description, version, price, artwork), loads the
        page afresh. */
    void updateProduct (const Product& newProduct);

    /** Back: one step back in the page's history when the engine has one,
        else onBack. */
    void goBack();

    /** Runs the action-link script in the page. */
    void updateActionButton();

    /** A call of the bridge; only "library" does anything. */
    void handlePageAction (const juce::String& action);

    /** Shows the web view (once). */
    void revealPage();

    const juce::String& getUrl() const noexcept { return url; }
    const Product& getProduct() const noexcept { return product; }
    bool isPageLoaded() const noexcept { return pageLoaded; }
    bool isPageRevealed() const noexcept { return pageRevealed; }
    /** True while the helper is missing or gone. */
    bool isPageUnavailable() const noexcept { return pageUnavailable; }
    /** True while a page built again (after its web process ended) loads
        behind "Loading…". */
    bool isRebuilding() const noexcept { return rebuilding; }
    /** The texts shown in the placeholder. */
    static juce::String loadingText();
    static juce::String unavailableText();

    GlassButton& getBackButton() noexcept { return backButton; }
    EmbeddedWebView& getBrowser() noexcept { return browser; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    void startBrowser();
    void handlePageFinished (const juce::String& loadedUrl, bool canGoBack);
    void handleLoadFailed (const juce::String& failedUrl, const juce::String& error);
    void handleBridgeMessage (const juce::String& body, const juce::String& pageUrl);
    void handlePageRequest (EmbeddedWebView::PageRequest request, const juce::String& address, bool gesture, int count);
    void handlePageDialog (EmbeddedWebView::PageDialog dialog, const juce::String& address);
    void handleHelperLost();
    void handleProcessEnded (const juce::String& why, const juce::String& shownUrl);
    void beginRebuild();
    void finishRebuild (int generation);
    bool isTrustedPageAddress (const juce::String& pageUrl) const;
    bool moveFocusOnTab (bool forwards);

    juce::String url;
    Product product;
    juce::StringArray trustedOrigins;
    juce::String userScript;
    GlassButton backButton { "Back" };
    juce::Label titleLabel;
    EmbeddedWebView browser;
    bool pageLoaded = false;
    bool pageRevealed = false;
    bool pageUnavailable = false;
    bool rebuilding = false;
    int rebuildGeneration = 0;
    bool engineCanGoBack = false;
    std::function<void()> onBack;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProductWebView)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductWebView)
};
