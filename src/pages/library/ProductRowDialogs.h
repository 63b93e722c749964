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

    /** Tells the user why the installed program could not be started (on the
        message thread, also when the row is gone by then); the launcher
        logged it. */
    platform::Launcher::FailureCallback noticeWhenNotStarted();

    void confirmReinstall (bool soundLibrary);
    void confirmUninstall();
    void uninstallNow();
    /** Forgets the product whose files are on a missing drive (the user said so). */
    void forgetNow();
    /** Says why the uninstall cannot go ahead; false when it can. */
    bool refuseUninstall();

private:
    GlassProductRow& row;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductRowDialogs)
};
