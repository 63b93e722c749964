/*
 * Tests the two scripts that finish a self-update after the running program exits. The Windows
 * command script is checked as exact text, and for how each path is escaped or refused in every
 * slot. The POSIX shell script is really run under /bin/sh against a FakeInstall whose folder
 * names carry shell syntax, with a sleeping child process standing in for the running program.
 * Each POSIX test writes the script text to disk, starts it with its argument list, and then polls
 * files that the script or the fake program write to judge what happened.
 */
#include <gtest/gtest.h>

#include "platform/Launcher.h"
#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"
#include "update/SelfUpdateScript.h"

#include <csignal>
#include <cstdlib>

namespace
{

// Fixed Windows paths with spaces in the install folder name. They are the base of the exact-text
// test, and each slot test overwrites one field of them; logFile stays unset, and the expected
// script takes its log from %TEMP% instead.
SelfUpdateScript::Paths windowsPaths()
{
    SelfUpdateScript::Paths p;
    p.newProgramFolder = "C:\\Users\\Ann\\AppData\\Local\\Temp\\QuorvelleHub-update-unpacked\\Quorvelle Hub";
    p.installFolder = "C:\\Users\\Ann\\AppData\\Local\\Programs\\Quorvelle Hub";
    p.executable = "C:\\Users\\Ann\\AppData\\Local\\Programs\\Quorvelle Hub\\QuorvelleHub.exe";
    p.unpackedFolder = "C:\\Users\\Ann\\AppData\\Local\\Temp\\QuorvelleHub-update-unpacked";
    p.archive = "C:\\Users\\Ann\\AppData\\Local\\Temp\\QuorvelleHub-update.zip";
    return p;
}

} // namespace

TEST (SelfUpdateScript, CommandScriptSwitchesToUtf8FirstAndWaitsCopiesRestartsAndCleansUp)
{
    // 4242 is the pid the script polls, so it appears both in the tasklist filter and in the find
    // that tests its output.
    const auto text = SelfUpdateScript::buildWindowsScript (4242, windowsPaths());
    ASSERT_TRUE (text.has_value());

    // The wait loop repeats while tasklist still lists the pid, and ping -n 2 pauses about a
    // second per round. A robocopy exit code of 8 or more means failure: the install folder is
    // opened instead of the program, and the unpacked files and archive are kept. On success the
    // last line deletes the script itself through %~f0.
    const juce::String expected =
        "@echo off\r\n"
        "chcp 65001 >nul\r\n"
        "setlocal DisableDelayedExpansion\r\n"
        "set LOG=\"%TEMP%\\QuorvelleHub-SelfUpdate.log\"\r\n"
        "echo self-update started %DATE% %TIME% > %LOG%\r\n"
        ":wait\r\n"
        "tasklist /FI \"PID eq 4242\" 2>nul | find \"4242\" >nul\r\n"
        "if not errorlevel 1 (\r\n"
        "  ping -n 2 127.0.0.1 >nul\r\n"
        "  goto wait\r\n"
        ")\r\n"
        "robocopy \"C:\\Users\\Ann\\AppData\\Local\\Temp\\QuorvelleHub-update-unpacked\\Quorvelle Hub\" "
        "\"C:\\Users\\Ann\\AppData\\Local\\Programs\\Quorvelle Hub\" /E /R:2 /W:1 >> %LOG% 2>&1\r\n"
        "if errorlevel 8 (\r\n"
        "  echo robocopy failed >> %LOG%\r\n"
        "  start \"\" \"C:\\Users\\Ann\\AppData\\Local\\Programs\\Quorvelle Hub\"\r\n"
        "  exit /b 1\r\n"
        ")\r\n"
        "start \"\" \"C:\\Users\\Ann\\AppData\\Local\\Programs\\Quorvelle Hub\\QuorvelleHub.exe\"\r\n"
        "rmdir /s /q \"C:\\Users\\Ann\\AppData\\Local\\Temp\\QuorvelleHub-update-unpacked\"\r\n"
        "del /q \"C:\\Users\\Ann\\AppData\\Local\\Temp\\QuorvelleHub-update.zip\"\r\n"
        "del /q \"%~f0\"\r\n";
    // An exact comparison, so any change to spacing, quoting or the CRLF line ends fails here.
    EXPECT_EQ (*text, expected);
}

