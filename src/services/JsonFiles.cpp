/*
 * Writes JSON values to files atomically and turns platform JSON reading and parsing into plain
 * results, a void var or false on failure.
 */
#include "services/JsonFiles.h"

#include "platform/FileOps.h"
#include "platform/JsonReader.h"

#include <string>

bool writeJsonFileAtomically (const juce::File& target, const juce::var& value, bool multiLine)
{
    // Single-line output is written as produced; numbers get at most 15 decimal places.
    const auto text = juce::JSON::toString (value, ! multiLine, 15);
    if (! multiLine)
        return platform::FileOps::replaceFileAtomically (target, text).ok;

    // Every lone "\n" becomes "\r\n" in one pass: a large file (the page
    // colours grow with the catalogue) is not copied once per line.
    const auto* utf8 = text.toRawUTF8();
    std::string crlf;
    // The spare 1024 bytes hold the added carriage returns before the string must grow.
    crlf.reserve (text.getNumBytesAsUTF8() + 1024);
    for (const char* p = utf8; *p != 0; ++p)
    {
        // A "\n" already preceded by "\r" is copied unchanged, so existing pairs are not doubled.
        if (*p == '\n' && (p == utf8 || p[-1] != '\r'))
            crlf += '\r';
        crlf += *p;
    }
    return platform::FileOps::replaceFileAtomically (target, crlf.data(), crlf.size()).ok;
}

juce::var readJsonFile (const juce::File& file)
{
    auto result = platform::JsonReader::readFile (file);
    return result.ok() ? result.value : juce::var();
}

bool parseJsonReply (const juce::String& text, juce::var& result)
{
    auto parsed = platform::JsonReader::parse (text, maxJsonNesting);
    // result is overwritten even on failure, so a caller never keeps an earlier value.
    result = parsed.ok() ? parsed.value : juce::var();
    return parsed.ok();
}

bool parseJsonReply (const juce::MemoryBlock& bytes, juce::var& result)
{
    auto parsed = platform::JsonReader::parse (bytes, maxJsonNesting);
    result = parsed.ok() ? parsed.value : juce::var();
    return parsed.ok();
}
