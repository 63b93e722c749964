#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class AuthManager;

/** Stands in for the account page until the real page is built: it offers
    the operation MainComponent calls and draws nothing of its own (the main
    window's Hub background shows through). It has no Log Out yet (the real
    page brings it with its confirmation). Message thread. */
class AccountPage : public juce::Component
{
public:
    /** The AuthManager is not owned and outlives the page. */
    explicit AccountPage (AuthManager* authManager);

    /** Would rebuild the rows; here it only counts the call. */
    void refresh();

    /** Calls of refresh so far, for tests. */
    int refreshCallsForTesting = 0;

private:
    AuthManager* authManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountPage)
};
