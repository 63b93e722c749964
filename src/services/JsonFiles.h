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

/** Parses JSON text that came from outside (a web reply). The framework's
    reader recurses once per nesting level, so text whose arrays and objects
    nest deeper than maxJsonNesting (brackets inside strings do not count) is
    refused rather than parsed: a few hundred kilobytes of "[" would otherwise
    exhaust the worker's stack. Returns false (and a void value) when the text
    is not JSON or nests too deep. Its reader also adds up the digits of a
    number unchecked, so numbers outside strings are first put in a form it
    reads safely: an integer part beyond 64 bits becomes the same number in
    exponent form, read as a double (which range-checked readers such as
    readJsonInteger refuse), and an exponent beyond any double's range is
    clamped. A '-' outside strings that no digit follows is refused, too.
    Any thread. */
bool parseJsonReply (const juce::String& text, juce::var& result);

constexpr int maxJsonNesting = 512;   // far beyond any reply of the web API

/** True when arrays and objects in the JSON text nest deeper than the limit
    (brackets inside strings, quoted with " or ' as the reader takes both, do
    not count). */
bool jsonNestsDeeperThan (const juce::String& text, int limit);