TEST (SelfUpdateScript, CommandScriptPathsAreEscapedOrRefused)
{
    struct Case
    {
        const char* name;
        juce::String path;
        // std::nullopt means the path is refused, not escaped.
        std::optional<juce::String> expected;
    };

    // Worked cases: "100%" becomes "100%%" because cmd expands %...% even inside quotes. Trailing
    // separators are cut so no backslash sits right before a closing quote. "D:\" becomes "D:\."
    // so cutting does not leave a bare "D:". &|^<>!() stay as they are because the path is quoted
    // and delayed expansion is off. Quotes, control characters, DEL and the empty string are
    // refused.
    const std::vector<Case> cases {
        { "percent doubled", "C:\\Users\\100% Ann\\%PATH%\\Hub", juce::String ("C:\\Users\\100%% Ann\\%%PATH%%\\Hub") },
        { "trailing backslash dropped", "C:\\Programs\\Quorvelle Hub\\", juce::String ("C:\\Programs\\Quorvelle Hub") },
        { "several trailing separators dropped", "C:\\Programs\\Hub\\/\\", juce::String ("C:\\Programs\\Hub") },
        { "drive root keeps meaning", "D:\\", juce::String ("D:\\.") },
        { "UNC share", "\\\\server\\share\\Hub\\", juce::String ("\\\\server\\share\\Hub") },
        { "shell characters stay literal inside quotes", "C:\\a&b|c^d<e>f!g(h)", juce::String ("C:\\a&b|c^d<e>f!g(h)") },
        { "non-ASCII kept as is", juce::String::fromUTF8 ("C:\\Users\\Zo\xc3\xab\\\xe6\x97\xa5\xe6\x9c\xac"),
          juce::String::fromUTF8 ("C:\\Users\\Zo\xc3\xab\\\xe6\x97\xa5\xe6\x9c\xac") },
        { "double quote refused", "C:\\Users\\a\" & calc & \"\\Hub", std::nullopt },
        { "line feed refused", "C:\\Users\\a\r\ndel /q C:\\x", std::nullopt },
        { "tab refused", "C:\\Users\\a\tb", std::nullopt },
        { "escape character refused", juce::String ("C:\\a") + juce::String::charToString (0x1b) + "b", std::nullopt },
        { "DEL character refused", juce::String ("C:\\a") + juce::String::charToString (0x7f), std::nullopt },
        { "empty refused", "", std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The quoting function returns the escaped text without the surrounding quotes; the script
        // adds those.
        EXPECT_EQ (SelfUpdateScript::quotePathForCommandScript (c.path), c.expected);

        // The same path in each slot of the script: escaped there, or the
        // whole script refused (the update then goes the manual way).
        for (int slot = 0; slot < 5; ++slot)
        {
            auto paths = windowsPaths();
            // The order of this array maps slot 0 to 4 onto the five Paths fields, so every case
            // is tried in every position.
            juce::String* fields[] = { &paths.newProgramFolder, &paths.installFolder, &paths.executable,
                                       &paths.unpackedFolder, &paths.archive };
            *fields[slot] = c.path;
            const auto script = SelfUpdateScript::buildWindowsScript (77, paths);
            EXPECT_EQ (script.has_value(), c.expected.has_value()) << "slot " << slot;
            if (script && c.expected)
            {
                // The escaped form must appear wrapped in double quotes, proving the slot used the
                // same escaping as the function tested above.
                EXPECT_TRUE (script->contains ("\"" + *c.expected + "\"")) << "slot " << slot;
                // Even an odd path must not displace the header that sets the code page before
                // anything else runs.
                EXPECT_TRUE (script->startsWith ("@echo off\r\nchcp 65001 >nul\r\n"));
            }
        }
    }
}

//==============================================================================
namespace
{

/** Exactly these bytes: the framework's replaceWithText would write "\r\n" line ends. */
bool writeText (const juce::File& file, const juce::String& text)
{
    // The two false arguments also write plain UTF-8 with no byte-order mark, so "#!" stays the
    // first bytes of the file for /bin/sh.
    return file.replaceWithText (text, false, false, "\n");
}

/** A fake install as the Hub leaves it for the script: the new build's
    program already in place (a "Hub" that records how it was started), all
    under folder names that would run commands if a shell ever read them as
    code. */
struct FakeInstall
{
    explicit FakeInstall (const juce::File& root)
    {
        // The name holds a quote, $(...), backticks, a semicolon, a newline and $HOME. If any part
        // of a path were ever evaluated as shell code, a touch would create an INJECTED file that
        // noInjectedFiles then finds.
        base = root.getChildFile ("it's \"q\" $(touch INJECTED1) `touch INJECTED2` ;touch INJECTED3\nnext line $HOME");
        installFolder = base.getChildFile ("Quorvelle Hub $(id) & 'x'");
        executable = installFolder.getChildFile ("QuorvelleHub");
        temp = base.getChildFile ("temp `id`");
        unpacked = temp.getChildFile ("QuorvelleHub-update-unpacked");
        archive = temp.getChildFile ("QuorvelleHub-update.zip");
        log = temp.getChildFile ("QuorvelleHub-SelfUpdate.log");
        script = temp.getChildFile ("quorvelle-hub-selfupdate.sh");
        // The record lies directly under root, outside the hostile names, because the fake program
        // embeds its path in single quotes.
        record = root.getChildFile ("started.txt");

        installFolder.createDirectory();
        // The restarted Hub writes its argument vector, NUL-separated.
        newProgram = "#!/bin/sh\nrecord='" + record.getFullPathName() + "'\n"
                     "printf '%s\\0' \"$0\" \"$#\" \"$@\" > \"$record.part\"\n"
                     "mv \"$record.part\" \"$record\"\n";
        writeText (executable, newProgram);
        // Without execute permission the script cannot start the program; the no-program test
        // turns this off to force that path.
        executable.setExecutePermission (true);
        writeText (installFolder.getChildFile ("settings-kept.txt"), "user data");
        unpacked.getChildFile ("Quorvelle Hub").createDirectory();
        // Different text from newProgram, so a later check that the executable still holds
        // newProgram shows nothing was copied over it.
        writeText (unpacked.getChildFile ("Quorvelle Hub/QuorvelleHub"), "unpacked");
        writeText (archive, "archive");
    }

    // newProgramFolder is left unset; only these five fields are passed on to the POSIX arguments.
    SelfUpdateScript::Paths paths() const
    {
        SelfUpdateScript::Paths p;
        p.installFolder = installFolder.getFullPathName();
        p.executable = executable.getFullPathName();
        p.unpackedFolder = unpacked.getFullPathName();
        p.archive = archive.getFullPathName();
        p.logFile = log.getFullPathName();
        return p;
    }

    // Returns false if the script cannot be written. The script's own path is put before the six
    // arguments, whose first is the pid, and the whole list is run with /bin/sh.
    bool startScript (int pid) const
    {
        if (! writeText (script, SelfUpdateScript::getPosixScriptText()))
            return false;
        auto args = SelfUpdateScript::getPosixScriptArguments (pid, paths());
        args.insert (0, script.getFullPathName());
        return platform::Launcher::startProgram (juce::File ("/bin/sh"), args);
    }

    juce::File base, installFolder, executable, temp, unpacked, archive, log, script, record;
    juce::String newProgram;
};

bool noInjectedFiles (const juce::File& root)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // The working directory is searched as well, because an injected relative touch would create
    // its file there.
    return root.findChildFiles (juce::File::findFilesAndDirectories, true, "INJECTED*").isEmpty()
        && cwd.findChildFiles (juce::File::findFilesAndDirectories, false, "INJECTED*").isEmpty();
}

/** The NUL-separated argument vector the fake Hub recorded. */
juce::StringArray recordedArguments (const juce::File& record)
{
    juce::MemoryBlock data;
    record.loadFileAsData (data);
    juce::StringArray args;
    const auto* bytes = static_cast<const char*> (data.getData());
    size_t start = 0;
    // The fake program ends every field with a NUL, so no field is lost; bytes after the last NUL
    // would be dropped.
    for (size_t i = 0; i < data.getSize(); ++i)
        if (bytes[i] == 0)
        {
            args.add (juce::String::fromUTF8 (bytes + start, (int) (i - start)));
            start = i + 1;
        }
    return args;
}

} // namespace

