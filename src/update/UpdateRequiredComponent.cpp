/*
 * Shows the offer of a newer build and walks it through the states idle, downloading, installing,
 * then either a quit, a manual install or a failure, with updateForState redrawing the labels,
 * buttons, progress bar and keyboard focus for each state. On the user's click, the download and
 * then the install run one after the other on the single worker thread the page owns. The worker
 * reports back only through messages posted to the message thread. Each posted message carries the
 * page's SafePointer and does nothing once the page is gone.
 */
#include "update/UpdateRequiredComponent.h"

#include "services/HubLog.h"

#include "ui/kit/FocusVisibility.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubFont.h"
#include "ui/kit/KeyboardFocus.h"
#include "ui/kit/OpenFailureNotice.h"
#include "update/SelfUpdate.h"

namespace updatepage_detail
{
    const juce::Colour textColour { 0xfff2f2f7 };
    const juce::Colour secondaryText { 0xff9a9aad };
    const juce::Colour mutedText { 0xff8b8b9d };
    const juce::Colour violet { 0xff8b5cf6 };
    const juce::Colour raised { 0xff262633 };

    const char* const idleText = "A newer version of Quorvelle Hub is available.\n"
                                 "It will download, install and relaunch automatically.";
    const char* const downloadingText = "Downloading the latest version...";
    const char* const installingText = "Installing the update...\n"
                                       "The app will quit and relaunch itself in a moment.";
    const char* const manualText = "Automatic install wasn't possible. In the folder that just\n"
                                   "opened, copy Quorvelle Hub over your installed copy,\n"
                                   "then reopen the app.";

    // Every entry goes to the log under the "update" heading.
    void log (const juce::String& text)
    {
        HubLog::getInstance().write ("update", text);
    }

    void styleLabel (juce::Label& label, const juce::Font& font, juce::Colour colour)
    {
        label.setFont (font);
        label.setColour (juce::Label::textColourId, colour);
        label.setJustificationType (juce::Justification::centred);
    }
}

UpdateRequiredComponent::UpdateRequiredComponent (const juce::String& installed, const juce::String& latest,
                                                  const juce::String& url, bool isMandatory,
                                                  SelfUpdateContext updateContext)
    : installedVersion (installed),
      latestVersion (latest),
      downloadUrl (url),
      mandatory (isMandatory),
      context (std::move (updateContext))
{
    using namespace updatepage_detail;

    // Taken here on the message thread before any worker exists, so workers only ever copy a
    // pointer that is already set.
    selfPointer = this;
    // Fixed before the worker starts, because the download job reads it from the worker thread.
    archiveTarget = context.tempFolder.getChildFile (SelfUpdate::archiveName);

    titleLabel.setText (mandatory ? "Update Required" : "Update Available", juce::dontSendNotification);
    styleLabel (titleLabel, makeHubFont ("Semibold", 28.0f), textColour);
    addAndMakeVisible (titleLabel);

    styleLabel (messageLabel, makeHubFont ("Thin", 14.0f), secondaryText);
    addAndMakeVisible (messageLabel);

    versionLabel.setText ("Installed: v" + installedVersion + "    Latest: v" + latestVersion,
                          juce::dontSendNotification);
    styleLabel (versionLabel, makeHubFont ("Thin", 12.0f), mutedText);
    addAndMakeVisible (versionLabel);

    actionButton.setColour (juce::TextButton::buttonColourId, violet);
    actionButton.setColour (juce::TextButton::textColourOffId, textColour);
    actionButton.addListener (this);
    addAndMakeVisible (actionButton);

    laterButton.setColour (juce::TextButton::buttonColourId, raised);
    laterButton.setColour (juce::TextButton::textColourOffId, secondaryText);
    laterButton.addListener (this);
    // Added hidden; updateForState decides when it shows.
    addChildComponent (laterButton);

    // A track that shows on the panel: the bar, also one of unknown length
    // while the update installs, runs along it.
    progressBar.setColour (juce::ProgressBar::backgroundColourId, juce::Colours::white.withAlpha (0.1f));
    progressBar.setColour (juce::ProgressBar::foregroundColourId, violet);
    // Hidden until a download starts; the bar reads the progress member directly.
    addChildComponent (progressBar);

    state = idle;
    updateForState();
}

UpdateRequiredComponent::~UpdateRequiredComponent()
{
    // Setting the flag first lets a running download or install stop, and joining before the
    // members go keeps the worker from touching a destroyed page.
    cancelRequested = true;
    if (worker.joinable())
        worker.join();

    actionButton.removeListener (this);
    laterButton.removeListener (this);
}

