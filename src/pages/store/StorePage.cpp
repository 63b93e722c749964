/*
 * Fetches the store catalogue for the signed-in user and shows it as a grid of cards, or a message
 * with an optional retry. Each request gets a rising sequence number and records the token it
 * carried; handleReply drops replies from an earlier sign-in or older than the one shown. Cards
 * from a previous user are cleared before a new fetch, while a failed or empty reply keeps
 * whatever cards are already up. The background is painted once into an image cached by its place
 * in the window and the display scale.
 */
#include "pages/store/StorePage.h"

#include "pages/product/PageBackgrounds.h"
#include "services/AuthManager.h"
#include "services/HubSettings.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubFont.h"

StorePage::StorePage (AuthManager* auth)
    : authManager (auth)
{
    setOpaque (true);

    // The grid is not handed to the viewport to delete; only the vertical scroll bar shows.
    scrollView.setViewedComponent (&grid, false);
    scrollView.setScrollBarsShown (true, false, false, false);

    messageLabel.setFont (makeHubFont ("Thin", 14.0f));
    messageLabel.setColour (juce::Label::textColourId, juce::Colours::white.withAlpha ((juce::uint8) 0xb2));
    messageLabel.setJustificationType (juce::Justification::centred);

    addAndMakeVisible (scrollView);
    addChildComponent (messageLabel);
    // Both stay hidden until showMessage shows them.
    addChildComponent (retryButton);

    retryButton.onClick = [this] { loadProducts(); };
    grid.onShowLibrary = [this] (const Product&)
    {
        if (onShowLibrary)
            onShowLibrary();
    };
    grid.onOpenProduct = [this] (const Product& product)
    {
        if (onOpenProduct)
            onOpenProduct (product);
    };
}

StorePage::~StorePage() = default;

juce::String StorePage::getCatalogueUrl()
{
    return HubSettings::getApiOrigin() + "/api/products/?platform=" + "win";
}

void StorePage::showMessage (const juce::String& text, bool withRetry)
{
    messageLabel.setText (text, juce::dontSendNotification);
    messageLabel.setVisible (true);
    // The message takes the scroll view's place; the retry button only shows when asked.
    retryButton.setVisible (withRetry);
    scrollView.setVisible (false);
}

void StorePage::loadProducts()
{
    // cardsUser is the user whose catalogue the grid shows; the email here is compared with it.
    const auto user = authManager != nullptr ? authManager->getUserEmail() : juce::String();

    // Another user's catalogue (their owned products) is never shown to the
    // next one, not even while the new reply is on its way.
    if (grid.getNumCards() > 0 && user != cardsUser)
    {
        grid.clearCards();
        layoutGrid();
    }

    // The loading message only replaces an empty grid, so a refresh keeps the current cards up.
    if (grid.getNumCards() == 0)
        showMessage ("Loading products...", false);

    PageFetchJob job;
    job.page = this;
    job.request.url = getCatalogueUrl();
    job.request.headers = authManager != nullptr ? authManager->getBearerHeaderFor (job.request.url) : juce::String();
    // Credentials are marked only when a bearer header was made; the token is recorded so the
    // reply can be matched to the sign-in it was made under.
    job.request.carriesCredentials = job.request.headers.isNotEmpty();
    job.request.connectTimeoutMs = connectTimeoutMs;
    job.tokenCarried = job.request.headers.isNotEmpty() ? authManager->getAuthToken() : juce::String();

    // Later requests get higher numbers, which handleReply uses to order replies.
    const auto sequence = nextSequence++;

    // A worker that cannot start answers as no connection.
    PageFetch::start (std::move (job), [sequence] (const PageFetchReply& reply)
    {
        // The cast gives null unless the component is still a StorePage, so a reply for a page
        // that is gone is dropped.
        if (auto* page = dynamic_cast<StorePage*> (reply.page.getComponent()))
            page->handleReply (reply, sequence);
    });
}