TEST (SelfUpdateScript, PosixScriptWaitsForTheHubThenRestartsItWithHostilePathsAndCleansUp)
{
    hubtest::ScopedFolderRoot root;
    FakeInstall fake (root.getRoot());

    // A sleeping child stands in for the running program; its pid is the one the script waits on.
    hubtest::SpawnedProcess hub ({ "/bin/sleep", "600" });
    ASSERT_TRUE (hub.started());

    ASSERT_TRUE (fake.startScript ((int) hub.getPid()));

    // The script is running and waiting: nothing started while the Hub lives.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return fake.log.loadFileAsString().contains ("self-update started"); }));
    // The script is given time to start the program wrongly while the pid still lives.
    hubtest::pumpFor (1500);
    EXPECT_FALSE (fake.record.exists());

    // Reaping matters: an unreaped zombie still exists as a process, so the script could keep
    // waiting.
    hub.killAndReap (SIGTERM);

    ASSERT_TRUE (hubtest::pumpUntil ([&] { return fake.record.existsAsFile(); }))
        << fake.log.loadFileAsString();

    // Restarted from the install folder with no arguments; the install
    // folder itself is left as the Hub left it.
    const juce::StringArray expectedArgv { fake.executable.getFullPathName(), juce::String ("0") };
    // $0 is the executable's path, and $# is "0", meaning no arguments were passed.
    EXPECT_EQ (recordedArguments (fake.record), expectedArgv);
    EXPECT_EQ (fake.executable.loadFileAsString(), fake.newProgram);
    EXPECT_EQ (fake.installFolder.getChildFile ("settings-kept.txt").loadFileAsString(), "user data");

    // Cleaned up after itself; only the log stays.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! fake.script.exists(); }));
    EXPECT_FALSE (fake.unpacked.exists());
    EXPECT_FALSE (fake.archive.exists());
    EXPECT_TRUE (fake.log.existsAsFile());
    EXPECT_TRUE (fake.base.isDirectory());
    EXPECT_TRUE (noInjectedFiles (root.getRoot()));
}

