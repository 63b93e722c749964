#include "pages/product/ProductWebView.h"

#include "pages/product/PageBackgrounds.h"
#include "pages/product/PagePlaceholder.h"
#include "pages/product/ProductPageScripts.h"
#include "platform/Launcher.h"
#include "services/HubSettings.h"
#include "ui/kit/HubColours.h"
#include "ui/kit/HubFont.h"

namespace
{
EmbeddedWebView::Setup productPageSetup()
{
    EmbeddedWebView::Setup setup;
    setup.documentStartScripts.add ({ ProductPageScripts::productPageUserScript, ProductPageScripts::world });
    setup.messageHandler = ProductPageScripts::bridgeHandler;
    setup.messageHandlerWorld = ProductPageScripts::world;
    return setup;
}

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
} // namespace

//==============================================================================
ProductWebView::ProductWebView (const Product& productToShow, std::function<void()> onBackAction)
    : product (productToShow),
      browser (productPageSetup()),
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
    setWantsKeyboardFocus (true);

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
    browser.onNewWindowRequest = [weak] (const juce::String& address)
    {
        if (weak != nullptr)
            weak->handleNewWindow (address);
    };
    browser.onHelperLost = [weak]
    {
        if (weak != nullptr)
            weak->handleHelperLost();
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
    browser.setVisible (pageRevealed);
    browser.load (url);
    repaint();
}

void ProductWebView::setOnBack (std::function<void()> newOnBack)
{
    onBack = std::move (newOnBack);
}

void ProductWebView::updateProduct (const Product& newProduct)
{
    product = newProduct;
    setName (product.name);
    titleLabel.setText (product.name, juce::dontSendNotification);

    // Shown again after the helper was lost: a new helper, the page again.
    if (pageUnavailable)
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
    browser.evaluate (ProductPageScripts::buildActionLinkScript (label, action, note), ProductPageScripts::world);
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
    browser.setVisible (! pageUnavailable);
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
void ProductWebView::handlePageFinished (const juce::String&, bool canGoBack)
{
    engineCanGoBack = canGoBack;
    pageLoaded = true;

    // A page restored from the back/forward cache skips document-start
    // scripts: run the (idempotent) user script again, then the action link.
    browser.evaluate (ProductPageScripts::productPageUserScript, ProductPageScripts::world);
    updateActionButton();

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
    if (pageOrigin.isEmpty())
        return false;
    return pageOrigin == originOf (HubSettings::getWebsiteOrigin()) || pageOrigin == originOf (url);
}

void ProductWebView::handleNewWindow (const juce::String& address)
{
    // Outside data: only absolute http/https addresses open, in the browser.
    platform::Launcher::openUrl (address, platform::Launcher::UrlSource::outsideData);
}

void ProductWebView::handleHelperLost()
{
    pageUnavailable = true;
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

    if (pageUnavailable || ! pageRevealed)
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

void ProductWebView::visibilityChanged()
{
    browser.refreshMapping();

    if (! isVisible() && pageLoaded)
        browser.evaluate (ProductPageScripts::pauseMediaScript, ProductPageScripts::world);
}
