#include "app/placeholders/LibraryPage.h"

#include "app/placeholders/PlaceholderPainting.h"

LibraryPage::LibraryPage (AuthManager* authManagerToUse, DownloadManager* downloadManagerToUse)
    : authManager (authManagerToUse), downloadManager (downloadManagerToUse)
{
    jassert (authManager != nullptr && downloadManager != nullptr);
    downloadManager->addListener (this);
}

LibraryPage::~LibraryPage()
{
    downloadManager->removeListener (this);
}

void LibraryPage::loadLibrary()
{
    ++loadLibraryCallsForTesting;
}

void LibraryPage::paint (juce::Graphics& g)
{
    paintPlaceholderPage (g, *this);
}