void StorePage::handleReply (const PageFetchReply& reply, juce::uint64 sequence)
{
    // A 401 to a request that carried a token passes that token on to the auth manager.
    if (reply.status == 401 && reply.tokenCarried.isNotEmpty() && authManager != nullptr)
        authManager->handleUnauthorized (reply.tokenCarried);

    const auto currentToken = authManager != nullptr ? authManager->getAuthToken() : juce::String();

    // Made under an earlier sign-in, or older than what is shown: dropped.
    if (reply.tokenCarried != currentToken || sequence < lastAppliedSequence)
        return;

    lastAppliedSequence = sequence;
    applyProductsReply (reply.value, reply.replyArrived);
}

void StorePage::applyProductsReply (const juce::var& value, bool replyArrived)
{
    const bool hadCards = grid.getNumCards() > 0;

    // A reply without a products list keeps existing cards; with none, the text depends on whether
    // any reply arrived at all.
    if (! value.isObject() || ! value.hasProperty ("products"))
    {
        if (! hadCards)
            showMessage (replyArrived ? "The store isn't answering properly." : "Can't reach the store right now.", true);
        return;
    }

    std::vector<Product> products;
    const auto list = value["products"];
    if (auto* array = list.getArray())
        for (const auto& element : *array)
            products.push_back (parseProduct (element));

    // An empty list also leaves existing cards in place.
    if (products.empty())
    {
        if (! hadCards)
            showMessage ("No products available yet.", false);
        return;
    }

    auto& backgrounds = PageBackgrounds::getInstance();
    // Each product's page background is requested as the catalogue arrives.
    for (const auto& product : products)
        backgrounds.request (product.webUrl);

    messageLabel.setVisible (false);
    retryButton.setVisible (false);
    scrollView.setVisible (true);

    cardsUser = authManager != nullptr ? authManager->getUserEmail() : juce::String();
    grid.setProducts (products);

    // Called directly because the grid's size may be unchanged, in which case no resize would
    // follow setProducts.
    grid.resized();
    layoutGrid();
    grid.requestArtworkNearView();
}

void StorePage::layoutGrid()
{
    const int numCards = grid.getNumCards();
    layoutViewportContent (scrollView, grid, GlassProductCard::cardWidth,
                           [numCards] (int width) { return StoreGrid::heightForWidth (width, numCards); }, 0, 56);
}

void StorePage::paint (juce::Graphics& g)
{
    auto* top = getTopLevelComponent();
    const auto inWindow = top->getLocalArea (this, getLocalBounds());
    const auto windowSize = top->getLocalBounds();
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    // The background depends on the page's place and size in the window and on the display scale,
    // so a change in any of them rebuilds the cache.
    if (! backgroundCache.isValid() || inWindow != backgroundInWindow || windowSize != backgroundWindowSize
        || scale != backgroundScale)
    {
        // An RGB image without alpha is enough since the page is opaque.
        backgroundCache = juce::Image (juce::Image::RGB, juce::jmax (1, juce::roundToInt ((float) getWidth() * scale)),
                                       juce::jmax (1, juce::roundToInt ((float) getHeight() * scale)), false);
        juce::Graphics cacheGraphics (backgroundCache);
        // Drawn in logical coordinates into an image sized in physical pixels.
        cacheGraphics.addTransform (juce::AffineTransform::scale (scale));
        paintHubBackground (cacheGraphics, *this);
        backgroundInWindow = inWindow;
        backgroundWindowSize = windowSize;
        backgroundScale = scale;
    }

    g.drawImage (backgroundCache, getLocalBounds().toFloat());
}

void StorePage::resized()
{
    const int cw = juce::jmax (getWidth() - 56, 0);
    const int ch = juce::jmax (getHeight(), 0);

    scrollView.setBounds (28, 0, cw, ch);
    messageLabel.setBounds (28, 0, cw, ch);
    // The 156 x 60 retry button is centred horizontally, its centre 38 px below the middle.
    retryButton.setBounds (28 + cw / 2 - 78, ch / 2 + 38 - 30, 156, 60);

    layoutGrid();
}

void StorePage::visibilityChanged()
{
    // Cards may have come into the view while the page was hidden, so their artwork is asked for
    // again.
    if (isVisible())
        grid.requestArtworkNearView();
}
