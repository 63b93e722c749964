#include "services/JsonFiles.h"

#include "platform/FileOps.h"

#include <string>

bool writeJsonFileAtomically (const juce::File& target, const juce::var& value, bool multiLine)
{
    const auto text = juce::JSON::toString (value, ! multiLine, 15);
    if (! multiLine)
        return platform::FileOps::replaceFileAtomically (target, text).ok;

    // Every lone "\n" becomes "\r\n" in one pass: a large file (the page
    // colours grow with the catalogue) is not copied once per line.
    const auto* utf8 = text.toRawUTF8();
    std::string crlf;
    crlf.reserve (text.getNumBytesAsUTF8() + 1024);
    for (const char* p = utf8; *p != 0; ++p)
    {
        if (*p == '\n' && (p == utf8 || p[-1] != '\r'))
            crlf += '\r';
        crlf += *p;
    }
    return platform::FileOps::replaceFileAtomically (target, crlf.data(), crlf.size()).ok;
}

juce::var readJsonFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};
    juce::var parsed;
    if (juce::JSON::parse (file.loadFileAsString(), parsed).failed())
        return {};
    return parsed;
}

bool jsonNestsDeeperThan (const juce::String& text, int limit)
{
    int depth = 0;
    bool inString = false, escaped = false;

    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const char c = *p;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return true;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}

bool parseJsonReply (const juce::String& text, juce::var& result)
{
    result = juce::var();
    // The framework's reader takes empty text as a valid, void document.
    if (text.trim().isEmpty() || jsonNestsDeeperThan (text, maxJsonNesting))
        return false;
    if (juce::JSON::parse (text, result).failed())
    {
        result = juce::var();
        return false;
    }
    return true;
}
