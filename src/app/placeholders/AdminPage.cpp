#include "app/placeholders/AdminPage.h"

#include "app/placeholders/PlaceholderPainting.h"

AdminPage::AdminPage (AuthManager* authManagerToUse) : authManager (authManagerToUse)
{
    jassert (authManager != nullptr);
}

void AdminPage::showTab (const juce::String& tabName)
{
    selectedTab = tabName;
    ++showTabCallsForTesting;
}

void AdminPage::paint (juce::Graphics& g)
{
    paintPlaceholderPage (g, *this);
}
