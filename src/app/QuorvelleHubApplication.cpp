#include "app/QuorvelleHubApplication.h"

#include "app/HubLocationFile.h"
#include "app/MainComponent.h"
#include "downloads/DownloadManager.h"
#include "platform/KnownFolders.h"
#include "platform/Launcher.h"
#include "platform/NativeWindow.h"
#include "platform/SingleInstanceGuard.h"
#include "platform/WindowFrame.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"
#include "services/HubVersion.h"
#include "services/UiScale.h"
#include "services/WindowFit.h"
#include "ui/kit/HubLookAndFeel.h"
#include "ui/kit/QuestionBox.h"
#include "update/SelfUpdateSwap.h"

QuorvelleHubApplication::MainWindow::MainWindow (const juce::String& name, juce::Component* content)
    : DocumentWindow (name, juce::Colour (0xff1a1a1a), DocumentWindow::allButtons, false)
{
    // Off the desktop until set up: on the desktop, switching to the native
    // title bar and making the window resizable each destroy and re-create
    // the system window, and the framework maps it on the way, so an empty
    // window flashed up and vanished again while the content was built.
    setUsingNativeTitleBar (true);
    setContentOwned (content, true);
    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);

    // At a large window scale the content's size can exceed the screen: the
    // first window fits the work area with its frame, centred. Until the
    // framework knows the frame, the place it gives a window is where the
    // window manager puts the frame's top left.
    const juce::Point<int> wanted (getWidth(), getHeight());
    const auto placeOn = [this, wanted] (const WindowFit::Screen& screen, juce::Point<int> insideOffset)
    {
        const auto placed = WindowFit::firstPlacement (wanted, { minimumWidth, minimumHeight }, screen);
        setResizeLimits (placed.minimum.x, placed.minimum.y, maximumWidth, maximumHeight);
        setBounds (placed.bounds + insideOffset);
        fittedDisplay = screen.area;
    };
    placeOn (WindowFit::screenOf (*this), {});
    // The place stays in what the window manager reads, whenever it reads
    // it: the framework drops it at the first configure event it handles.
    platform::keepPlacementInSizeHints (*this);
    addToDesktop();

    // The frame the window manager will draw around it, asked for now that
    // the window exists, before it is shown: centred with its true frame.
    const auto screen = WindowFit::screenOf (*this, frameAnswerWaitMs);
    if (platform::WindowFrame::extentsOf (*this).has_value())
    {
        // The framework reads the frame when it next places the window; from
        // then on the place it is given is that of its inside.
        setBounds (getBounds().translated (0, 1));
        const auto perUnit = screen.pixelsPerUnit;
        placeOn (screen, { juce::roundToInt (screen.frame.getLeft() / perUnit), juce::roundToInt (screen.frame.getTop() / perUnit) });
    }
}

void QuorvelleHubApplication::MainWindow::fitToScreen()
{
    const auto screen = WindowFit::screenOf (*this);
    fittedDisplay = screen.area;
    const auto placed = WindowFit::fit (getBounds(), { minimumWidth, minimumHeight }, screen);
    setResizeLimits (placed.minimum.x, placed.minimum.y, maximumWidth, maximumHeight);
    if (! isFullScreen() && ! isMinimised() && placed.bounds != getBounds())
        setBounds (placed.bounds);
}

void QuorvelleHubApplication::MainWindow::parentSizeChanged()
{
    juce::DocumentWindow::parentSizeChanged();
    // The window scale or the displays changed: the size in the window's own
    // pixels stays where the screen has room for it.
    if (isOnDesktop())
        fitToScreen();
}

void QuorvelleHubApplication::MainWindow::moved()
{
    juce::DocumentWindow::moved();
    // On another screen now: fitted to it once the move is over (a drag
    // goes on while the pointer is held).
    if (isOnDesktop() && ! fittedDisplay.isEmpty() && WindowFit::displayAreaOf (*this) != fittedDisplay)
        startTimer (moveSettleMs);
}

void QuorvelleHubApplication::MainWindow::timerCallback()
{
    if (juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown())
        return;   // still being dragged: looked at again shortly
    stopTimer();
    fitToScreen();
}

void QuorvelleHubApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

bool QuorvelleHubApplication::MainWindow::keyPressed (const juce::KeyPress& key)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    const bool focusNowhere = focused == nullptr || focused == this || ! isParentOf (focused) || ! focused->isShowing();
    if (key.getKeyCode() == juce::KeyPress::tabKey && focusNowhere)
    {
        if (auto traverser = createKeyboardFocusTraverser())
        {
            const auto controls = traverser->getAllComponents (this);
            if (! controls.empty())
            {
                (key.getModifiers().isShiftDown() ? controls.back() : controls.front())->grabKeyboardFocus();
                return true;
            }
        }
    }
    return juce::DocumentWindow::keyPressed (key);
}

QuorvelleHubApplication::QuorvelleHubApplication() = default;

