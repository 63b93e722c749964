#pragma once

#include "pages/store/StoreGrid.h"
#include "services/DetachedWorkers.h"
#include "services/PageFetch.h"
#include "ui/kit/GlassButton.h"
#include "ui/kit/GlassViewport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class AuthManager;

/** The store: the catalogue as a scrolling grid of product cards, in the
    catalogue's order, or one centred message while no card is shown
    ("Loading products...", a failure with "Try Again", or "No products
    available yet."). Each load sends one catalogue request on a worker
    thread; replies are applied on the message thread.

    Replies are numbered: one older than the last applied reply is dropped,
    and so is one made under an earlier sign-in (its token is no longer the
    current one). A reply 401 to a request that carried the current token
    signs out through the AuthManager. Message thread. */
class StorePage : public juce::Component
{
public:
    /** The AuthManager is not owned and outlives the page. */
    explicit StorePage (AuthManager* authManager);
    ~StorePage() override;

    /** Shows the library page (run by a card's library button). */
    std::function<void()> onShowLibrary;
    /** Opens the product's web page (run when a card is opened). */
    std::function<void (const Product&)> onOpenProduct;

    /** Shows the loading text while no card is shown and starts a catalogue
        request. When another user than the one whose cards are shown is
        signed in, those cards are cleared first. */
    void loadProducts();

    /** The catalogue request's address: API origin + "/api/products/?platform=win". */
    static juce::String getCatalogueUrl();

    static constexpr int connectTimeoutMs = 10000;

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    // For tests and the benchmark: what the page shows.
    StoreGrid& getGrid() noexcept { return grid; }
    GlassViewport& getScrollView() noexcept { return scrollView; }
    juce::Label& getMessageLabel() noexcept { return messageLabel; }
    GlassButton& getRetryButton() noexcept { return retryButton; }

private:
    void handleReply (const PageFetchReply& reply, juce::uint64 sequence);
    void applyProductsReply (const juce::var& value, bool replyArrived);
    void layoutGrid();
    void showMessage (const juce::String& text, bool withRetry);

    AuthManager* authManager;
    GlassViewport scrollView;
    StoreGrid grid;
    juce::Label messageLabel;
    GlassButton retryButton { "Try Again" };

    juce::uint64 nextSequence = 1;
    juce::uint64 lastAppliedSequence = 0;
    /** Whose catalogue the cards show (the e-mail it was loaded under). */
    juce::String cardsUser;

    // The window's background behind the page, rendered once per size and
    // place: the page is opaque, so scrolling repaints the cards over this
    // image instead of the background's gradients beneath.
    juce::Image backgroundCache;
    juce::Rectangle<int> backgroundInWindow, backgroundWindowSize;
    float backgroundScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StorePage)
};
