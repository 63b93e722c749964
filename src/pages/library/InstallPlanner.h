#pragma once

#include "catalogue/Product.h"
#include "ui/kit/FolderChooser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class DownloadManager;

/** Turns an Install, Update or Reinstall press on a library row into
    download tasks: checks for a Windows build, lets the owner's version
    floor refuse, offers the Sibelius and Dorico set-up for "001" and "006",
    refuses while the sound library moves, resolves the sound library "006"
    that "001" needs, asks once where the sound library should go, and queues
    "006" before "001".

    Every step runs on the message thread; questions are asynchronous, so a
    plan is a chain of steps, each holding its own copies of the product and
    the companion list and a safe pointer to the owner (the planner is a
    member of its owner: a gone owner ends the plan). The move flag and the
    sign-in are tested again right before anything is set or queued, since a
    question may stay open while either changes. */
class InstallPlanner
{
public:
    /** Neither is owned; the owner (the library page) holds the planner. */
    InstallPlanner (DownloadManager* downloadManager, juce::Component* owner);
    ~InstallPlanner();

    /** Given the step that carries a plan on; calls it at most once, on the
        message thread, and never when a mandatory update is due. Empty: the
        plan goes on at once. Filled by the main component. */
    std::function<void (std::function<void()> continuation)> versionFloorCheck;

    /** The current sign-in (its token); a plan queues nothing when it
        differs from the one at the press. Empty: not checked. */
    std::function<juce::String()> currentSignIn;

    /** Starts a plan for the product; returns at once. */
    void startInstall (const Product& product, const std::vector<Product>& companions);

    /** The folder the sound library goes to when none was chosen. */
    static juce::File getDefaultLibraryFolder();

    /** The question's text for a companion of this download size. */
    static juce::String libraryLocationMessage (juce::int64 companionDownloadSize, const juce::File& defaultFolder);

private:
    struct Plan;
    using PlanPtr = std::shared_ptr<const Plan>;
    using Step = std::function<void()>;

    void continueInstall (const PlanPtr& plan);
    void offerNotationSetup (const Product& product, Step next);
    void offerDoricoSetup (bool askDorico, Step next);
    void showInstallOffer (const juce::String& title, const juce::String& message, std::function<void (bool)> onAnswer);
    void planAndQueueInstall (const PlanPtr& plan);
    void askLibraryLocation (const Product& companion, const PlanPtr& plan);
    void handleLibraryLocationAnswer (int buttonIndex, const Product& companion, const PlanPtr& plan);
    void applyLibraryFolder (const juce::File& folder, const Product& companion, const PlanPtr& plan);

    /** False (after telling the user, or the log) when the plan must not
        set or queue anything now. */
    bool mayQueue (const PlanPtr& plan);
    void queue (const Product& product, bool log);

    void notice (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message);
    juce::String signInNow() const;

    DownloadManager* downloadManager;
    juce::Component::SafePointer<juce::Component> owner;
    std::unique_ptr<FolderChooser> libraryChooser;

    JUCE_DECLARE_NON_COPYABLE (InstallPlanner)
};
