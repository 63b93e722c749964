#pragma once

#include <juce_core/juce_core.h>

/** Reads the name of a zip entry as the text its maker meant.

    A name flagged UTF-8 is UTF-8. An unflagged name is, by the zip format,
    code page 437; but Info-ZIP's zip on Linux and the archivers of macOS
    write UTF-8 bytes without the flag. Bytes that form strict UTF-8
    (shortest forms, no surrogates) with at
    least one non-ASCII character are therefore read as UTF-8 (code page 437
    text almost never does: it would need a box-drawing character followed by
    a symbol), every other name as code page 437.

    A name that holds a control character cannot be read: no file may be
    written under it. Any thread. */
struct ZipEntryName
{
    /** The name of an entry's bytes: a flagged name as the archive library
        converted it to UTF-8, an unflagged one as stored. Empty when the
        name cannot be read. */
    static juce::String fromBytes (const char* bytes);

    /** True when the name holds no character that a file name may not hold
        (the C0 and C1 controls, DEL, and the replacement character that
        stands for bytes that were lost). */
    static bool isReadable (const juce::String& name);
};
