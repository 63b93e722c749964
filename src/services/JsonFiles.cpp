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
