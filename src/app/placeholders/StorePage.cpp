#include "app/placeholders/StorePage.h"

#include "app/placeholders/PlaceholderPainting.h"

StorePage::StorePage (AuthManager* authManagerToUse) : authManager (authManagerToUse)
{
    jassert (authManager != nullptr);
}

void StorePage::loadProducts()
{
    ++loadProductsCallsForTesting;
}

void StorePage::paint (juce::Graphics& g)
{
    paintPlaceholderPage (g, *this);
}
