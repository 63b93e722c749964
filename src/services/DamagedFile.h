#pragma once

#include "platform/JsonReader.h"

#include <juce_core/juce_core.h>

/** A saved file the Hub could not read. It is never replaced silently: it is
    kept beside itself as "<name>.bad" (".bad.2", ".bad.3", ... when older
    ones exist, none ever overwritten: each may hold the only trace of a
    user's setting or install) and logged with its category and the reason,
    never with its content. Any thread. */
class DamagedFile
{
public:
    /** Renames the file aside and logs it. Returns the kept copy, or an empty
        File when nothing was there or the rename failed (also logged; the
        file then stays where it is). */
    static juce::File setAside (const juce::File& file, const juce::String& logCategory, const juce::String& reason);

    /** The next free "<name>.bad" name beside the file. */
    static juce::File nextBadName (const juce::File& file);

    /** The reason a JSON read failed, for the log. */
    static juce::String describe (const platform::JsonReader::Result& result);
};
