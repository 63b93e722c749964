#pragma once

#include "platform/Launcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The one notice the Hub shows when an address, a file or a folder could
    not be opened: what could not be opened, in plain words, and that nothing
    on this computer is set up to open it (or that it is gone). The technical
    reason (the opener's exit status) is in the log, where the launcher wrote
    it. Message thread. */
class OpenFailureNotice
{
public:
    enum class Kind
    {
        address,   // a web page or link
        mail,      // a mail address ("mailto:")
        file,
        folder
    };

    /** A failure callback for the launcher that shows the notice. what names
        the thing as the sentence needs it ("the account page"); address (a web
        address or a path), when given, is shown so the user can open it
        another way. The notice is
        centred over the component's window while it exists, else over the
        screen. */
    static platform::Launcher::FailureCallback whenNotOpened (const juce::String& what, Kind kind,
                                                              juce::Component* near,
                                                              const juce::String& address = {});

    static juce::String titleFor (const juce::String& what);
    static juce::String messageFor (const juce::String& what, Kind kind, const platform::Launcher::Failure& failure,
                                    const juce::String& address);

    /** Shows the notice now. */
    static void show (const juce::String& what, Kind kind, const platform::Launcher::Failure& failure,
                      juce::Component* near, const juce::String& address = {});
};
