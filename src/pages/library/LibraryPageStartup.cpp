// LibraryPage: what the start found. While the download manager finishes the
// work a killed Hub left, the page says so at its top with the progress; then
// it tells what that recovery found and whether the installed-products record
// could be read.

#include "pages/library/LibraryPage.h"

#include "downloads/InstalledRecord.h"
#include "platform/HomePath.h"
#include "ui/kit/QuestionBox.h"

#include <set>
#include <utility>

namespace
{
juce::String nounFor (RecoveryProgress::Kind kind)
{
    switch (kind)
    {
        case RecoveryProgress::Kind::install:     return "install";
        case RecoveryProgress::Kind::uninstall:   return "uninstall";
        case RecoveryProgress::Kind::libraryMove: return "move";
        case RecoveryProgress::Kind::update:      break;
    }
    return "update";
}

/** "4,096": the count with a comma between thousands. */
juce::String withThousands (juce::int64 count)
{
    auto digits = juce::String (count);
    const int sign = digits.startsWithChar ('-') ? 1 : 0;
    for (int at = digits.length() - 3; at > sign; at -= 3)
        digits = digits.substring (0, at) + "," + digits.substring (at);
    return digits;
}
} // namespace

juce::String LibraryPage::describeInterruptedWork (const RecoveryProgress& progress) const
{
    return "an " + interruptedWorkName (progress);
}

juce::String LibraryPage::interruptedWorkName (const RecoveryProgress& progress) const
{
    if (progress.kind == RecoveryProgress::Kind::libraryMove)
        return "interrupted move of the sound library";

    juce::String text ("interrupted " + nounFor (progress.kind));

    // Named once the catalogue is here (the sound library is a companion).
    for (const auto* products : { &ownedProducts, &companionProducts })
        for (const auto& p : *products)
            if (p.id == progress.productId && p.name.isNotEmpty())
                return text + " of " + p.name;
    return text;
}

juce::String LibraryPage::describeRecoveryResult (const RecoveryProgress& result) const
{
    // "The interrupted update of Tallowmere was undone: 1.4.0 is installed."
    auto text = "The " + interruptedWorkName (result) + (result.undoing ? " was undone: " : " was finished: ");
    if (result.versionNow.isNotEmpty())
        return text + result.versionNow + " is installed.";
    return text + (result.kind == RecoveryProgress::Kind::uninstall ? "it is no longer installed." : "it is not installed.");
}

juce::String LibraryPage::describeFinishing (const RecoveryProgress& progress) const
{
    auto what = describeInterruptedWork (progress);
    auto text = (progress.undoing ? "Undoing " : "Finishing ") + what + juce::String::fromUTF8 ("\xe2\x80\xa6");
    if (progress.total > 0)
        text << " " << withThousands (progress.done) << " of " << withThousands (progress.total)
             << (progress.total == 1 ? " file" : " files");
    return text;
}

void LibraryPage::startupRecoveryChanged()
{
    showStartupRecovery();
}

void LibraryPage::showStartupRecovery()
{
    const auto state = downloadManager->getStartupRecoveryState();
    const bool wasShown = recoveryBanner.isVisible();

    if (state.finishing)
    {
        const auto& progress = state.progress;
        recoveryBanner.show (describeFinishing (progress),
                             progress.total > 0 ? (double) progress.done / (double) progress.total : -1.0);
    }
    if (wasShown != state.finishing)
    {
        recoveryBanner.setVisible (state.finishing);
        resized();
    }
    // Rows whose download waits for it say so.
    syncTaskStates();

    if (state.finishing)
        return;

    // What was put back or finished shows on the rows.
    if (wasShown)
        refreshRows();
    if (std::exchange (recordCheckWanted, false))
        checkInstalledRecord();
}

void LibraryPage::checkInstalledRecord()
{
    // The record and what to tell belong to the recovery until it is done.
    if (downloadManager->isFinishingInterruptedWork())
    {
        recordCheckWanted = true;
        return;
    }

    startupNoticesToTell.addArray (downloadManager->takeStartupNotices());
    for (auto& result : downloadManager->takeRecoveryResults())
        if (result.settled)   // what is left to do is in the notices
            recoveryResultsToTell.push_back (std::move (result));
    unreadRecordToTell = InstalledRecord::setAsideIfDamaged();
    if (isShowing())
        tellUnreadRecord();
}

void LibraryPage::visibilityChanged()
{
    if (isShowing())
        tellUnreadRecord();
}

void LibraryPage::tellUnreadRecord()
{
    // How a recovery ended is said with the product's name, once the
    // catalogue has answered (or failed to).
    const bool namesKnown = catalogueAnswered || recoveryResultsToTell.empty();
    if (namesKnown && (! startupNoticesToTell.isEmpty() || ! recoveryResultsToTell.empty()))
    {
        const auto results = std::exchange (recoveryResultsToTell, {});
        juce::StringArray told;
        std::set<RecoveryProgress::Kind> kinds;
        for (const auto& result : results)
        {
            told.add (describeRecoveryResult (result));
            kinds.insert (result.kind);
        }
        told.addArray (std::exchange (startupNoticesToTell, {}));

        const auto title = kinds.size() == 1 ? "An interrupted " + nounFor (*kinds.begin()) + " was put right"
                           : kinds.empty()   ? juce::String ("An interrupted install was put right")
                                             : juce::String ("Interrupted work was put right");
        QuestionBox::tell (juce::MessageBoxIconType::InfoIcon, title, told.joinIntoString ("\n\n"), this);
    }

    if (unreadRecordToTell == juce::File())
        return;

    const auto kept = std::exchange (unreadRecordToTell, juce::File());
    QuestionBox::tell (juce::MessageBoxIconType::WarningIcon, "Installed products unknown",
                       "The list of installed products could not be read and was kept as " + kept.getFileName()
                       + " in\n" + platform::HomePath::abbreviateHome (kept.getParentDirectory().getFullPathName())
                       + ".\n\nProducts installed before may need reinstalling.", this);
}
