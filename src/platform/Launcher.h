#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace platform
{

/** Starts other programs with an argument vector (posix_spawn, detached and
    reaped), never through a shell: nothing in a URL or a file name can become
    a command. Callable from the message thread.

    Each call may take a failure callback: it is called later on the message
    thread, at most once, when the opener or the program could not be started,
    or when the opener ended with a failure (its exit status is waited for on
    a thread of its own). It is not called for addresses refused as unsafe. A
    caller that may be gone by then guards itself (a safe pointer).

    The opener's own output (standard output and error) never reaches the
    terminal: each line goes to the log writer, as does every failure with
    its reason (exit status included).

    From a call with a failure callback until the opener has answered,
    OpenerWait says the Hub is waiting. */
class Launcher
{
public:
    struct Failure
    {
        enum class Cause
        {
            noProgram,   // nothing on this system opened it (the opener failed or is missing)
            missing,     // the file or folder is not there
            notStarted   // a program could not be started
        };

        Cause cause = Cause::noProgram;
        /** For the log: "xdg-open ended with exit status 3 (...)". */
        juce::String reason;
    };

    using FailureCallback = std::function<void (const Failure&)>;

    /** Where the opener's output lines and the failures are written; set once
        at start-up (the writer is called on any thread and must outlive every
        launch). Without one they are dropped. */
    using LogWriter = std::function<void (const juce::String& line)>;
    static void setLogWriter (LogWriter writer);

    enum class UrlSource
    {
        trusted,      // the Hub's own fixed addresses
        outsideData   // catalogue, messages, web pages: absolute http/https only
    };

    /** Opens the address in the user's browser (xdg-open). Outside data opens
        only when absolute http or https, or mailto when allowMailto is set.
        Returns false when refused or when nothing could be started. */
    static bool openUrl (const juce::String& url, UrlSource source = UrlSource::outsideData,
                         bool allowMailto = false, FailureCallback onFailure = {});

    /** Shows the file selected in the file manager (FileManager1.ShowItems
        over D-Bus), else opens its parent folder. */
    static bool revealFile (const juce::File& file, FailureCallback onFailure = {});

    /** Opens the file with the user's default application for its type
        (the opener gets the full path as its one argument). False when the
        file does not exist or nothing could be started. */
    static bool openFile (const juce::File& file, FailureCallback onFailure = {});

    /** Starts the program detached with the given arguments. Its exit status
        is not judged: a program may run for hours and end as it likes. */
    static bool startProgram (const juce::File& program, const juce::StringArray& arguments,
                              FailureCallback onFailure = {});

    /** True when the address is an absolute http/https address (or mailto when
        allowed) without control characters. */
    static bool isOpenableUrl (const juce::String& url, bool allowMailto);

    /** The program used to open addresses and folders. QUORVELLE_URL_OPENER
        replaces xdg-open (tests check exactly what it receives). */
    static juce::String getOpenerProgram();
};

} // namespace platform
