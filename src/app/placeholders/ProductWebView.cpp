#include "app/placeholders/ProductWebView.h"

#include "ui/kit/HubDrawing.h"

ProductWebView::ProductWebView (const Product& productToShow, AuthManager* authManagerToUse,
                                std::function<void()> onBackAction)
    : product (productToShow), authManager (authManagerToUse), onBack (std::move (onBackAction))
{
    jassert (authManager != nullptr);
    setName (product.name);
    setWantsKeyboardFocus (true);
}

void ProductWebView::setOnBack (std::function<void()> newOnBack)
{
    onBack = std::move (newOnBack);
}

void ProductWebView::updateProduct (const Product& newProduct)
{
    product = newProduct;
    setName (product.name);
}

void ProductWebView::pressBackForTesting()
{
    // With no Back action set, the press does nothing.
    if (onBack)
        onBack();
}

void ProductWebView::paint (juce::Graphics& g)
{
    paintHubBackground (g, *this);
}