//==============================================================================
void UpdateRequiredComponent::updateForState()
{
    using namespace updatepage_detail;

    // While no control stands (a download or an install runs) the page
    // itself holds the keyboard; it goes back to a control once one stands.
    const bool hadFocus = hasKeyboardFocus (true);
    // Switched on for now so the page can take the keyboard below; the last step sets the lasting
    // value.
    setWantsKeyboardFocus (true);

    // Empty text keeps the button's current caption, and a hidden button is also disabled so it
    // cannot be pressed.
    auto setAction = [this] (const juce::String& text, bool visible)
    {
        if (text.isNotEmpty())
            actionButton.setButtonText (text);
        actionButton.setVisible (visible);
        actionButton.setEnabled (visible);
    };

    switch (state)
    {
        case idle:
            messageLabel.setText (idleText, juce::dontSendNotification);
            setAction ("Update Now", true);
            progressBar.setVisible (false);
            break;

        case downloading:
            messageLabel.setText (downloadingText, juce::dontSendNotification);
            setAction ({}, false);
            progressBar.setVisible (true);
            break;

        case installing:
            messageLabel.setText (installingText, juce::dontSendNotification);
            setAction ({}, false);
            // A value below zero makes the bar show an indeterminate run while the install has no
            // measurable progress.
            progress = -1.0;
            progressBar.setVisible (true);
            break;

        case manualInstall:
            messageLabel.setText (manualText, juce::dontSendNotification);
            setAction ("Quit Now to Finish", true);
            progressBar.setVisible (false);
            break;

        // The message text is not set here, because showFailure sets it just before.
        case failed:
            setAction ("Open Download Page", true);
            progressBar.setVisible (false);
            break;

        default:
            break;
    }

    // An optional update that failed leaves the way back open: the user
    // need not quit the Hub to get past it.
    laterButton.setVisible (! mandatory && (state == idle || state == failed));

    // The action button is preferred over Later; no control stands while downloading or
    // installing.
    juce::Component* control = actionButton.isVisible() ? &actionButton : laterButton.isVisible() ? &laterButton : nullptr;
    // Focus moves only if the page held it. If a showing child other than the page already has
    // focus, such as Later after a failure, it stays there.
    if (hadFocus && isShowing())
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        const bool onAControl = focused != nullptr && focused != this && isParentOf (focused) && focused->isShowing();
        if (control != nullptr && ! onAControl)
            control->grabKeyboardFocus();
        else if (control == nullptr && ! hasKeyboardFocus (false))
            grabKeyboardFocus();
    }
    // The page wants the keyboard only while no control can take it.
    setWantsKeyboardFocus (control == nullptr);

    // Later's visibility changes the panel's height between 300 and 346, so the layout is redone.
    resized();
    repaint();
}

void UpdateRequiredComponent::visibilityChanged()
{
    // Only the first time the page becomes visible takes focus.
    if (! isVisible() || firstFocusTaken)
        return;
    // After the owner has laid the page out and done its own focusing.
    auto page = selfPointer;
    // Deferred so the owner's layout and focusing finish first; the SafePointer skips a page
    // deleted before the message runs.
    juce::MessageManager::callAsync ([page]
    {
        if (page != nullptr)
            page->takeFirstFocus();
    });
}

void UpdateRequiredComponent::takeFirstFocus()
{
    auto& action = actionButton;
    // Nothing is done if focus was already taken, or if the action cannot be pressed, as while a
    // download runs.
    if (firstFocusTaken || ! isShowing() || ! action.isShowing() || ! action.isEnabled())
        return;
    firstFocusTaken = true;

    // The page stands alone in the window: what Space or Return would do is
    // marked from the start, whether the page was opened by mouse or key.
    action.grabKeyboardFocus();
    if (auto* visibility = FocusVisibility::of (*this))
        visibility->noteKeyboardUse();
}

bool UpdateRequiredComponent::keyPressed (const juce::KeyPress& key)
{
    // The framework's buttons answer Return only.
    return KeyboardFocus::pressFocusedButtonOnSpace (key, *this);
}

juce::Rectangle<int> UpdateRequiredComponent::getPanelBounds() const
{
    // For a 1000 by 800 page with Later shown, the panel sits at x 270 (540 / 2) and y 227 (454 /
    // 2). For a page 401 wide, x is -59 / 2 = -29.
    const auto height = laterButton.isVisible() ? panelHeightWithLater : panelHeight;
    // Halved with truncation toward zero, also for a page narrower than the panel.
    const auto x0 = (getWidth() - panelWidth) / 2;
    const auto y0 = (getHeight() - height) / 2;
    return { x0, y0, panelWidth, height };
}

