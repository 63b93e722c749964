#pragma once

#include "platform/CodeSignature.h"
#include "platform/Launcher.h"

#include <functional>

/** What the self-update needs of the running Hub and of the system. The
    defaults (forRunningHub) act on this process; tests replace the parts that
    would replace, restart or quit the program running them. Copyable; the
    function objects are called from the worker (startScript) or the message
    thread (the others). */
struct SelfUpdateContext
{
    juce::File executable;          // the running Hub's program file; its folder is the install folder
    int processId = 0;              // the process the update script waits for
    juce::File tempFolder;          // private per-user temporary folder
    platform::CodeSignature::PublicKey publisherKey {};

    /** Starts the update script detached; false when it could not start. */
    std::function<bool (const juce::File& script, const juce::StringArray& arguments)> startScript;
    /** Asks the application to quit. */
    std::function<void()> requestQuit;
    /** Shows the file in the file manager; a failure reaches the callback later. */
    std::function<bool (const juce::File&, platform::Launcher::FailureCallback)> revealFile;
    /** Opens an address from outside data in the browser; a failure reaches
        the callback later. */
    std::function<bool (const juce::String&, platform::Launcher::FailureCallback)> openUrl;

    int quitDelayMs = 600;

    static SelfUpdateContext forRunningHub();
};
