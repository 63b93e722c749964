#include "app/placeholders/SettingsPage.h"

#include "app/placeholders/PlaceholderPainting.h"

SettingsPage::SettingsPage (DownloadManager* downloadManagerToUse, AuthManager* authManagerToUse)
    : downloadManager (downloadManagerToUse), authManager (authManagerToUse)
{
    jassert (downloadManager != nullptr && authManager != nullptr);
}

void SettingsPage::refreshAll()
{
    ++refreshAllCallsForTesting;
}

void SettingsPage::paint (juce::Graphics& g)
{
    paintPlaceholderPage (g, *this);
}