QuorvelleHubApplication::~QuorvelleHubApplication()
{
    if (lookAndFeel != nullptr && &juce::LookAndFeel::getDefaultLookAndFeel() == lookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    lookAndFeel.reset();
    mainWindow.reset();
}

const juce::String QuorvelleHubApplication::getApplicationName() { return HubVersion::name; }
const juce::String QuorvelleHubApplication::getApplicationVersion() { return HubVersion::version; }

// Only one Hub per user runs, but the per-user guard below decides that, not
// the framework: JUCE 7.0.5 turns its own mechanism on for every desktop build
// whatever JUCE_HANDLE_MULTIPLE_INSTANCES says, and it takes a machine-wide
// lock ("/var/tmp/juceAppLock_Quorvelle Hub") that never hands over on Linux:
// any other user's Hub, or a test's, would make this start end silently (and
// a Hub restarted by its self-update would not come back). Answering true
// keeps the framework out of it.
bool QuorvelleHubApplication::moreThanOneInstanceAllowed() { return true; }

QuorvelleHubApplication::StartDecision QuorvelleHubApplication::becomePrimaryInstance (const juce::String& commandLine)
{
    // Locked in the data folder too: a Hub of another session (another or no
    // runtime folder) must not run on the same folders.
    instanceGuard = std::make_unique<platform::SingleInstanceGuard> (HubVersion::name,
                                                                      getHubDataFolder().getChildFile ("hub.lock"));
    instanceGuard->onAnotherInstance = [this] (const juce::String& otherCommandLine)
    {
        anotherInstanceStarted (otherCommandLine);
    };

    using Outcome = platform::SingleInstanceGuard::Outcome;
    const auto outcome = instanceGuard->acquire (commandLine);
    if (outcome == Outcome::primary)
        return StartDecision::run;
    if (outcome == Outcome::failed)
    {
        // No lock could be made at all: the Hub runs, but another one may be
        // running on these folders, so the start's recovery and clean-up
        // are left to a start that holds the lock.
        HubLog::getInstance().write ("hub", "the single-instance lock could not be taken; this start settles nothing left "
                                            "by earlier runs");
        DownloadManager::setStartupWorkAllowed (false);
        return StartDecision::runUnguarded;
    }

    instanceGuard.reset();
    if (outcome == Outcome::handedOver)
        return StartDecision::handedOver;   // the running Hub came to the front

    // Running, but it did not answer (another session's Hub, or one that hangs).
    HubLog::writeForOtherInstance ("hub", "Quorvelle Hub is already running on these folders; this start ends");
    return StartDecision::alreadyRunning;
}

void QuorvelleHubApplication::tellAlreadyRunningAndQuit()
{
    auto quitNow = []
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->quit();
    };
    QuestionBox::ask (juce::MessageBoxIconType::InfoIcon, HubVersion::name, alreadyRunningText, { "OK" }, nullptr,
                      [quitNow] (int) { quitNow(); });
    // Started where nobody answers (a script, cron, another session's
    // desktop), the start must still end: the message goes by itself.
    juce::Timer::callAfterDelay (alreadyRunningMessageMs, quitNow);
}

void QuorvelleHubApplication::initialise (const juce::String& commandLine)
{
    // What the system's opener says, and why it failed, belongs in the log,
    // not on the terminal the Hub was started from.
    platform::Launcher::setLogWriter ([] (const juce::String& line) { HubLog::getInstance().write ("open", line); });

    const auto decision = becomePrimaryInstance (commandLine);
    switch (decision)
    {
        case StartDecision::run:
        case StartDecision::runUnguarded:
            break;
        case StartDecision::handedOver:
            quit();
            return;
        case StartDecision::alreadyRunning:
            tellAlreadyRunningAndQuit();
            return;
    }

    // A self-update killed mid-swap may have left the install folder missing
    // (this Hub then runs from the staged or the set-aside build). Put right
    // only by the one Hub that holds the lock: another may be running from
    // those folders.
    SelfUpdateSwap::RecoveryOutcome swap;
    if (decision == StartDecision::run)
    {
        swap = SelfUpdateSwap::recover (platform::KnownFolders::getExecutableFile());
        if (swap.description.isNotEmpty())
            HubLog::getInstance().write ("update", swap.description);
    }

    writeHubLocationFile();

    if (lookAndFeel != nullptr)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    lookAndFeel = std::make_unique<HubLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());

    applyUiScale (getEffectiveUiScale());

    createMainWindow();

    // What an interrupted update left for the user to know.
    if (swap.notice.isNotEmpty())
    {
        QuestionBox::tell (juce::MessageBoxIconType::WarningIcon, SelfUpdateSwap::noticeTitle, swap.notice, mainWindow.get());
        HubLog::getInstance().write ("update", juce::String ("told in the window: \"") + SelfUpdateSwap::noticeTitle + "\"");
    }
}

void QuorvelleHubApplication::createMainWindow()
{
    auto window = std::make_unique<MainWindow> (getApplicationName(), new MainComponent());
    window->setVisible (true);
    mainWindow = std::move (window);
}

void QuorvelleHubApplication::shutdown()
{
    mainWindow.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    lookAndFeel.reset();
    instanceGuard.reset();
}

void QuorvelleHubApplication::anotherInstanceStarted (const juce::String&)
{
    if (mainWindow == nullptr)
        return;

    if (mainWindow->isMinimised())
        mainWindow->setMinimised (false);
    mainWindow->toFront (true);
}

void QuorvelleHubApplication::systemRequestedQuit()
{
    quit();
}
