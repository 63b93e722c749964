#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class AuthManager;

/** Stands in for the administration page until the real page is built: it
    offers the operations MainComponent calls and keeps the selected tab as
    the real tab bar will. It draws nothing of its own (the main window's Hub
    background shows through) and makes no request. Message thread. */
class AdminPage : public juce::Component
{
public:
    /** The AuthManager is not owned and outlives the page. */
    explicit AdminPage (AuthManager* authManager);

    /** Run when a request of the page is answered 401 or 403. */
    std::function<void()> onAccessDenied;

    /** Shows a tab ("Products", "Users" or "Messages"); here it only selects
        it and counts the call. */
    void showTab (const juce::String& tabName);

    /** The selected tab: "Products" until another one is shown. */
    juce::String getSelectedTab() const { return selectedTab; }

    /** Calls of showTab so far, for tests. */
    int showTabCallsForTesting = 0;

private:
    AuthManager* authManager;
    juce::String selectedTab { "Products" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdminPage)
};
