#pragma once

#include <juce_core/juce_core.h>

/** Writing the Hub's JSON files: the framework's JSON writer, then a hidden
    temporary file beside the target that replaces it. The multi-line form
    ends every line with "\r\n"; the single-line form has no line end.
    Returns false when the file could not be written (the old one stays).
    Any thread. */
bool writeJsonFileAtomically (const juce::File& target, const juce::var& value, bool multiLine);

/** Reads and parses a JSON file through the one JSON reader; a missing,
    unreadable, damaged or too large file gives a void var (callers that must
    tell a damaged file from a missing one use platform::JsonReader::readFile).
    Any thread. */
juce::var readJsonFile (const juce::File& file);

/** Parses JSON text that came from outside (a web reply) through the one
    JSON reader: strict UTF-8, nesting at most maxJsonNesting levels, at most
    JsonReader::maxKeyNames different key names and JsonReader::maxKeyPairs
    pairs of keys sharing an object, numbers beyond 64 bits read as missing. Returns false (and a void value) when the text is not JSON.
    Any thread. */
bool parseJsonReply (const juce::String& text, juce::var& result);

/** The same over the reply's bytes as they arrived: bytes that are not
    strict UTF-8 are not JSON. Web replies are read this way, so that nothing
    decodes them loosely first. Any thread. */
bool parseJsonReply (const juce::MemoryBlock& bytes, juce::var& result);

constexpr int maxJsonNesting = 512;   // far beyond any reply of the web API
