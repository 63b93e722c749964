#pragma once

#include <glib.h>

/** What the guard found in a line before json-glib may parse it. */
enum class JsonLineCheck
{
    plain,     // strict JSON as the Hub writes it, nested within the limit
    tooDeep,   // an array or object nests deeper than the limit
    notPlain   // something json-glib reads beyond strict JSON, or stray bytes
};

/** Checks a line before json-glib parses it: its parser recurses once per
    level, and a line of a few hundred thousand '[' ends the helper.

    json-glib reads more than JSON: single-quoted strings, comments and
    identifiers. A count that knows only double quotes can be fooled by a
    '"' inside '…' (json-glib sees one string, the count an open one that
    hides every bracket after it). So only the Hub's own kind of line is
    let through: outside double-quoted strings nothing but JSON's
    punctuation, white space, numbers and words; inside them no control
    characters, "\u" only with four hex digits, and a surrogate only as a
    whole pair (json-glib reads the character after a lone one as its
    partner, a closing quote too). Then both end every
    string at the same quote, and the count is json-glib's. */
JsonLineCheck checkJsonLine (const char* text, gsize length, int maxDepth);
