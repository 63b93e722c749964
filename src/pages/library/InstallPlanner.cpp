/*
 * Carries an Install, Update or Reinstall press through a chain of deferred steps. startInstall
 * builds one shared, read-only Plan and passes a resume step to the optional version-floor check.
 * continueInstall then runs the notation set-up offers, and planAndQueueInstall finds the
 * companion and either queues at once or asks for a library folder through askLibraryLocation,
 * handleLibraryLocationAnswer and applyLibraryFolder. Each deferred lambda copies the owner's
 * SafePointer and tests it before using the raw this, so a closed page drops the rest of the
 * chain. The download manager's notation flags, its folder setting and the stored folder chooser
 * are the state the steps share.
 */
#include "pages/library/InstallPlanner.h"

#include "catalogue/VersionCompare.h"
#include "downloads/DownloadManager.h"
#include "downloads/InstalledRecord.h"
#include "pages/library/InstallStates.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "services/HubLog.h"
#include "ui/kit/QuestionBox.h"

namespace installplanner_detail
{
// The category under which every line from this planner is written to the log.
constexpr const char* installLogCategory = "install";
const juce::String windowsName = "Windows";

// Formats a byte count in JUCE's human-readable form for log lines and the library question.
juce::String sizeText (juce::int64 bytes)
{
    return juce::File::descriptionOfSizeInBytes (bytes);
}

void writeLog (const juce::String& line)
{
    HubLog::getInstance().write (installLogCategory, line);
}
}
using namespace installplanner_detail;

// Shared as a pointer to const, so every step of one press sees the same product, companion list
// and sign-in, even if the page's lists change while a question is open.
struct InstallPlanner::Plan
{
    Product product;
    std::vector<Product> companions;
    juce::String signIn;     // the sign-in at the press
};

// Neither pointer is owned; the assertion only fires in debug builds, so release code relies on
// the caller passing a download manager.
InstallPlanner::InstallPlanner (DownloadManager* downloadManagerToUse, juce::Component* ownerToUse)
    : downloadManager (downloadManagerToUse), owner (ownerToUse)
{
    jassert (downloadManager != nullptr);
}

InstallPlanner::~InstallPlanner() = default;

// A fixed child of the user's music folder; the folder chooser opens at its parent, while "Use
// Default" stores an empty setting rather than this path.
juce::File InstallPlanner::getDefaultLibraryFolder()
{
    return platform::KnownFolders::getMusic().getChildFile ("Quorvelle");
}

// Empty when no provider is set; mayQueue compares only when currentSignIn is set, so this
// fallback never decides a comparison.
juce::String InstallPlanner::signInNow() const
{
    return currentSignIn ? currentSignIn() : juce::String();
}

