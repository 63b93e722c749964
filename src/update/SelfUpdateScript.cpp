/*
 * Builds the two scripts that restart the program after a self-update. The POSIX script is fixed
 * text, and it reads every path from its positional arguments. The Windows command script has its
 * paths written into its text, after quotePathForCommandScript has accepted each one.
 * getPosixScriptArguments must return values in the same $1 to $6 order that the shell text reads,
 * so the two must change together. buildWindowsScript quotes every path before it writes any text,
 * so a refused path never yields a partial script.
 */
#include "update/SelfUpdateScript.h"

// The script exits with 2 unless it gets exactly six arguments and a pid made only of digits. It
// then polls once a second until that pid is gone. If the executable is not runnable, it opens the
// install folder with the opener, which the environment may override, and exits with 1. The fourth
// argument is removed only when its name ends in the expected unpacked-folder name, so a wrong
// path there deletes nothing outside it.
juce::String SelfUpdateScript::getPosixScriptText()
{
    // printf '%s' rather than echo: dash's echo would read backslashes in a path.
    return R"SH(#!/bin/sh
# Quorvelle Hub self-update. Started by the Hub once the new build's files
# are in place: waits until the Hub's process has ended, starts the Hub from
# its usual path and cleans up. It changes nothing in the install folder: a
# Hub that was stopped while it replaced its files completes or undoes that
# itself at its next start, which this script makes.
# Every path arrives as an argument and is only ever used quoted.
#   $1 Hub process id    $2 install folder    $3 Hub executable
#   $4 unpacked folder   $5 update archive    $6 log file
[ "$#" -eq 6 ] || exit 2
pid=$1
install=$2
exe=$3
unpacked=$4
archive=$5
log=$6
case $pid in
    ''|*[!0-9]*) exit 2 ;;
esac

printf 'self-update started %s\n' "$(date)" > "$log"

while kill -0 "$pid" 2>/dev/null; do
    sleep 1
done

if [ ! -x "$exe" ]; then
    printf 'restart failed: no program at %s\n' "$exe" >> "$log"
    "${QUORVELLE_URL_OPENER:-xdg-open}" "$install" </dev/null >/dev/null 2>&1 &
    exit 1
fi

printf 'starting %s\n' "$exe" >> "$log"
"$exe" </dev/null >/dev/null 2>&1 &
printf 'restarted pid %s\n' "$!" >> "$log"

case $unpacked in
    */QuorvelleHub-update-unpacked) rm -rf -- "$unpacked" ;;
esac
rm -f -- "$archive"
rm -f -- "$0"
exit 0
)SH";
}

// The order must match the script's $1 pid, $2 install, $3 executable, $4 unpacked, $5 archive and
// $6 log. newProgramFolder is not passed because this script copies nothing.
juce::StringArray SelfUpdateScript::getPosixScriptArguments (int processId, const Paths& paths)
{
    return { juce::String (processId), paths.installFolder, paths.executable, paths.unpackedFolder,
             paths.archive, paths.logFile };
}

std::optional<juce::String> SelfUpdateScript::quotePathForCommandScript (const juce::String& path)
{
    // An empty path would become a bare pair of quotes, and a quote inside the path would end the
    // argument early.
    if (path.isEmpty() || path.containsChar ('"'))
        return std::nullopt;

    // Characters below space and DEL are refused, since a CR or LF would split the script's
    // command line.
    for (auto p = path.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return std::nullopt;

    auto text = path;
    // At least one character is always kept. For example, "D:\Apps\" becomes "D:\Apps".
    while (text.length() > 1 && (text.endsWithChar ('\\') || text.endsWithChar ('/')))
        text = text.dropLastCharacters (1);

    // For example, "D:\" strips to "D:". Because the original was longer than two characters, it
    // becomes "D:\.". A path given as exactly "D:" is left as it is.
    if (text.length() == 2 && text[1] == ':' && path.length() > 2)
        text += "\\.";   // "C:" alone would mean the drive's current folder

    // For example, "a%b" becomes "a%%b", which the script file reads back as one percent sign.
    return text.replace ("%", "%%");
}

std::optional<juce::String> SelfUpdateScript::buildWindowsScript (int processId, const Paths& paths)
{
    const auto newFolder = quotePathForCommandScript (paths.newProgramFolder);
    const auto installFolder = quotePathForCommandScript (paths.installFolder);
    const auto executable = quotePathForCommandScript (paths.executable);
    const auto unpacked = quotePathForCommandScript (paths.unpackedFolder);
    const auto archive = quotePathForCommandScript (paths.archive);

    // A process id of zero or below is refused. logFile is never checked, since this script logs
    // under %TEMP%.
    if (! newFolder || ! installFolder || ! executable || ! unpacked || ! archive || processId <= 0)
        return std::nullopt;

    const juce::String pid (processId);
    juce::String s;
    // The wait loop repeats while find matches the pid in tasklist's output (errorlevel 0),
    // pausing with two loopback pings. A robocopy exit code of 8 or more counts as failure: the
    // script opens the install folder and exits without starting the program. Otherwise it starts
    // the program, then deletes the unpacked folder, the archive and itself (%~f0).
    s << "@echo off\r\n"
      << "chcp 65001 >nul\r\n"                      // the file is UTF-8: read it so
      << "setlocal DisableDelayedExpansion\r\n"      // a "!" in a path stays a "!"
      << "set LOG=\"%TEMP%\\QuorvelleHub-SelfUpdate.log\"\r\n"
      << "echo self-update started %DATE% %TIME% > %LOG%\r\n"
      << ":wait\r\n"
      << "tasklist /FI \"PID eq " << pid << "\" 2>nul | find \"" << pid << "\" >nul\r\n"
      << "if not errorlevel 1 (\r\n"
      << "  ping -n 2 127.0.0.1 >nul\r\n"
      << "  goto wait\r\n"
      << ")\r\n"
      << "robocopy \"" << *newFolder << "\" \"" << *installFolder << "\" /E /R:2 /W:1 >> %LOG% 2>&1\r\n"
      << "if errorlevel 8 (\r\n"
      << "  echo robocopy failed >> %LOG%\r\n"
      << "  start \"\" \"" << *installFolder << "\"\r\n"
      << "  exit /b 1\r\n"
      << ")\r\n"
      << "start \"\" \"" << *executable << "\"\r\n"
      << "rmdir /s /q \"" << *unpacked << "\"\r\n"
      << "del /q \"" << *archive << "\"\r\n"
      << "del /q \"%~f0\"\r\n";
    return s;
}
