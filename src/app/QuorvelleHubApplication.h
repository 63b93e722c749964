#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class HubLookAndFeel;
namespace platform { class SingleInstanceGuard; }

/** The application object: single instance per user, one main window. */
class QuorvelleHubApplication : public juce::JUCEApplication
{
public:
    /** The main window, set up completely (native title bar, content,
        resizing, limits, centred with its frame on the screen's work area)
        before it is placed on the desktop once; shown by setVisible.

        It always fits the screen it is on, frame included: when the window
        scale or the displays change, and once a move has brought it to
        another screen, it is made as large as it was where there is room,
        and moved just enough; a minimum that cannot fit gives way to the
        work area's size (WindowFit). */
    class MainWindow : public juce::DocumentWindow,
                       private juce::Timer
    {
    public:
        /** Takes ownership of the content. */
        MainWindow (const juce::String& name, juce::Component* content);
        void closeButtonPressed() override;
        /** Tab while no control has the focus (the page that had it was
            hidden) starts at the window's first control, Shift+Tab at its
            last: the framework's own Tab needs a focused control to move on. */
        bool keyPressed (const juce::KeyPress& key) override;

        /** Fits the window to the screen it is on now (WindowFit::fit), its
            size limits with it. */
        void fitToScreen();

        void parentSizeChanged() override;
        void moved() override;

        static constexpr int minimumWidth = 800;
        static constexpr int minimumHeight = 500;
        static constexpr int maximumWidth = 1920;
        static constexpr int maximumHeight = 1080;
        /** How long the first window waits for the window manager to say
            its frame, and how long a move rests before a window moved to
            another screen is fitted to it. */
        static constexpr int frameAnswerWaitMs = 250;
        static constexpr int moveSettleMs = 300;

    private:
        void timerCallback() override;

        /** The display the window was last fitted to. */
        juce::Rectangle<int> fittedDisplay;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    QuorvelleHubApplication();
    ~QuorvelleHubApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    MainWindow* getMainWindow() const noexcept { return mainWindow.get(); }

    static constexpr const char* alreadyRunningText = "Quorvelle Hub is already running.";
    static constexpr int alreadyRunningMessageMs = 10000;   // how long that message waits for its OK

private:
    /** run: this start holds the single-instance lock; runUnguarded: no
        lock could be made, so this start settles nothing earlier runs left. */
    enum class StartDecision { run, runUnguarded, handedOver, alreadyRunning };

    /** The guard of one Hub per user and set of folders. */
    StartDecision becomePrimaryInstance (const juce::String& commandLine);
    /** Says that a Hub already runs on these folders, then quits on OK or
        after alreadyRunningMessageMs. */
    void tellAlreadyRunningAndQuit();
    void createMainWindow();

    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<HubLookAndFeel> lookAndFeel;
    std::unique_ptr<platform::SingleInstanceGuard> instanceGuard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvelleHubApplication)
};