void UpdateRequiredComponent::resized()
{
    const auto panel = getPanelBounds();
    const auto x0 = panel.getX(), y0 = panel.getY();

    // Each row is centred in the 460-wide panel: 30 + 400 + 30 for the labels, 70 + 320 + 70 for
    // the bar, 110 + 240 + 110 for the action and 170 + 120 + 170 for Later.
    titleLabel.setBounds (x0 + 30, y0 + 25, 400, 40);
    messageLabel.setBounds (x0 + 30, y0 + 77, 400, 72);
    versionLabel.setBounds (x0 + 30, y0 + 159, 400, 20);
    progressBar.setBounds (x0 + 70, y0 + 201, 320, 20);
    actionButton.setBounds (x0 + 110, y0 + 227, 240, 40);

    // Later's bottom at 306 fits the 346 panel. Without Later, the action's bottom at 267 fits the
    // 300 panel.
    if (laterButton.isVisible())
        laterButton.setBounds (x0 + 170, y0 + 278, 120, 28);
}

void UpdateRequiredComponent::paint (juce::Graphics& g)
{
    paintHubBackground (g, *this);

    const auto panel = getPanelBounds().toFloat();
    g.setColour (updatepage_detail::raised);
    g.fillRoundedRectangle (panel, 12.0f);
    // The outline uses the fill's colour, since the colour is not changed between the two calls.
    g.drawRoundedRectangle (panel, 12.0f, 1.0f);

    // The keyboard rests on the page while nothing on it can be pressed.
    if (FocusVisibility::isFocusShown (*this))
        drawFocusRing (g, panel.expanded (3.0f), 15.0f);
}

void UpdateRequiredComponent::buttonClicked (juce::Button* button)
{
    if (button == &laterButton)
    {
        if (onLater != nullptr)
            onLater();
        return;
    }

    if (button != &actionButton)
        return;

    switch (state)
    {
        case idle:
            // The joinable check keeps a repeated click from starting a second download.
            if (! worker.joinable())
                startDownload();
            break;

        case manualInstall:
            if (context.requestQuit != nullptr)
                context.requestQuit();
            break;

        case failed:
            // The notice is handed along so the user is told if the page could not be opened.
            if (context.openUrl != nullptr)
                context.openUrl (downloadUrl, OpenFailureNotice::whenNotOpened ("the download page",
                                                                               OpenFailureNotice::Kind::address,
                                                                               this, downloadUrl));
            break;

        default:
            break;
    }
}

