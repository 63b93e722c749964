#include "pages/product/ProductWebView.h"

#include "pages/product/PageBackgrounds.h"
#include "pages/product/PagePlaceholder.h"
#include "pages/product/ProductPageScripts.h"
#include "platform/Launcher.h"
#include "services/HubLog.h"
#include "services/HubSettings.h"
#include "ui/kit/HubColours.h"
#include "ui/kit/HubFont.h"
#include "ui/kit/OpenFailureNotice.h"

namespace
{
/** "scheme://host[:port]" of an http/https address in normal form; empty
    for anything else. */
juce::String originOf (const juce::String& address)
{
    if (! platform::Launcher::isOpenableUrl (address, false))
        return {};
    const auto scheme = address.upToFirstOccurrenceOf ("://", false, false);
    const auto rest = address.fromFirstOccurrenceOf ("://", false, false);
    const auto authority = rest.upToFirstOccurrenceOf ("/", false, false)
                               .upToFirstOccurrenceOf ("?", false, false)
                               .upToFirstOccurrenceOf ("#", false, false);
    if (authority.containsChar ('@'))
        return {};
    return HubSettings::normaliseOrigin (scheme + "://" + authority);
}

/** The origins whose pages get the Hub's scripts and whose messages the
    bridge accepts: the website's and the product page's own. */
juce::StringArray trustedOriginsFor (const juce::String& pageUrl)
{
    juce::StringArray origins;
    origins.add (originOf (HubSettings::getWebsiteOrigin()));
    origins.add (originOf (pageUrl));
    origins.removeEmptyStrings();
    origins.removeDuplicates (false);
    return origins;
}

EmbeddedWebView::Setup productPageSetup (const juce::String& userScript)
{
    EmbeddedWebView::Setup setup;
    setup.documentStartScripts.add ({ userScript, ProductPageScripts::world });
    setup.messageHandler = ProductPageScripts::bridgeHandler;
    setup.messageHandlerWorld = ProductPageScripts::world;
    return setup;
}

/** Scheme, host and path of an address for the log: no user, query or
    fragment; nothing but the scheme of a mail address. */
juce::String addressForLog (const juce::String& address)
{
    const auto scheme = address.upToFirstOccurrenceOf (":", false, false);
    if (! address.containsChar (':') || ! address.fromFirstOccurrenceOf (":", false, false).startsWith ("//"))
        return scheme.isNotEmpty() && address.containsChar (':') ? scheme + ":" : juce::String ("(not an address)");
    auto rest = address.fromFirstOccurrenceOf ("://", false, false);
    rest = rest.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    auto authority = rest.upToFirstOccurrenceOf ("/", false, false);
    const auto path = rest.substring (authority.length());
    if (authority.containsChar ('@'))
        authority = authority.fromLastOccurrenceOf ("@", false, false);
    return scheme + "://" + authority + path;
}
} // namespace

