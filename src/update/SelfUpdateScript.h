#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** The update script that replaces the Hub's program files once the Hub has
    quit, then restarts it. On Linux the Hub has already renamed the new
    build's files into place (see SelfUpdateSwap) and the script only waits
    and restarts; the command script copies over the install.

    Linux: a fixed POSIX shell script. Nothing from outside is ever part of
    its text: every path reaches it as a positional argument (the script runs
    as `/bin/sh <script> <arguments...>`) and is only used quoted, so no file
    or folder name can become a command.

    Windows: a command script whose text carries the paths. Each path is made
    safe for a double-quoted batch argument or refused (see quotePathForCommandScript).

    Pure functions; any thread. */
class SelfUpdateScript
{
public:
    struct Paths
    {
        juce::String newProgramFolder;   // inside the unpacked folder (command script: copied from there)
        juce::String installFolder;      // the running Hub's folder
        juce::String executable;         // the running Hub's program file
        juce::String unpackedFolder;
        juce::String archive;
        juce::String logFile;            // POSIX only; the command script logs to %TEMP%
    };

    static constexpr const char* posixScriptName = "quorvelle-hub-selfupdate.sh";
    static constexpr const char* windowsScriptName = "quorvelle-hub-selfupdate.cmd";
    static constexpr const char* logName = "QuorvelleHub-SelfUpdate.log";

    /** The POSIX script's text: always the same. */
    static juce::String getPosixScriptText();

    /** The arguments after the script's path, in the order the script reads them. */
    static juce::StringArray getPosixScriptArguments (int processId, const Paths& paths);

    /** The command script, or nothing when a path cannot be written safely. */
    static std::optional<juce::String> buildWindowsScript (int processId, const Paths& paths);

    /** A path as it may stand between double quotes in a command script:
        every "%" doubled (a single one would start a variable), a trailing
        separator dropped (before a closing quote it would escape the quote;
        a drive root keeps its meaning as "C:\."). Nothing when the path is
        empty or holds a double quote or a control character, which cannot be
        written inside quotes at all. */
    static std::optional<juce::String> quotePathForCommandScript (const juce::String& path);
};
