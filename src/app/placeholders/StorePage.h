#pragma once

#include "catalogue/Product.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class AuthManager;

/** Stands in for the store page until the real page is built: it offers the
    operations MainComponent calls and shows no cards. It draws nothing of
    its own (the main window's Hub background shows through, as it will
    around the real page's cards), reads no catalogue and makes no request.
    Message thread. */
class StorePage : public juce::Component
{
public:
    /** The AuthManager is not owned and outlives the page. */
    explicit StorePage (AuthManager* authManager);

    /** Run by a card's "In your library" button. */
    std::function<void()> onShowLibrary;
    /** Run when a card is opened. */
    std::function<void (const Product&)> onOpenProduct;

    /** Would read the catalogue; here it only counts the call. */
    void loadProducts();

    /** Calls of loadProducts so far; lets tests see the store being reloaded
        until the real page's catalogue request can be observed instead. */
    int loadProductsCallsForTesting = 0;

private:
    AuthManager* authManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StorePage)
};
