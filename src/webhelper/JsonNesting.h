#pragma once

#include <glib.h>

/** True when no array or object in the text nests deeper than maxDepth.
    Checked before json-glib parses a line: its parser recurses once per
    level, and a line of a few hundred thousand '[' ends the helper. Only
    brackets outside strings count; the text need not be valid JSON. */
bool isJsonNestedWithin (const char* text, gsize length, int maxDepth);
