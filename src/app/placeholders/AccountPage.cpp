#include "app/placeholders/AccountPage.h"

#include "app/placeholders/PlaceholderPainting.h"

AccountPage::AccountPage (AuthManager* authManagerToUse) : authManager (authManagerToUse)
{
    jassert (authManager != nullptr);
}

void AccountPage::refresh()
{
    ++refreshCallsForTesting;
}

void AccountPage::paint (juce::Graphics& g)
{
    paintPlaceholderPage (g, *this);
}