//==============================================================================
ProductWebView::ProductWebView (const Product& productToShow, std::function<void()> onBackAction)
    : product (productToShow),
      trustedOrigins (trustedOriginsFor (productToShow.webUrl)),
      userScript (ProductPageScripts::buildUserScript (trustedOrigins)),
      browser (productPageSetup (userScript)),
      onBack (std::move (onBackAction))
{
    backButton.setIcon (9);
    backButton.onClick = [this] { goBack(); };

    titleLabel.setFont (makeHubFont ("Semibold", 18.0f));
    titleLabel.setColour (juce::Label::textColourId, HubColours::text);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    titleLabel.setInterceptsMouseClicks (false, false);

    url = product.webUrl;
    setName (product.name);

    addChildComponent (browser);
    addAndMakeVisible (backButton);
    addAndMakeVisible (titleLabel);
    titleLabel.setText (product.name, juce::dontSendNotification);
    // The page covers the window: Tab goes round Back and the page's own
    // links; the view itself holds the focus only after a click on its
    // header, where keys do nothing.
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    juce::WeakReference<ProductWebView> weak (this);
    browser.onLoadFinished = [weak] (const juce::String& loaded, bool canGoBack)
    {
        if (weak != nullptr)
            weak->handlePageFinished (loaded, canGoBack);
    };
    browser.onLoadFailed = [weak] (const juce::String& failed, const juce::String& error)
    {
        if (weak != nullptr)
            weak->handleLoadFailed (failed, error);
    };
    browser.onScriptMessage = [weak] (const juce::String& body, const juce::String& pageUrl)
    {
        if (weak != nullptr)
            weak->handleBridgeMessage (body, pageUrl);
    };
    browser.onPageRequest = [weak] (EmbeddedWebView::PageRequest request, const juce::String& address, bool gesture, int count)
    {
        if (weak != nullptr)
            weak->handlePageRequest (request, address, gesture, count);
    };
    browser.onPageDialog = [weak] (EmbeddedWebView::PageDialog dialog, const juce::String& address)
    {
        if (weak != nullptr)
            weak->handlePageDialog (dialog, address);
    };
    browser.onHelperLost = [weak]
    {
        if (weak != nullptr)
            weak->handleHelperLost();
    };
    browser.onEscapeKey = [weak]
    {
        if (weak != nullptr)
            weak->backButton.grabKeyboardFocus();
    };
    browser.onBackKey = [weak]
    {
        if (weak != nullptr)
            weak->goBack();
    };
    browser.onProcessEnded = [weak] (const juce::String& why, const juce::String& shownUrl)
    {
        if (weak != nullptr)
            weak->handleProcessEnded (why, shownUrl);
    };
    startBrowser();

    juce::Timer::callAfterDelay (revealTimeoutMs, [weak]
    {
        if (weak != nullptr)
            weak->revealPage();
    });
}

ProductWebView::~ProductWebView() = default;

void ProductWebView::startBrowser()
{
    // An address that is not an absolute http/https one counts as none.
    if (! platform::Launcher::isOpenableUrl (url, false))
    {
        pageUnavailable = true;
        repaint();
        return;
    }

    if (! browser.open())
    {
        pageUnavailable = true;
        browser.setVisible (false);
        repaint();
        return;
    }

    pageUnavailable = false;
    engineCanGoBack = false;
    // Shown before: the new page loads behind "Loading…", as the first did.
    if (pageRevealed)
        beginRebuild();
    else
        browser.setVisible (false);
    browser.load (url);
    repaint();
}

void ProductWebView::beginRebuild()
{
    rebuilding = true;
    const int generation = ++rebuildGeneration;
    browser.setVisible (false);
    repaint();

    juce::WeakReference<ProductWebView> weak (this);
    juce::Timer::callAfterDelay (revealTimeoutMs, [weak, generation]
    {
        if (weak != nullptr)
            weak->finishRebuild (generation);
    });
}

void ProductWebView::finishRebuild (int generation)
{
    if (! rebuilding || generation != rebuildGeneration)
        return;
    rebuilding = false;
    browser.setVisible (! pageUnavailable);
    repaint();
}

void ProductWebView::setOnBack (std::function<void()> newOnBack)
{
    onBack = std::move (newOnBack);
}

void ProductWebView::updateProduct (const Product& newProduct)
{
    // The website's page shows the catalogue's own data: a kept page whose
    // product changed meanwhile (a new price, a new version) is loaded afresh.
    const bool shownDataChanged = newProduct.name != product.name || newProduct.description != product.description
                               || newProduct.version != product.version || newProduct.priceCents != product.priceCents
                               || newProduct.imageUrl != product.imageUrl;
    product = newProduct;
    setName (product.name);
    titleLabel.setText (product.name, juce::dontSendNotification);

    // Shown again after the helper was lost: a new helper, the page again.
    if (pageUnavailable || shownDataChanged)
        startBrowser();

    if (pageLoaded)
        updateActionButton();
}

void ProductWebView::goBack()
{
    if (engineCanGoBack && browser.isOpen())
    {
        browser.goBack();
        return;
    }

    if (onBack)
        onBack();
}

void ProductWebView::updateActionButton()
{
    const bool owned = product.isOwned;
    const juce::String label = owned ? "In Your Library" : "";
    const juce::String action = owned ? "library" : "";
    const juce::String note = product.hasWindowsBuild() ? juce::String() : juce::String ("No Windows build of this yet.");
    browser.evaluate (ProductPageScripts::buildActionLinkScript (label, action, note, trustedOrigins),
                      ProductPageScripts::world);
}

