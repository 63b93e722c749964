#pragma once

#include <juce_core/juce_core.h>

/** Reading single values out of the web service's JSON objects the same way
    everywhere: a value of the wrong kind or out of range counts as missing,
    never as a wrapped-around number. Any thread. */

/** The value under the key, or void when the JSON is not an object, the key
    is absent, or the value is of a kind no scalar field can hold (an
    object's text would be its memory address). */
juce::var readJsonScalar (const juce::var& json, const char* key);

/** The framework's integer conversion of the value under the key (numbers,
    numeric text, true/false), or 0 when it is missing, not finite or outside
    [low, high]. Numeric text beyond 64 bits counts as missing, as a bare
    number that large does (the JSON reader reads it as void). */
juce::int64 readJsonInteger (const juce::var& json, const char* key, juce::int64 low, juce::int64 high);

/** readJsonInteger over the range of int. */
int readJsonInt (const juce::var& json, const char* key);