//==============================================================================
bool UpdateRequiredComponent::startWorker (std::function<void()> job)
{
    // The std::thread constructor throws std::system_error when no thread can be started; this
    // turns that into a false return.
    try
    {
        worker = std::thread (std::move (job));
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}

void UpdateRequiredComponent::startDownload()
{
    if (worker.joinable())
        return;

    // The page shows the downloading state before the thread starts. The cancel flag is cleared so
    // an earlier request does not stop this download.
    state = downloading;
    progress = 0.0;
    updateForState();
    cancelRequested = false;

    updatepage_detail::log ("Downloading version " + latestVersion + " from " + SelfUpdate::addressForLog (downloadUrl));
    // With no thread, the download is reported as unreachable and the page moves to failed.
    if (! startWorker ([this] { downloadJob(); }))
        showFailure (SelfUpdate::cannotReachText);
}

void UpdateRequiredComponent::startInstall (const juce::String& archivePath)
{
    // Reached through the download job's posted message, so that job is returning or has returned.
    downloadedFile = archivePath;
    state = installing;
    updateForState();

    // Joining before the next assignment is required, because assigning to a joinable std::thread
    // calls std::terminate.
    if (worker.joinable())
        worker.join();

    auto page = selfPointer;
    // The install runs on the worker, so the fallback posts showManualInstall to the message
    // thread through the SafePointer.
    auto fallback = [page]
    {
        juce::MessageManager::callAsync ([page]
        {
            if (page != nullptr)
                page->showManualInstall();
        });
    };

    // If no thread starts, the manual install is offered at once, already on the message thread.
    if (! startWorker ([this, fallback] { installJob (fallback); }))
        showManualInstall();
}

void UpdateRequiredComponent::showFailure (const juce::String& text)
{
    messageLabel.setText (text, juce::dontSendNotification);
    state = failed;
    updateForState();
}

void UpdateRequiredComponent::showManualInstall()
{
    // The folder is revealed only when the archive exists and a reveal callback is set; the state
    // changes either way.
    const juce::File archive (downloadedFile);
    if (downloadedFile.isNotEmpty() && archive.existsAsFile() && context.revealFile != nullptr)
        context.revealFile (archive, OpenFailureNotice::whenNotOpened ("the folder of the downloaded update",
                                                                       OpenFailureNotice::Kind::folder, this,
                                                                       archive.getParentDirectory().getFullPathName()));

    state = manualInstall;
    updateForState();
}

void UpdateRequiredComponent::applyProgress (double fraction, juce::int64 downloaded, juce::int64 total)
{
    progress = fraction;
    // Only a known total updates the text: 5242880 of 10485760 bytes reads "5.0 / 10.0 MB". An
    // unknown total of zero or less keeps the previous text.
    if (total > 0)
        messageLabel.setText (juce::String::formatted ("Downloading the latest version...  %.1f / %.1f MB",
                                                       (double) downloaded / 1048576.0,
                                                       (double) total / 1048576.0),
                              juce::dontSendNotification);
}

//==============================================================================
// Worker thread.

void UpdateRequiredComponent::downloadJob()
{
    const auto page = selfPointer;

    // Called on the worker for each report, and each report is posted separately.
    auto onProgress = [page] (double fraction, juce::int64 downloaded, juce::int64 total)
    {
        juce::MessageManager::callAsync ([page, fraction, downloaded, total]
        {
            if (page != nullptr)
                page->applyProgress (fraction, downloaded, total);
        });
    };

    // Blocks the worker until the download ends, fails or sees the cancel flag.
    const auto outcome = SelfUpdate::download (downloadUrl, archiveTarget, cancelRequested, onProgress);

    using Result = SelfUpdate::DownloadOutcome::Result;
    // A cancel posts nothing, so the page stays as it is, normally because it is being destroyed.
    if (outcome.result == Result::cancelled)
    {
        updatepage_detail::log ("The update download was cancelled");
        return;
    }

    if (outcome.result == Result::downloaded)
        updatepage_detail::log ("Downloaded the update (" + juce::String (archiveTarget.getSize()) + " bytes)");
    else
        updatepage_detail::log ("The update download failed: " + outcome.failureText.replaceCharacter ('\n', ' '));

    // Copied out so the posted message carries values, not references into the worker's stack.
    const auto path = archiveTarget.getFullPathName();
    const auto failureText = outcome.failureText;
    const auto ok = outcome.result == Result::downloaded;

    juce::MessageManager::callAsync ([page, ok, path, failureText]
    {
        if (page == nullptr)
            return;
        if (ok)
            page->startInstall (path);
        else
            page->showFailure (failureText);
    });
}

void UpdateRequiredComponent::installJob (std::function<void()> fallback)
{
    // Blocks the worker; the outcome decides what is posted back.
    const auto outcome = SelfUpdate::install (context, juce::File (downloadedFile), cancelRequested);

    using Result = SelfUpdate::InstallOutcome::Result;
    using updatepage_detail::log;
    switch (outcome.result)
    {
        case Result::scriptStarted:
            log ("The update to " + latestVersion + " is verified; handing over to the update script, "
                 "which replaces and restarts the Hub once it has quit");
            // The page stays in its installing state while the quit is posted.
            postQuit();
            break;

        case Result::manualInstall:
            log ("The update cannot be installed automatically (" + outcome.reason + "); offering it for a manual install");
            fallback();
            break;

        // A refused archive sends the page to failed with the install's own text.
        case Result::rejected:
        {
            log ("The update was refused and deleted: " + outcome.reason);
            const auto page = selfPointer;
            const auto text = outcome.failureText;
            juce::MessageManager::callAsync ([page, text]
            {
                if (page != nullptr)
                    page->showFailure (text);
            });
            break;
        }

        // Nothing is posted, as with a cancelled download.
        case Result::cancelled:
            log ("The update was cancelled before it was installed");
            break;
    }
}

void UpdateRequiredComponent::postQuit()
{
    // Independent of the page: once the script runs, the Hub must go away
    // even if the page is deleted meanwhile.
    auto quit = context.requestQuit;
    // Only the quit callback and its delay are copied, not the page, so the quit still happens
    // after the page is deleted.
    auto delay = context.quitDelayMs;
    juce::MessageManager::callAsync ([quit, delay]
    {
        if (quit != nullptr)
            juce::Timer::callAfterDelay (delay, quit);
    });
}