void ProductWebView::handlePageAction (const juce::String& action)
{
    if (action == "library" && onShowLibrary)
        onShowLibrary();
}

void ProductWebView::revealPage()
{
    if (pageRevealed)
        return;
    pageRevealed = true;
    browser.setVisible (! pageUnavailable && ! rebuilding);
    repaint();
}

juce::String ProductWebView::loadingText()
{
    return juce::String::fromUTF8 ("Loading\xe2\x80\xa6");
}

juce::String ProductWebView::unavailableText()
{
    return "This page can't be shown right now.";
}

//==============================================================================
void ProductWebView::handlePageFinished (const juce::String& loadedUrl, bool canGoBack)
{
    engineCanGoBack = canGoBack;
    pageLoaded = true;

    // A page restored from the back/forward cache skips document-start
    // scripts: run the (idempotent) user script again, then the action link.
    // Both check the document's origin themselves too: it may have changed
    // by the time they run.
    if (isTrustedPageAddress (loadedUrl))
    {
        browser.evaluate (userScript, ProductPageScripts::world);
        updateActionButton();
    }

    // A page that finished loading out of sight must not play either.
    if (! isShowing())
        browser.evaluate (ProductPageScripts::pauseMediaScript, ProductPageScripts::world);

    if (! pageRevealed)
    {
        juce::WeakReference<ProductWebView> weak (this);
        juce::Timer::callAfterDelay (revealDelayMs, [weak]
        {
            if (weak != nullptr)
                weak->revealPage();
        });
    }
    else if (rebuilding)
    {
        juce::WeakReference<ProductWebView> weak (this);
        juce::Timer::callAfterDelay (revealDelayMs, [weak, generation = rebuildGeneration]
        {
            if (weak != nullptr)
                weak->finishRebuild (generation);
        });
    }
}

void ProductWebView::handleLoadFailed (const juce::String& failedUrl, const juce::String& error)
{
    browser.showErrorText (failedUrl, "Error code: " + error);
}

void ProductWebView::handleBridgeMessage (const juce::String& body, const juce::String& pageUrl)
{
    // The handler lives in the Hub's own script world, which only the Hub's
    // action link uses; the page must still be the website's or the product's.
    if (! isTrustedPageAddress (pageUrl))
        return;
    handlePageAction (body);
}

bool ProductWebView::isTrustedPageAddress (const juce::String& pageUrl) const
{
    const auto pageOrigin = originOf (pageUrl);
    return pageOrigin.isNotEmpty() && trustedOrigins.contains (pageOrigin);
}

void ProductWebView::handlePageRequest (EmbeddedWebView::PageRequest request, const juce::String& address, bool gesture,
                                        int count)
{
    using Request = EmbeddedWebView::PageRequest;
    const bool mail = request == Request::otherScheme && address.startsWithIgnoreCase ("mailto:");
    const bool web = request != Request::otherScheme && platform::Launcher::isOpenableUrl (address, false);

    // Outside data: one address per click of the person goes to the
    // system's opener (the browser or the mail program decides), and only
    // a web address, or a mail address that was clicked.
    if (gesture && (web || mail))
    {
        platform::Launcher::openUrl (address, platform::Launcher::UrlSource::outsideData, mail,
                                     OpenFailureNotice::whenNotOpened (mail ? "the e-mail address" : "the link",
                                                                       mail ? OpenFailureNotice::Kind::mail
                                                                            : OpenFailureNotice::Kind::address,
                                                                       this, address));
        return;
    }

    const auto what = request == Request::newWindow ? "new window"
                    : request == Request::download  ? "download"
                                                    : "navigation";
    // A page asking on every task makes one line and its count.
    HubLog::getInstance().write ("hub", juce::String ("Product page: refused a ") + what + " to " + addressForLog (address)
                                            + (gesture ? "" : " (no click of its own)"), count);
}

void ProductWebView::handlePageDialog (EmbeddedWebView::PageDialog dialog, const juce::String& address)
{
    using Dialog = EmbeddedWebView::PageDialog;
    const auto what = dialog == Dialog::alert     ? "answered an alert quietly"
                    : dialog == Dialog::confirm   ? "answered a confirm box with no"
                    : dialog == Dialog::prompt    ? "answered a prompt with no text"
                    : dialog == Dialog::leavePage ? "let the page be left without asking"
                                                  : "refused to print";
    HubLog::getInstance().write ("hub", juce::String ("Product page: ") + what + " at " + addressForLog (address));
}

