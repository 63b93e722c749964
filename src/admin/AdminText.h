#pragma once

#include <juce_core/juce_core.h>

/** Reading the administration replies' values and shaping their texts.
    Replies come from outside: a value of another type than expected reads as
    0, false or empty rather than failing. Any thread. */
namespace admintext
{
/** Between the parts of a row's detail: two spaces, a middle dot, two spaces. */
extern const juce::String separator;

/** A number, or a text holding a whole number; 0 for anything else. */
juce::int64 readInteger (const juce::var& value);

/** A boolean, a number (non-zero) or the texts "true"/"1"; false otherwise. */
bool readBoolean (const juce::var& value);

/** The text on one line (runs of white space with line breaks become one
    space), cut with "..." after maxLength characters. Reads the text only up
    to where the cut falls: linear in that, whatever the text's size. */
juce::String singleLine (const juce::String& text, int maxLength = 200);

/** An error text from the web service, kept short enough for a status line. */
juce::String shortened (const juce::String& text, int maxLength = 300);

/** The text as a whole number within 32 bits; false when it is anything
    else (empty, a fraction, letters, out of range). */
bool parseWholeNumber (const juce::String& text, int& result);
} // namespace admintext
