/*
 * Rejects empty, home-relative and relative text, then any slash-separated element that is "." or
 * "..".
 */
#include "platform/PlainPath.h"

namespace platform
{

bool isPlainAbsolutePath (const juce::String& text)
{
    if (text.isEmpty() || text.startsWithChar ('~') || ! juce::File::isAbsolutePath (text))
        return false;
    juce::StringArray elements;
    elements.addTokens (text, "/", {});
    return ! elements.contains (".") && ! elements.contains ("..");
}

} // namespace platform
