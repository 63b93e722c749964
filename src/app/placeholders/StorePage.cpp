#include "app/placeholders/StorePage.h"

StorePage::StorePage (AuthManager* authManagerToUse) : authManager (authManagerToUse)
{
    jassert (authManager != nullptr);
}

void StorePage::loadProducts()
{
    ++loadProductsCallsForTesting;
}