TEST (SelfUpdateScript, PosixScriptWithNoProgramToStartOpensTheInstallFolderAndKeepsEverything)
{
    hubtest::ScopedFolderRoot root;
    FakeInstall fake (root.getRoot());

    // The opener the script calls records what it was given.
    const auto opened = root.getRoot().getChildFile ("opened.txt");
    const auto opener = root.getRoot().getChildFile ("opener.sh");
    // Written beside and renamed, so the test never reads a half-written file.
    writeText (opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.getFullPathName() + ".part' && mv '"
                           + opened.getFullPathName() + ".part' '" + opened.getFullPathName() + "'\n");
    opener.setExecutePermission (true);
    ::setenv ("QUORVELLE_URL_OPENER", opener.getFullPathName().toRawUTF8(), 1);

    // Nothing that could be started at the program's path.
    ASSERT_TRUE (fake.executable.setExecutePermission (false));

    hubtest::SpawnedProcess hub ({ "/bin/sleep", "600" });
    ASSERT_TRUE (hub.started());
    ASSERT_TRUE (fake.startScript ((int) hub.getPid()));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return fake.log.existsAsFile(); }));
    hub.killAndReap (SIGTERM);

    // The result is stored first so the variable is unset before an ASSERT can leave the test.
    const auto done = hubtest::pumpUntil ([&] { return opened.existsAsFile(); });
    ::unsetenv ("QUORVELLE_URL_OPENER");
    ASSERT_TRUE (done) << fake.log.loadFileAsString();

    EXPECT_EQ (opened.loadFileAsString(), fake.installFolder.getFullPathName());
    EXPECT_TRUE (fake.log.loadFileAsString().contains ("restart failed: no program at " + fake.executable.getFullPathName()));
    EXPECT_FALSE (fake.record.exists());
    // When the restart fails nothing is cleaned up: the archive, the unpacked folder and the
    // script itself all stay.
    EXPECT_TRUE (fake.archive.existsAsFile());
    EXPECT_TRUE (fake.unpacked.isDirectory());
    EXPECT_TRUE (fake.script.existsAsFile());
    EXPECT_TRUE (noInjectedFiles (root.getRoot()));
}

TEST (SelfUpdateScript, PosixScriptRefusesAnythingButItsSixArguments)
{
    hubtest::ScopedFolderRoot root;
    FakeInstall fake (root.getRoot());
    writeText (fake.script, SelfUpdateScript::getPosixScriptText());

    auto args = SelfUpdateScript::getPosixScriptArguments (1, fake.paths());
    ASSERT_EQ (args.size(), 6);
    // Rejected pids: empty, a command after a semicolon, a negative number, and two numbers.
    for (auto badPid : { "", "12; touch INJECTED4", "-1", "1 2" })
    {
        SCOPED_TRACE (badPid);
        auto withPid = args;
        // Slot 0 of the argument list is the pid; /bin/sh and the script path are then put in
        // front of it.
        withPid.set (0, badPid);
        withPid.insert (0, fake.script.getFullPathName());
        withPid.insert (0, "/bin/sh");
        hubtest::SpawnedProcess sh (withPid);
        ASSERT_TRUE (sh.started());
        // Exit status 2 is the script's refusal code, reached before any log is written.
        EXPECT_EQ (sh.waitForExit (hubtest::childTimeoutMs), std::optional<int> (2));
    }

    auto tooFew = args;
    // Dropping the last argument leaves five, which must be refused the same way.
    tooFew.remove (5);
    tooFew.insert (0, fake.script.getFullPathName());
    tooFew.insert (0, "/bin/sh");
    hubtest::SpawnedProcess sh (tooFew);
    EXPECT_EQ (sh.waitForExit (hubtest::childTimeoutMs), std::optional<int> (2));

    // Refused before anything was done: not even a log.
    EXPECT_FALSE (fake.log.exists());
    EXPECT_FALSE (fake.record.exists());
    EXPECT_TRUE (fake.unpacked.isDirectory());
    EXPECT_TRUE (noInjectedFiles (root.getRoot()));
}
