/*
 * Writes and deletes the freedesktop menu entry of an installed program. create asks
 * buildEntryText for the text, which refuses odd paths and escapes the path in two layers: first
 * quoteExecArgument, then escapeStringValue. It then writes that text atomically to the file
 * getShortcutFileFor names. remove deletes a file only when its folder and name match that
 * pattern.
 */
#include "platform/MenuShortcut.h"

#include "platform/FileOps.h"
#include "platform/KnownFolders.h"

namespace platform
{
namespace menushortcut_detail
{
constexpr const char* filePrefix = "quorvelle-";
constexpr int maxStemBytes = 150;   // well below the 255-byte name limit

bool hasControlCharacters (const juce::String& text)
{
    // Rejects C0 and C1 controls, DEL, and the Unicode line and paragraph separators, any of which
    // could split a key=value line in the entry.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || (*p >= 0x7f && *p < 0xa0) || *p == 0x2028 || *p == 0x2029)
            return true;
    return false;
}

/** The program's name made safe for a file name: ASCII letters, digits, '_'
    and '-' and printable non-ASCII characters stay, anything else becomes
    '_'; cut to a length every file system takes. */
juce::String fileStemFor (const juce::File& program)
{
    const auto name = program.getFileNameWithoutExtension();
    juce::String stem;
    int bytes = 0;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        auto c = *p;
        // Non-ASCII from U+00A0 up is kept, except the two separators. C1 controls and ASCII
        // punctuation become '_', so "My Synth.v2" (extension dropped, leaving "My Synth") gives
        // "My_Synth".
        const auto keep = (c < 0x80 && (juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-'))
                          || (c >= 0xa0 && c != 0x2028 && c != 0x2029);
        if (! keep)
            c = '_';
        const auto size = (int) juce::CharPointer_UTF8::getBytesRequiredFor (c);
        // Counts UTF-8 bytes, not characters, and stops before a character would pass the limit,
        // so no multi-byte character is split. For example, 75 two-byte characters reach exactly
        // 150 and a 76th is left out.
        if (bytes + size > maxStemBytes)
            break;
        stem += juce::String::charToString (c);
        bytes += size;
    }
    // Every character yields at least '_', so only an empty name leaves the stem empty.
    return stem.isEmpty() ? juce::String ("program") : stem;
}
} // namespace menushortcut_detail


juce::File MenuShortcut::getShortcutFileFor (const juce::File& program)
{
    // Two programs whose names map to the same stem share one entry file, so creating one replaces
    // the other's entry.
    return KnownFolders::getApplicationsMenu().getChildFile (menushortcut_detail::filePrefix + menushortcut_detail::fileStemFor (program) + ".desktop");
}

juce::String MenuShortcut::quoteExecArgument (const juce::String& programPath)
{
    juce::String quoted ("\"");
    for (auto p = programPath.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        // A backslash before these four follows the Exec quoting rules, and a doubled '%' cannot
        // be read as a field code. For example, /opt/a$b becomes "/opt/a\$b" in quotes.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted << '\\' << juce::String::charToString (c);
        else if (c == '%')
            quoted << "%%";
        else
            quoted << juce::String::charToString (c);
    }
    return quoted + "\"";
}

juce::String MenuShortcut::escapeStringValue (const juce::String& value)
{
    juce::String escaped;
    for (auto p = value.getCharPointer(); ! p.isEmpty(); ++p)
    {
        switch (*p)
        {
            case '\\': escaped << "\\\\"; break;
            case '\n': escaped << "\\n"; break;
            case '\t': escaped << "\\t"; break;
            case '\r': escaped << "\\r"; break;
            default:   escaped << juce::String::charToString (*p); break;
        }
    }
    // Leading blanks are trimmed by readers unless written as \s.
    if (escaped.startsWithChar (' '))
        escaped = "\\s" + escaped.substring (1);
    return escaped;
}

juce::String MenuShortcut::buildEntryText (const juce::File& program)
{
    const auto path = program.getFullPathName();
    const auto name = program.getFileNameWithoutExtension();

    // A control character in a menu entry's path or title can only come from
    // a hostile archive; no escaping makes such an entry trustworthy.
    if (! path.startsWithChar ('/') || name.isEmpty() || menushortcut_detail::hasControlCharacters (path))
        return {};

    // Exec gets both layers, and the second doubles each backslash the first added: a '$' becomes
    // \$ after quoting and \\$ in the file.
    juce::StringArray lines {
        "[Desktop Entry]",
        "Type=Application",
        "Version=1.0",
        "Name=" + escapeStringValue (name),
        "Exec=" + escapeStringValue (quoteExecArgument (path)),
        "Terminal=false",
        "Categories=AudioVideo;Audio;",
    };
    return lines.joinIntoString ("\n") + "\n";
}

juce::File MenuShortcut::create (const juce::File& program)
{
    const auto text = buildEntryText (program);
    if (text.isEmpty())
        return {};

    const auto shortcut = getShortcutFileFor (program);
    // A failed write gives the same empty File as a refused entry.
    if (! FileOps::replaceFileAtomically (shortcut, text).ok)
        return {};
    return shortcut;
}

bool MenuShortcut::remove (const juce::File& shortcut)
{
    // Only the folder and the file name are checked, not the content, so any file with that prefix
    // and ending in that folder is accepted.
    const auto isOurs = shortcut.getParentDirectory() == KnownFolders::getApplicationsMenu()
                        && shortcut.getFileName().startsWith (menushortcut_detail::filePrefix)
                        && shortcut.getFileName().endsWithIgnoreCase (".desktop");
    if (! isOurs)
        return false;

    // A real folder is refused before any delete is tried.
    if (shortcut.isDirectory() && ! shortcut.isSymbolicLink())
        return false;

    shortcut.deleteFile();
    // The outcome is judged by what remains, not by deleteFile's return. A dangling link reports
    // exists() as false, so the link test is needed too, and an already missing file counts as
    // gone.
    return ! shortcut.exists() && ! shortcut.isSymbolicLink();
}

} // namespace platform
