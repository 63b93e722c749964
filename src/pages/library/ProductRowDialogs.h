#pragma once

#include "platform/Launcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

class GlassProductRow;

/** The questions and notices of one library row: confirming a reinstall,
    confirming and carrying out an uninstall (or saying why it cannot go
    ahead), and telling the user why something could not be opened or
    started. Reads the row's product, callbacks and sizes; owned by the row,
    so it lives exactly as long. Message thread. */
class ProductRowDialogs
{
public:
    explicit ProductRowDialogs (GlassProductRow& row) : row (row) {}

    /** Logs and tells the user why something could not be opened or started
        (on the message thread, also when the row is gone by then). */
    platform::Launcher::FailureCallback noticeOnFailure (const juce::String& title, const juce::String& failed);
    platform::Launcher::FailureCallback noticeWhenNotOpened (const juce::String& what);

    void confirmReinstall (bool soundLibrary);
    void confirmUninstall();
    void uninstallNow();
    /** Says why the uninstall cannot go ahead; false when it can. */
    bool refuseUninstall();

private:
    GlassProductRow& row;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductRowDialogs)
};
