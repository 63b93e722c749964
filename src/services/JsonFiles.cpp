#include "services/JsonFiles.h"

#include "platform/FileOps.h"

bool writeJsonFileAtomically (const juce::File& target, const juce::var& value, bool multiLine)
{
    auto text = juce::JSON::toString (value, ! multiLine, 15);
    if (multiLine)
        text = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    return platform::FileOps::replaceFileAtomically (target, text).ok;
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
