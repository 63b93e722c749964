#pragma once

#include "ui/kit/GlassViewport.h"
#include "ui/kit/RowList.h"

#include <juce_gui_basics/juce_gui_basics.h>

class AuthManager;

/** Page 4: who is signed in, Log Out after a confirmation, and the maker's
    account and support web pages. A scrolling list of rows over the main
    window's background; it paints nothing of its own. Message thread. */
class AccountPage : public juce::Component
{
public:
    /** The AuthManager is not owned and outlives the page. */
    explicit AccountPage (AuthManager* authManager);
    ~AccountPage() override;

    /** Rebuilds the rows (the e-mail shown is the one held now). */
    void refresh();

    /** Asks "Log out?"; "Log Out" signs out, anything else does nothing. */
    void confirmLogOut();

    void resized() override;

    /** Read access for tests. */
    const RowList& getRows() const noexcept { return rows; }

private:
    void addAccountSection();
    void layoutRows();

    AuthManager* authManager;
    GlassViewport viewport;
    RowList rows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountPage)
};
