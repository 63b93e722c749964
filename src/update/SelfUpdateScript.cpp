#include "update/SelfUpdateScript.h"

juce::String SelfUpdateScript::getPosixScriptText()
{
    // printf '%s' rather than echo: dash's echo would read backslashes in a path.
    // Descriptor 9 holds the swap lock; no child gets it ("9>&-"), so a kill
    // of this script releases it at once.
    return R"SH(#!/bin/sh
# Quorvelle Hub self-update. Started by the Hub just before it quits: waits
# until the Hub's process has ended, then, unless the Hub already exchanged
# the folders, swaps the staged new build (whole, verified, beside the
# install folder) into place by two renames: the install folder aside, the
# staged folder into its place. The restarted Hub removes the old build; a
# Hub starting after a kill finishes or undoes the swap.
# Every path arrives as an argument and is only ever used quoted.
#   $1 Hub process id    $2 staged folder        $3 install folder
#   $4 set-aside folder  $5 Hub executable       $6 unpacked folder
#   $7 update archive    $8 log file             $9 swap lock file
[ "$#" -eq 9 ] || exit 2
pid=$1
staged=$2
install=$3
aside=$4
exe=$5
unpacked=$6
archive=$7
log=$8
lock=$9
case $pid in
    ''|*[!0-9]*) exit 2 ;;
esac

printf 'self-update started %s\n' "$(date)" > "$log"

exec 9>>"$lock"
flock -x 9 >> "$log" 2>&1 || printf 'no swap lock\n' >> "$log"

while kill -0 "$pid" 2>/dev/null; do
    sleep 1 9>&-
done

failed() {
    printf '%s\n' "$1" >> "$log"
    exec 9>&-
    "${QUORVELLE_URL_OPENER:-xdg-open}" "$install" </dev/null >/dev/null 2>&1 &
    exit 1
}

# The Hub exchanged the two folders in one step before it ended where the
# file system can; otherwise the staged folder is still there to rename.
if [ -d "$staged" ]; then
    printf 'swapping %s into %s\n' "$staged" "$install" >> "$log"
    mv -T -- "$install" "$aside" >> "$log" 2>&1 9>&- || failed 'swap failed; the installed version stays'
    if ! mv -T -- "$staged" "$install" >> "$log" 2>&1 9>&-; then
        mv -T -- "$aside" "$install" >> "$log" 2>&1 9>&-
        failed 'swap failed; the installed version stays'
    fi
elif [ ! -d "$aside" ]; then
    failed 'nothing staged; the installed version stays'
fi
exec 9>&-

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

juce::StringArray SelfUpdateScript::getPosixScriptArguments (int processId, const Paths& paths)
{
    return { juce::String (processId), paths.stagedFolder, paths.installFolder, paths.asideFolder, paths.executable,
             paths.unpackedFolder, paths.archive, paths.logFile, paths.lockFile };
}

std::optional<juce::String> SelfUpdateScript::quotePathForCommandScript (const juce::String& path)
{
    if (path.isEmpty() || path.containsChar ('"'))
        return std::nullopt;

    for (auto p = path.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return std::nullopt;

    auto text = path;
    while (text.length() > 1 && (text.endsWithChar ('\\') || text.endsWithChar ('/')))
        text = text.dropLastCharacters (1);

    if (text.length() == 2 && text[1] == ':' && path.length() > 2)
        text += "\\.";   // "C:" alone would mean the drive's current folder

    return text.replace ("%", "%%");
}

std::optional<juce::String> SelfUpdateScript::buildWindowsScript (int processId, const Paths& paths)
{
    const auto newFolder = quotePathForCommandScript (paths.newProgramFolder);
    const auto installFolder = quotePathForCommandScript (paths.installFolder);
    const auto executable = quotePathForCommandScript (paths.executable);
    const auto unpacked = quotePathForCommandScript (paths.unpackedFolder);
    const auto archive = quotePathForCommandScript (paths.archive);

    if (! newFolder || ! installFolder || ! executable || ! unpacked || ! archive || processId <= 0)
        return std::nullopt;

    const juce::String pid (processId);
    juce::String s;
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
