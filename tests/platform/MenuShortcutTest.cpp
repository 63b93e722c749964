/*
 * Tests that the menu shortcut writer produces Desktop Entry files whose values read back exactly,
 * using an independent reader in the desktopentry namespace: readGroup collects the keys,
 * unescapeValue undoes string escapes, and splitExec then splits and unquotes Exec. The fixture
 * builds fake programs under the folder root, and each test creates, inspects or removes entries
 * in the applications menu folder. The tests expect that folder to hold nothing but what they
 * write, and validate adds desktop-file-validate's verdict when the tool is installed.
 */
#include "platform/KnownFolders.h"
#include "platform/MenuShortcut.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <optional>

using platform::MenuShortcut;

namespace
{
/** A reader of Desktop Entry files written from the format's own rules, sharing
    nothing with the writer: string unescaping of values, then the Exec rules
    (arguments split at unquoted blanks; inside double quotes a backslash
    escapes '"', '`', '$' and '\'; "%%" is a literal '%'). */
namespace desktopentry
{
// Copies plain characters through and turns a backslash plus one of s, n, t, r or backslash into
// that character, so "\\sX" gives " X"; any other escape returns nullopt, which makes the calling
// assertion fail instead of guessing.
std::optional<juce::String> unescapeValue (const juce::String& raw)
{
    juce::String out;
    for (int i = 0; i < raw.length(); ++i)
    {
        const auto c = raw[i];
        if (c != '\\')
        {
            out += juce::String::charToString (c);
            continue;
        }
        // A backslash as the final character has nothing to escape, so the value is rejected.
        if (++i >= raw.length())
            return std::nullopt;
        switch (raw[i])
        {
            case 's':  out += " "; break;
            case 'n':  out += "\n"; break;
            case 't':  out += "\t"; break;
            case 'r':  out += "\r"; break;
            case '\\': out += "\\"; break;
            default:   return std::nullopt;
        }
    }
    return out;
}

// Keys count only while the most recent group header is exactly "[Desktop Entry]"; any other
// header switches collection off. Each line splits at its first '=', so "Name=Name=Evil" keeps
// "Name=Evil" as the value. A repeated key overwrites the earlier one, and trimStart drops leading
// blanks from values.
std::map<juce::String, juce::String> readGroup (const juce::String& text)
{
    std::map<juce::String, juce::String> keys;
    juce::StringArray lines;
    lines.addTokens (text, "\n", {});
    bool inGroup = false;
    for (auto& line : lines)
    {
        if (line.startsWithChar ('['))
            inGroup = line == "[Desktop Entry]";
        else if (inGroup && line.containsChar ('='))
            keys[line.upToFirstOccurrenceOf ("=", false, false).trim()] = line.fromFirstOccurrenceOf ("=", false, false).trimStart();
    }
    return keys;
}

// Two passes: a quote-aware split, then field-code expansion on each finished argument. haveArg
// lets an empty quoted argument "" still count, while runs of spaces add nothing. Example: "\"/a
// b/c\" x" yields ["/a b/c", "x"], because the space inside quotes is kept and the unquoted space
// ends the first argument.
std::optional<juce::StringArray> splitExec (const juce::String& exec)
{
    juce::StringArray args;
    juce::String current;
    bool inQuotes = false, haveArg = false;

    for (int i = 0; i < exec.length(); ++i)
    {
        const auto c = exec[i];
        if (inQuotes)
        {
            if (c == '"')
                inQuotes = false;
            else if (c == '\\')
            {
                const auto next = exec[++i];
                // Inside quotes only these four characters may follow a backslash; anything else
                // rejects the whole line.
                if (next != '"' && next != '`' && next != '$' && next != '\\')
                    return std::nullopt;
                current += juce::String::charToString (next);
            }
            else if (c == '`' || c == '$')
                return std::nullopt;   // must be escaped inside quotes
            else
                current += juce::String::charToString (c);
        }
        else if (c == ' ')
        {
            if (haveArg)
                args.add (current);
            current.clear();
            haveArg = false;
        }
        else if (c == '"')
            inQuotes = haveArg = true;
        else if (juce::String ("\t\n'\\><~|&;$*?#()`").containsChar (c))
            return std::nullopt;       // reserved: only allowed quoted
        else
        {
            current += juce::String::charToString (c);
            haveArg = true;
        }
    }
    if (inQuotes)
        return std::nullopt;
    if (haveArg)
        args.add (current);

    // Field codes: only "%%" may appear, meaning '%'.
    for (auto& a : args)
    {
        juce::String expanded;
        for (int i = 0; i < a.length(); ++i)
        {
            // Runs after unquoting, so "100%%" becomes "100%" while "%f" or a lone '%' rejects the
            // line.
            if (a[i] != '%')
                expanded += juce::String::charToString (a[i]);
            else if (a[i + 1] == '%')
                expanded += "%", ++i;
            else
                return std::nullopt;
        }
        a = expanded;
    }
    return args;
}
} // namespace desktopentry

/** Runs desktop-file-validate when installed; empty optional when absent. */
std::optional<juce::String> validate (const juce::File& entry)
{
    const juce::File tool ("/usr/bin/desktop-file-validate");
    if (! tool.existsAsFile())
        return std::nullopt;

    juce::ChildProcess process;
    if (! process.start (juce::StringArray { tool.getFullPathName(), entry.getFullPathName() }))
        return juce::String ("could not start desktop-file-validate");
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (hubtest::hangCeilingMs);
    if (process.getExitCode() != 0)
        output = "exit " + juce::String (process.getExitCode()) + ": " + output;
    return output.trim();
}

class MenuShortcutTest : public ::testing::Test
{
protected:
    hubtest::ScopedFolderRoot root;

