#include "app/placeholders/LibraryPage.h"

LibraryPage::LibraryPage (AuthManager* authManagerToUse, DownloadManager* downloadManagerToUse)
    : authManager (authManagerToUse), downloadManager (downloadManagerToUse)
{
    jassert (authManager != nullptr && downloadManager != nullptr);
    downloadManager->addListener (this);
}

LibraryPage::~LibraryPage()
{
    // Undoes the constructor's addListener, so the manager no longer holds this page once it is
    // gone.
    downloadManager->removeListener (this);
}

void LibraryPage::loadLibrary()
{
    ++loadLibraryCallsForTesting;
}
