#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** Whether a path read from a saved file is absolute and names no "." or
    ".." element, nor a home shorthand: such a path cannot lead outside the
    folder it seems to name. Any thread. */
bool isPlainAbsolutePath (const juce::String& text);

} // namespace platform