    // Creates the file and any folders named in relative, with placeholder content so it exists as
    // a file, and returns it.
    juce::File program (const juce::String& relative)
    {
        auto f = root.getRoot().getChildFile ("Programs").getChildFile (relative);
        f.getParentDirectory().createDirectory();
        f.replaceWithText ("MZ");
        return f;
    }
};
} // namespace

// Each name carries characters that are special to shells, to Exec quoting, to field codes or to
// key=value lines. After reading back, Exec must be exactly one argument equal to the full path,
// and Name must equal the bare file name. The test reads in the file's own layer order: string
// unescaping first, then Exec splitting.
TEST_F (MenuShortcutTest, HostileProgramPathsReadBackAsOneExactArgument)
{
    const juce::String names[] = {
        "My App/Quorvelle - Tallowmere.exe",
        "quote\"d/Say \"Hi\".exe",
        "dollar/$HOME $(id) ${PATH}.exe",
        "tick/`touch pwned`.exe",
        "percent/100% %f %U %%.exe",
        "back\\slash/C:\\Windows\\x.exe",
        "shell/a;b&c|d>e<f'g*h?i#j(k)~l.exe",
        juce::CharPointer_UTF8 ("unicode/\xc3\x9c" "n\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9 \xe6\xa5\xbd\xe5\x99\xa8.exe"),
        "equals/Name=Evil.exe",
        "space/ Leading.exe",
        "semicolon/A;Categories=Game;.exe",
    };

    for (auto& name : names)
    {
        const auto exe = program (name);
        const auto shortcut = MenuShortcut::create (exe);
        ASSERT_NE (shortcut, juce::File()) << name;
        EXPECT_EQ (shortcut.getParentDirectory(), platform::KnownFolders::getApplicationsMenu()) << name;
        EXPECT_TRUE (shortcut.getFileName().startsWith ("quorvelle-")) << name;
        EXPECT_TRUE (shortcut.getFileName().endsWith (".desktop")) << name;

        const auto keys = desktopentry::readGroup (shortcut.loadFileAsString());
        // readGroup keeps one value per key, so this checks presence; a duplicate Exec line would
        // silently overwrite the first.
        ASSERT_EQ (keys.count ("Exec"), 1u) << name;

        const auto exec = desktopentry::unescapeValue (keys.at ("Exec"));
        ASSERT_TRUE (exec.has_value()) << name;
        const auto args = desktopentry::splitExec (*exec);
        ASSERT_TRUE (args.has_value()) << name << " -> " << keys.at ("Exec");
        EXPECT_EQ (*args, juce::StringArray (exe.getFullPathName())) << name;

        // value_or turns a rejected escape into a mismatch rather than an exception. The "
        // Leading" name only matches if the leading space was written escaped, since readGroup
        // trims it otherwise.
        EXPECT_EQ (desktopentry::unescapeValue (keys.at ("Name")).value_or ("?"), exe.getFileNameWithoutExtension()) << name;
        EXPECT_EQ (keys.at ("Type"), "Application");

        if (auto report = validate (shortcut))
            EXPECT_EQ (*report, juce::String()) << name;
    }
}

