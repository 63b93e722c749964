#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class AuthManager;
class DownloadManager;

/** Stands in for the settings page until the real page is built: it offers
    the operations MainComponent calls and shows no rows. It draws nothing of
    its own (the main window's Hub background shows through). Message
    thread. */
class SettingsPage : public juce::Component
{
public:
    /** (ok, latest version, download address) of a version check. */
    using CheckResult = std::function<void (bool ok, const juce::String& latestVersion, const juce::String& downloadUrl)>;

    /** Neither service is owned; both outlive the page. */
    SettingsPage (DownloadManager* downloadManager, AuthManager* authManager);

    /** Run by "Check Now" with the step that shows the answer. */
    std::function<void (CheckResult continuation)> onCheckForUpdates;
    /** Run by the version row's "Update" button. */
    std::function<void (const juce::String& latestVersion, const juce::String& downloadUrl)> onUpdateNow;

    /** Would refresh every row; here it only counts the call. */
    void refreshAll();

    /** Calls of refreshAll so far, for tests. */
    int refreshAllCallsForTesting = 0;

private:
    DownloadManager* downloadManager;
    AuthManager* authManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPage)
};