void ProductWebView::handleProcessEnded (const juce::String& why, const juce::String& shownUrl)
{
    const auto address = addressForLog (shownUrl.isNotEmpty() ? shownUrl : url);
    if (why == "memory" || why == "unanswered" || why == "CPU" || why == "navigations")
        HubLog::getInstance().write ("hub", "Product page: ended the page " + address + " (" + why + ")");
    else if (why == "engine")
        HubLog::getInstance().write ("hub", "Product page: the page " + address + " could not load: a process of the web view ended");
    else
        HubLog::getInstance().write ("hub", "Product page: the web process of the page " + address + " crashed");
}

void ProductWebView::handleHelperLost()
{
    pageUnavailable = true;
    rebuilding = false;
    engineCanGoBack = false;
    browser.setVisible (false);
    repaint();
}

//==============================================================================
void ProductWebView::paint (juce::Graphics& g)
{
    const auto area = juce::Rectangle<int> (0, headerHeight, getWidth(), juce::jmax (0, getHeight() - headerHeight));
    const auto colours = PageBackgrounds::getInstance().getColours (url);
    paintPagePlaceholder (colours, g, area.toFloat(), (float) headerHeight);

    if (pageUnavailable || ! pageRevealed || rebuilding)
    {
        g.setColour (HubColours::textMuted);
        g.setFont (makeHubFont ("Thin", 15.0f));
        g.drawText (pageUnavailable ? unavailableText() : loadingText(), area, juce::Justification::centred, true);
    }
}

void ProductWebView::resized()
{
    const int w = getWidth();
    const int h = juce::jmin (getHeight(), headerHeight);
    backButton.setBounds (-2, -2, 60, 60);
    titleLabel.setBounds (56, 8, juce::jmax (w - 56, 0), juce::jmax (h - 16, 0));
    browser.setBounds (0, h, w, getHeight() - h);
}

bool ProductWebView::moveFocusOnTab (bool forwards)
{
    // Tab inside the page itself is the page's; here it moves between Back
    // and the page (entering it at its first element, Shift+Tab at its last).
    auto* current = juce::Component::getCurrentlyFocusedComponent();
    if (current == nullptr || ! (current == this || isParentOf (current)) || browser.hasPageFocus())
        return false;

    auto traverser = createKeyboardFocusTraverser();
    if (traverser == nullptr)
        return false;
    const auto controls = traverser->getAllComponents (this);
    if (controls.empty())
        return false;

    auto* target = forwards ? controls.front() : controls.back();
    const auto at = std::find (controls.begin(), controls.end(), current);
    if (at != controls.end())
    {
        const auto index = (size_t) std::distance (controls.begin(), at);
        target = controls[(index + (forwards ? 1 : controls.size() - 1)) % controls.size()];
    }

    if (browser.isParentOf (target))
        browser.focusPage (! forwards);
    else
        target->grabKeyboardFocus();
    return true;
}

bool ProductWebView::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::tabKey && moveFocusOnTab (! key.getModifiers().isShiftDown()))
        return true;

    // Back as a browser has it, from the header as from the page.
    const auto modifiers = key.getModifiers();
    if ((key.getKeyCode() == juce::KeyPress::leftKey && modifiers.withoutMouseButtons() == juce::ModifierKeys (juce::ModifierKeys::altModifier))
        || (key.getKeyCode() == juce::KeyPress::backspaceKey && ! modifiers.isAnyModifierKeyDown()))
    {
        goBack();
        return true;
    }
    return false;
}

void ProductWebView::visibilityChanged()
{
    // Ended while out of sight (or the helper was lost): loaded again,
    // behind "Loading…", as soon as it is shown.
    if (isVisible() && pageUnavailable && ! browser.isOpen() && platform::Launcher::isOpenableUrl (url, false))
        startBrowser();
    browser.refreshMapping();

    if (! isVisible() && pageLoaded)
        browser.evaluate (ProductPageScripts::pauseMediaScript, ProductPageScripts::world);
}