// These programs are never created on disk; refusal must come from the path text alone. The names
// cover ASCII control characters, DEL, a C1 control and a Unicode line separator.
TEST_F (MenuShortcutTest, ControlCharactersAreRefusedAndNothingIsWritten)
{
    const juce::String names[] = { "new\nline.exe", "tab\tbed.exe", "carriage\rreturn.exe", "del\x7f.exe", "bell\a.exe",
                                   juce::CharPointer_UTF8 ("c1\xc2\x85" "control.exe"),
                                   juce::CharPointer_UTF8 ("line\xe2\x80\xa8" "separator.exe") };
    for (auto& name : names)
    {
        const auto exe = root.getRoot().getChildFile ("Programs").getChildFile (name);
        EXPECT_EQ (MenuShortcut::buildEntryText (exe), juce::String()) << name;
        EXPECT_EQ (MenuShortcut::create (exe), juce::File()) << name;
    }
    // A control character in a folder name must be refused as well as one in the file name.
    const auto folder = root.getRoot().getChildFile ("Programs/line\nbreak");
    EXPECT_EQ (MenuShortcut::create (folder.getChildFile ("App.exe")), juce::File());

    // The menu folder must be absent or hold no files, so no refused case leaves a partial entry.
    EXPECT_FALSE (platform::KnownFolders::getApplicationsMenu().exists()
                  && platform::KnownFolders::getApplicationsMenu().getNumberOfChildFiles (juce::File::findFiles) > 0);
}

