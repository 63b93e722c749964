#pragma once

#include "update/SelfUpdateContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <thread>

/** The page that offers a newer Hub build and, on the user's word, downloads,
    checks and installs it (SelfUpdate), showing its progress. Mandatory
    updates offer no way back; optional ones have "Later" until a download
    starts, and again once it has failed.

    Message thread, except the worker it owns: the download and then the
    install run on that one thread, which reports back through posted
    messages holding a safe pointer to the page. Destruction sets the cancel
    flag and joins the worker. */
class UpdateRequiredComponent : public juce::Component,
                                public juce::Button::Listener
{
public:
    enum State
    {
        idle = 0,
        downloading = 1,
        installing = 2,
        manualInstall = 3,
        failed = 4
    };

    static constexpr int panelWidth = 460;
    static constexpr int panelHeightWithLater = 346;
    static constexpr int panelHeight = 300;

    UpdateRequiredComponent (const juce::String& installedVersion, const juce::String& latestVersion,
                             const juce::String& downloadUrl, bool mandatory,
                             SelfUpdateContext context = SelfUpdateContext::forRunningHub());
    ~UpdateRequiredComponent() override;

    /** Run by "Later"; set by the owner only when the update is not mandatory. */
    std::function<void()> onLater;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    /** Once shown, the keyboard is on the page's action, and its mark shows
        (Space and Return act there at once). */
    void visibilityChanged() override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }
    void buttonClicked (juce::Button*) override;

    void updateForState();
    void startDownload();
    void startInstall (const juce::String& archivePath);
    void showFailure (const juce::String& text);
    void showManualInstall();

    // For the owner's and the tests' eyes.
    int getState() const noexcept { return state; }
    bool isMandatory() const noexcept { return mandatory; }
    double getProgress() const noexcept { return progress; }
    const juce::String& getDownloadedFile() const noexcept { return downloadedFile; }
    juce::Rectangle<int> getPanelBounds() const;
    juce::Label& getTitleLabel() noexcept { return titleLabel; }
    juce::Label& getMessageLabel() noexcept { return messageLabel; }
    juce::Label& getVersionLabel() noexcept { return versionLabel; }
    juce::TextButton& getActionButton() noexcept { return actionButton; }
    juce::TextButton& getLaterButton() noexcept { return laterButton; }
    juce::ProgressBar& getProgressBar() noexcept { return progressBar; }
    bool hasJoinableWorker() const noexcept { return worker.joinable(); }

private:
    void downloadJob();
    void installJob (std::function<void()> fallback);

    void applyProgress (double fraction, juce::int64 downloaded, juce::int64 total);
    void takeFirstFocus();
    void postQuit();
    bool startWorker (std::function<void()> job);

    juce::String installedVersion;
    juce::String latestVersion;
    juce::String downloadUrl;
    int state = idle;
    bool mandatory = false;
    bool firstFocusTaken = false;

    juce::Label titleLabel, messageLabel, versionLabel;
    juce::TextButton actionButton;
    juce::TextButton laterButton { "Later" };
    double progress = 0.0;
    juce::ProgressBar progressBar { progress };

    std::thread worker;
    std::atomic<bool> cancelRequested { false };
    juce::String downloadedFile;

    SelfUpdateContext context;
    // Read by the worker; fixed before it starts.
    juce::File archiveTarget;
    // Taken once on the message thread; workers only copy it into their
    // posted messages, which test it on the message thread.
    juce::Component::SafePointer<UpdateRequiredComponent> selfPointer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateRequiredComponent)
};