void InstallPlanner::notice (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
{
    QuestionBox::tell (icon, title, message, owner.getComponent());
}

//==============================================================================
void InstallPlanner::startInstall (const Product& product, const std::vector<Product>& companions)
{
    // Without a Windows build the user is told and nothing is logged, asked or queued.
    if (! product.hasWindowsBuild())
    {
        notice (juce::MessageBoxIconType::InfoIcon, "Not available for " + windowsName,
                product.name + " has no " + windowsName + " build yet, so there is nothing to install.");
        return;
    }

    writeLog ("start " + product.name + " (" + product.id + ") v" + product.version + ", "
              + juce::String ((int) companions.size()) + " companion product(s) known"
              + (versionFloorCheck ? " - checking the version floor first" : ""));

    // The sign-in is captured here, at the press, so mayQueue can later refuse if it changed while
    // a question was open.
    auto plan = std::make_shared<const Plan> (Plan { product, companions, signInNow() });
    // The SafePointer is copied so the lambda can tell whether the owner still exists before it
    // calls into this.
    auto ownerRef = owner;
    Step resume = [this, ownerRef, plan]
    {
        if (ownerRef != nullptr)
            continueInstall (plan);
    };

    // The check may never call resume (for example when a mandatory update is due); the plan then
    // ends here without a message.
    if (versionFloorCheck)
        versionFloorCheck (resume);
    else
        resume();
}

void InstallPlanner::continueInstall (const PlanPtr& plan)
{
    auto ownerRef = owner;
    offerNotationSetup (plan->product, [this, ownerRef, plan]
    {
        if (ownerRef != nullptr)
            planAndQueueInstall (plan);
    });
}

//==============================================================================
void InstallPlanner::offerNotationSetup (const Product& product, Step next)
{
    // Only "001" and "006" get the notation offers; any other id goes straight on to the next
    // step.
    if (product.id != "001" && product.id != "006")
    {
        next();
        return;
    }

    // A question is asked only when the program's folders are found and its files are not there
    // yet; present files need no question because both flags are set to true below.
    const bool sibeliusPresent = downloadManager->hasSibeliusPlugins();
    const bool doricoPresent = downloadManager->hasDoricoFiles();
    const bool askSibelius = ! downloadManager->findSibeliusFolders().isEmpty() && ! sibeliusPresent;
    const bool askDorico = ! downloadManager->findDoricoFolders().isEmpty() && ! doricoPresent;

    // Both flags are reset to true for every plan, so a "Not Now" from an earlier plan does not
    // carry over; only this plan's answers turn them off.
    downloadManager->installSibeliusFilesEnabled = true;
    downloadManager->installDoricoFilesEnabled = true;

    if (sibeliusPresent || doricoPresent)
        writeLog (juce::String ("notation files already present (") + (sibeliusPresent ? "Sibelius " : "")
                  + (doricoPresent ? "Dorico" : "") + ") - refreshing them without asking");

    // With no question for the first program, the second offer runs directly, and it calls next
    // itself when it has nothing to ask.
    if (! askSibelius)
    {
        offerDoricoSetup (askDorico, std::move (next));
        return;
    }

    showInstallOffer ("Set up Sibelius?",
                      "Quorvelle can install a sound set, the Assign Quorvelle Instruments plug-in, a house style and "
                      "manuscript paper into Sibelius, so your scores play back through these instruments.\n\n"
                      "You can change this later in Settings.",
                      [this, askDorico, next] (bool install)
                      {
                          // The answer only sets the flag for this install; the second offer then
                          // runs whatever was answered.
                          downloadManager->installSibeliusFilesEnabled = install;
                          offerDoricoSetup (askDorico, next);
                      });
}

void InstallPlanner::offerDoricoSetup (bool askDorico, Step next)
{
    if (! askDorico)
    {
        next();
        return;
    }

    showInstallOffer ("Set up Dorico?",
                      "Quorvelle can install a playback template, plug-in presets and expression maps into Dorico, "
                      "so your staves load the right instruments when you press play.\n\n"
                      "You can change this later in Settings.",
                      [this, next] (bool install)
                      {
                          downloadManager->installDoricoFilesEnabled = install;
                          next();
                      });
}

// Button index 0 is "Install"; any other index counts as "Not Now". The answer is dropped if the
// owner is gone, which ends the plan.
void InstallPlanner::showInstallOffer (const juce::String& title, const juce::String& message,
                                       std::function<void (bool)> onAnswer)
{
    auto ownerRef = owner;
    QuestionBox::ask (juce::MessageBoxIconType::QuestionIcon, title, message, { "Install", "Not Now" },
                      owner.getComponent(), [ownerRef, onAnswer] (int index)
                      {
                          if (ownerRef != nullptr)
                              onAnswer (index == 0);
                      });
}

//==============================================================================
bool InstallPlanner::mayQueue (const PlanPtr& plan)
{
    // Called at the start of planAndQueueInstall and again in applyLibraryFolder, because the
    // location question or the folder chooser may stay open while a move starts.
    if (downloadManager->libraryMoveInProgress)
    {
        notice (juce::MessageBoxIconType::InfoIcon, "Library move in progress",
                "Wait for the sound library to finish moving before installing.");
        return false;
    }

    // A changed sign-in ends the plan silently: only the log records it.
    if (currentSignIn && signInNow() != plan->signIn)
    {
        writeLog ("the sign-in changed since " + plan->product.name + " (" + plan->product.id
                  + ") was pressed - nothing queued");
        return false;
    }

    return true;
}

// The log flag lets applyLibraryFolder queue without a line per product.
void InstallPlanner::queue (const Product& product, bool log)
{
    if (log)
        writeLog ("queueing " + product.name + " (" + product.id + ") v" + product.version
                  + " (" + sizeText (product.downloadSize) + ")");
    downloadManager->startDownload (product);
}

void InstallPlanner::planAndQueueInstall (const PlanPtr& plan)
{
    const auto& product = plan->product;

    if (! mayQueue (plan))
        return;

    // A product without a companion is queued on its own with no further checks.
    const auto companionId = companionIdOf (product.id);
    if (companionId.isEmpty())
    {
        queue (product, true);
        return;
    }

    const auto installed = InstalledRecord::getInstalledProducts();

    const Product* companion = nullptr;
    // The companion is looked up in the plan's copy of the catalogue, not the page's current one.
    for (const auto& c : plan->companions)
        if (c.id == companionId)
        {
            companion = &c;
            break;
        }

    // A missing companion refuses the whole install, so "001" is never queued without its library.
    if (companion == nullptr)
    {
        writeLog ("REFUSED " + product.name + " (" + product.id + "): it needs companion " + companionId
                  + " and the catalogue offered no such product, so installing would leave it unplayable");
        notice (juce::MessageBoxIconType::WarningIcon, "Sound library unavailable",
                product.name + " needs its sound library, and the Hub cannot see it in the catalogue right now - so "
                "installing would leave you with instruments that cannot make a sound.\n\nNothing has been downloaded. "
                "Check your internet connection and try again; if it keeps happening, contact support.");
        return;
    }

    const auto recorded = installed.find (companionId);
    const bool isRecorded = recorded != installed.end();
    // A record entry alone is not enough: with no containers on disk this counts as a first
    // install. Example: recorded v1.2 but isLibraryInstalled false gives firstInstall true, so the
    // location question may follow.
    const bool firstInstall = ! isRecorded || ! downloadManager->isLibraryInstalled();

    writeLog ("companion " + companion->id + " v" + companion->version + ": recorded="
              + (isRecorded ? "v" + recorded->second : juce::String ("no"))
              + ", containers on disk=" + (downloadManager->isLibraryInstalled() ? "yes" : "NO")
              + " -> " + (firstInstall ? "treating as a first install" : "already installed"));

    bool queueCompanion = true;
    if (firstInstall)
    {
        // On a first install with no folder chosen yet, the question takes over and queues both
        // products itself; with a folder already chosen, both are queued here.
        if (! downloadManager->isLibraryLocationChosen())
        {
            askLibraryLocation (*companion, plan);
            return;
        }
    }
    else if (! isNewerVersion (companion->version, recorded->second))
    {
        writeLog ("companion is current - fetching " + product.name + " alone");
        queueCompanion = false;
    }

    // The companion is always started before the product, here and in applyLibraryFolder.
    if (queueCompanion)
    {
        writeLog ("queueing companion " + companion->id + " (" + sizeText (companion->downloadSize) + ")");
        downloadManager->startDownload (*companion);
    }
    queue (product, true);
}

//==============================================================================
juce::String InstallPlanner::libraryLocationMessage (juce::int64 companionDownloadSize, const juce::File& defaultFolder)
{
    juce::String message = "Where should the Quorvelle sound library be installed?\n\n";
    if (companionDownloadSize > 0)
        message << "The library is " << sizeText (companionDownloadSize) << " to download, and larger once installed. ";
    message << "You can keep it on an external drive, but the drive must be connected whenever you use the "
               "instruments.\n\nDefault: "
            << defaultFolder.getFullPathName();
    return message;
}

// The lambda holds its own copy of the companion, so the reference passed in need not outlive the
// open question.
void InstallPlanner::askLibraryLocation (const Product& companion, const PlanPtr& plan)
{
    auto ownerRef = owner;
    QuestionBox::ask (juce::MessageBoxIconType::QuestionIcon, "Library location",
                      libraryLocationMessage (companion.downloadSize, getDefaultLibraryFolder()),
                      { "Use Default", juce::String::fromUTF8 ("Choose Location\xe2\x80\xa6"), "Cancel" },
                      owner.getComponent(), [this, ownerRef, companion, plan] (int index)
                      {
                          if (ownerRef != nullptr)
                              handleLibraryLocationAnswer (index, companion, plan);
                      });
}

void InstallPlanner::handleLibraryLocationAnswer (int buttonIndex, const Product& companion, const PlanPtr& plan)
{
    // Index 0 is "Use Default", 1 is "Choose Location"; any other index ends the plan without
    // queueing.
    if (buttonIndex == 0)
    {
        // An empty setting selects the download manager's own default.
        applyLibraryFolder ({}, companion, plan);
        return;
    }

    if (buttonIndex != 1)
        return;   // "Cancel" or the box closed: nothing is queued

    // Kept as a member so the chooser stays alive while it is open; a later request replaces it.
    libraryChooser = std::make_unique<FolderChooser> ("Choose where to install the Quorvelle library",
                                                      getDefaultLibraryFolder().getParentDirectory());
    auto ownerRef = owner;
    libraryChooser->launch ([this, ownerRef, companion, plan] (const juce::File& chosen)
    {
        // A cancelled chooser gives an empty File; a non-folder or a gone owner also ends the plan
        // quietly.
        if (ownerRef == nullptr || chosen == juce::File() || ! chosen.isDirectory())
            return;

        // Write access is tested before the setting is stored, so an unusable folder is never
        // saved.
        if (! platform::FileOps::hasWriteAccess (chosen))
        {
            notice (juce::MessageBoxIconType::WarningIcon, "Can't install there",
                    "The Hub can't write to " + chosen.getFullPathName()
                    + ". Choose another folder for the sound library.");
            return;
        }

        applyLibraryFolder (chosen, companion, plan);
    });
}

// Reached only on a first install, so the companion is queued whatever its version.
void InstallPlanner::applyLibraryFolder (const juce::File& folder, const Product& companion, const PlanPtr& plan)
{
    if (! mayQueue (plan))
        return;

    // Without the chosen folder on disk the library would install into the
    // default folder instead: nothing is queued.
    if (! downloadManager->setLibraryFolder (folder))
    {
        notice (juce::MessageBoxIconType::WarningIcon, "Couldn't save the setting",
                "The settings file could not be written, so the change was not kept. "
                "Check that there is free space on the disk and try again.");
        return;
    }

    // Both are queued without log lines; planAndQueueInstall has already logged the companion's
    // state.
    queue (companion, false);
    queue (plan->product, false);
}
