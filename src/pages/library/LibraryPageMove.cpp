// LibraryPage: moving the sound library from a row, and showing a move
// started elsewhere (the settings page) on the rows.

#include "pages/library/LibraryPage.h"

#include "pages/library/InstallStates.h"

#include "platform/HomePath.h"
#include "ui/kit/QuestionBox.h"

void LibraryPage::chooseLibraryFolder (const Product& product)
{
    if (downloadManager->libraryMoveInProgress)
        return;

    libraryFolderChooser = std::make_unique<FolderChooser> ("Choose where to keep the Quorvelle sound library",
                                                            downloadManager->getLibraryFolder());
    juce::Component::SafePointer<LibraryPage> self (this);
    // The row's More menu opened it: the keyboard goes back there.
    auto* row = list.findRow (product.id);
    libraryFolderChooser->launch ([self, product] (const juce::File& chosen)
    {
        if (self == nullptr || chosen == juce::File())
            return;

        if (! chosen.isDirectory())
        {
            self->warnMoveFailed (chosen.getFullPathName() + " is not a folder. Choose a folder for the sound library.");
            return;
        }

        self->moveLibraryTo (product, chosen);
    }, row != nullptr ? &row->getMoreButton() : nullptr);
}

void LibraryPage::warnMoveFailed (const juce::String& error)
{
    QuestionBox::tell (juce::MessageBoxIconType::WarningIcon, "Couldn't move the library", error, this);
}

void LibraryPage::setRowMoving (const juce::String& productId, bool moving, double progress)
{
    auto* row = list.findRow (productId);
    if (row == nullptr)
        return;

    const bool wasMoving = row->libraryMoving;
    row->libraryMoveProgress = progress;
    row->libraryMoving = moving;

    if (wasMoving != moving)
        row->setProduct (row->getProduct());
    else
        row->repaint();
}

void LibraryPage::libraryMoveChanged (bool moving, double progress)
{
    // Also a move started elsewhere (the settings page): the rows of the
    // product that owns the sound library show it and take no new work.
    for (const auto& p : ownedProducts)
        if (companionIdOf (p.id).isNotEmpty())
            setRowMoving (p.id, moving, moving ? progress : 0.0);

    if (! moving)
        refreshRows();
}

void LibraryPage::libraryMoveNotices (const juce::StringArray& notices)
{
    // What a finished move left in the old place, whichever page started it.
    QuestionBox::tell (juce::MessageBoxIconType::InfoIcon, "The library was moved", notices.joinIntoString ("\n"), this);
}

void LibraryPage::moveLibraryTo (const Product& product, const juce::File& folder)
{
    // The library is there already: nothing to move, and said so; no row
    // may wait for a move that never starts.
    if (downloadManager->isCurrentLibraryFolder (folder))
    {
        QuestionBox::tell (juce::MessageBoxIconType::InfoIcon, "Nothing to move", downloadManager->sameLibraryFolderNotice (folder), this);
        return;
    }

    juce::Component::SafePointer<LibraryPage> self (this);
    const auto productId = product.id;

    const auto error = downloadManager->startLibraryMove (
        folder,
        [self, productId] (double fraction)
        {
            if (self != nullptr)
                self->setRowMoving (productId, true, fraction);
        },
        [self, productId] (const juce::String& failure)
        {
            if (self == nullptr)
                return;
            self->setRowMoving (productId, false, 0.0);
            if (failure.isNotEmpty())
                self->warnMoveFailed (failure);
            else
                self->rowNotes[productId] = "Sound library now in "
                                            + platform::HomePath::abbreviateHome (self->downloadManager->getLibraryFolder().getFullPathName());
            self->refreshRows();
            self->syncTaskStates();
        });

    if (error.isNotEmpty())
    {
        warnMoveFailed (error);
        return;
    }

    setRowMoving (productId, true, 0.0);
}
