#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** The applications-menu entry ("Start-menu shortcut") of an installed
    program. On Linux a freedesktop Desktop Entry file in
    KnownFolders::getApplicationsMenu(), named "quorvelle-" followed by the
    program's file name without extension (ASCII characters other than
    letters, digits, '_' and '-' become '_') and ".desktop"; its Name is
    the program's file name without extension. Exec holds the
    program's path quoted and escaped as the freedesktop Desktop Entry format
    requires, so no file name can add arguments or field codes.

    Callable from any thread (the install pipeline runs on a worker). */
class MenuShortcut
{
public:
    /** The file create() would write for this program. */
    static juce::File getShortcutFileFor (const juce::File& program);

    /** Writes (replacing) the menu entry for the program, atomically. Returns
        the entry's file, or an empty File when refused or not written: the
        program path must be absolute and free of control characters, and the
        menu folder must exist or be creatable. */
    static juce::File create (const juce::File& program);

    /** Deletes a menu entry made by create(): only a "*.desktop" file lying
        directly in the applications menu folder. True when it is gone. */
    static bool remove (const juce::File& shortcut);

    /** The Exec value (before the general string escaping) for the program:
        the path in double quotes with '"', '`', '$' and '\\' escaped by a
        backslash and '%' doubled. */
    static juce::String quoteExecArgument (const juce::String& programPath);

    /** The general escaping of a Desktop Entry string value: "\\" "\n" "\t"
        "\r" (and a leading space as "\s"). */
    static juce::String escapeStringValue (const juce::String& value);

    /** The whole text of the entry for the program (empty when refused). */
    static juce::String buildEntryText (const juce::File& program);
};

} // namespace platform