// getShortcutFileFor only computes the target path. Dots, leading dashes and ".." segments must
// still yield a file directly in the menu folder, with the prefix, only the listed characters, and
// no dot straight after the prefix.
TEST_F (MenuShortcutTest, NamesFromArchivesCannotLeaveTheMenuFolder)
{
    for (auto name : { "..exe", "...exe", ".hidden.exe", "-rf.exe", "a/../../etc.exe" })
    {
        const auto exe = program (name);
        const auto shortcut = MenuShortcut::getShortcutFileFor (exe);
        EXPECT_EQ (shortcut.getParentDirectory(), platform::KnownFolders::getApplicationsMenu()) << name;
        EXPECT_TRUE (shortcut.getFileName().startsWith ("quorvelle-")) << name;
        EXPECT_TRUE (shortcut.getFileName().containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.")) << name;
        EXPECT_FALSE (shortcut.getFileName().startsWith ("quorvelle-.")) << name;
    }

    // Non-ASCII letters are kept while the space becomes '_', as the expected name shows.
    const auto unicode = program (juce::CharPointer_UTF8 ("\xe6\xa5\xbd\xe5\x99\xa8 Cadentor.exe"));
    EXPECT_EQ (MenuShortcut::getShortcutFileFor (unicode).getFileName(),
               juce::String (juce::CharPointer_UTF8 ("quorvelle-\xe6\xa5\xbd\xe5\x99\xa8_Cadentor.desktop")));

    // The name is well over 255 UTF-8 bytes, so create must shorten it to at most 255 bytes and
    // still succeed.
    const auto longName = program (juce::String::repeatedString ("\xc3\xa9", 1) + juce::String::repeatedString ("x", 400) + ".exe");
    const auto shortcut = MenuShortcut::create (longName);
    ASSERT_NE (shortcut, juce::File());
    EXPECT_LE (shortcut.getFileName().getNumBytesAsUTF8(), (size_t) 255);
}

// Both programs share the stem "Tallowmere", so both map to one entry file. The second create must
// overwrite it with the new path, leaving exactly one item in the menu folder.
TEST_F (MenuShortcutTest, CreatingAgainReplacesTheEntry)
{
    const auto exe = program ("First/Tallowmere.exe");
    const auto first = MenuShortcut::create (exe);
    const auto moved = program ("Second/Tallowmere.exe");
    const auto second = MenuShortcut::create (moved);

    EXPECT_EQ (first, second);
    EXPECT_EQ (first.getFileName(), "quorvelle-Tallowmere.desktop");
    const auto args = desktopentry::splitExec (*desktopentry::unescapeValue (desktopentry::readGroup (second.loadFileAsString()).at ("Exec")));
    EXPECT_EQ (*args, juce::StringArray (moved.getFullPathName()));
    EXPECT_EQ (platform::KnownFolders::getApplicationsMenu().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

// Each kept file misses one condition: an unprefixed name in the menu, the prefix but in a
// subfolder, the prefix but outside the menu, or the prefix with another extension. remove must
// refuse each, delete only the real entry, and leave the menu folder itself in place.
TEST_F (MenuShortcutTest, RemoveDeletesOnlyOurOwnEntries)
{
    const auto menu = platform::KnownFolders::getApplicationsMenu();
    const auto ours = MenuShortcut::create (program ("App.exe"));
    ASSERT_TRUE (ours.existsAsFile());

    const auto foreign = menu.getChildFile ("firefox.desktop");
    foreign.replaceWithText ("[Desktop Entry]\n");
    const auto nested = menu.getChildFile ("sub/quorvelle-App.desktop");
    nested.getParentDirectory().createDirectory();
    nested.replaceWithText ("[Desktop Entry]\n");
    const auto elsewhere = root.getRoot().getChildFile ("quorvelle-App.desktop");
    elsewhere.replaceWithText ("[Desktop Entry]\n");
    const auto notAnEntry = menu.getChildFile ("quorvelle-notes.txt");
    notAnEntry.replaceWithText ("x");

    for (auto& kept : { foreign, nested, elsewhere, notAnEntry })
    {
        EXPECT_FALSE (MenuShortcut::remove (kept)) << kept.getFullPathName();
        EXPECT_TRUE (kept.existsAsFile()) << kept.getFullPathName();
    }

    EXPECT_TRUE (MenuShortcut::remove (ours));
    EXPECT_FALSE (ours.exists());
    EXPECT_TRUE (menu.isDirectory());
}

TEST (MenuShortcutEscaping, ExecQuotingAndStringEscaping)
{
    EXPECT_EQ (MenuShortcut::quoteExecArgument ("/a b/c"), "\"/a b/c\"");
    // Inside quotes, '"', '`', '$' and '\' each gain a backslash and '%' is doubled, so /"`$\%
    // becomes "/\"\`\$\\%%", which splitExec reads back unchanged.
    EXPECT_EQ (MenuShortcut::quoteExecArgument ("/\"`$\\%"), "\"/\\\"\\`\\$\\\\%%\"");
    EXPECT_EQ (MenuShortcut::escapeStringValue ("a\\b\nc\td\re"), "a\\\\b\\nc\\td\\re");
    // A leading space is written as \s because readGroup, like the format, drops leading blanks
    // from values.
    EXPECT_EQ (MenuShortcut::escapeStringValue (" lead"), "\\slead");
}
