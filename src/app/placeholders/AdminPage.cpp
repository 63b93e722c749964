#include "app/placeholders/AdminPage.h"

AdminPage::AdminPage (AuthManager* authManagerToUse) : authManager (authManagerToUse)
{
    jassert (authManager != nullptr);
}

void AdminPage::showTab (const juce::String& tabName)
{
    selectedTab = tabName;
    ++showTabCallsForTesting;
}
