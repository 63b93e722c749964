#pragma once

#include <juce_core/juce_core.h>

/** The decimal number at the start of a text (after white space), read as
    the framework's getDoubleValue reads it, 0 when none: but without its
    unchecked exponent arithmetic, which overflows (undefined behaviour) on a
    long exponent such as "1e9999999999" from a web page or a folder name.
    Too large reads as infinity, too small as zero. Any thread. */
double readLeadingDouble (const juce::String& text);
