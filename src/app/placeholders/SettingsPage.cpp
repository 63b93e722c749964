#include "app/placeholders/SettingsPage.h"

SettingsPage::SettingsPage (DownloadManager* downloadManagerToUse, AuthManager* authManagerToUse)
    : downloadManager (downloadManagerToUse), authManager (authManagerToUse)
{
    jassert (downloadManager != nullptr && authManager != nullptr);
}

void SettingsPage::refreshAll()
{
    ++refreshAllCallsForTesting;
}
