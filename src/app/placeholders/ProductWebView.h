#pragma once

#include "catalogue/Product.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class AuthManager;

/** Stands in for the product web page until the real page (with its embedded
    browser) is built: it keeps its product and its Back action as the real
    page will, paints the Hub background over the whole window and loads
    nothing. Message thread. */
class ProductWebView : public juce::Component
{
public:
    /** The product is copied; the AuthManager is not owned and outlives the
        page; onBack is what Back does when the browser has no history. */
    ProductWebView (const Product& product, AuthManager* authManager, std::function<void()> onBack);

    /** Run by the page action that opens the library. */
    std::function<void()> onShowLibrary;
    /** Run after a page action changed what the user owns. */
    std::function<void()> onCatalogueChanged;

    /** Replaces the Back action. */
    void setOnBack (std::function<void()> newOnBack);

    /** Takes new product data (name as the title) without reloading. */
    void updateProduct (const Product& newProduct);

    void paint (juce::Graphics& g) override;

    /** For tests: the product the page holds, and Back as the header button
        will press it (no browser history here). */
    const Product& getProductForTesting() const noexcept { return product; }
    void pressBackForTesting();

private:
    Product product;
    AuthManager* authManager;
    std::function<void()> onBack;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductWebView)
};
