#include "app/placeholders/AccountPage.h"

AccountPage::AccountPage (AuthManager* authManagerToUse) : authManager (authManagerToUse)
{
    jassert (authManager != nullptr);
}

void AccountPage::refresh()
{
    ++refreshCallsForTesting;
}
