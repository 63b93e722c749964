#pragma once

#include <juce_core/juce_core.h>

/** Writing the Hub's JSON files: the framework's JSON writer, then a hidden
    temporary file beside the target that replaces it. The multi-line form
    ends every line with "\r\n"; the single-line form has no line end.
    Returns false when the file could not be written (the old one stays).
    Any thread. */
bool writeJsonFileAtomically (const juce::File& target, const juce::var& value, bool multiLine);

/** Reads and parses a JSON file; a missing, unreadable or malformed file
    gives a void var. Any thread. */
juce::var readJsonFile (const juce::File& file);
