#include "JsonNesting.h"

namespace
{
bool isHexDigit (char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/** The four hex digits at text[i] as a UTF-16 code unit; -1 when they are not. */
long codeUnitAt (const char* text, gsize length, gsize i)
{
    if (i + 4 > length)
        return -1;
    long value = 0;
    for (gsize k = i; k < i + 4; ++k)
    {
        if (! isHexDigit (text[k]))
            return -1;
        value = value * 16 + g_ascii_xdigit_value (text[k]);
    }
    return value;
}

bool isHighSurrogate (long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate (long unit)  { return unit >= 0xDC00 && unit <= 0xDFFF; }

/** A byte that may stand outside strings: punctuation, white space, and
    what numbers and the words true, false and null are made of. Quotes of
    either kind other than '"', '/' and '#' (comments) are not among them. */
bool isPlainOutsideStrings (char c)
{
    switch (c)
    {
        case '{': case '}': case '[': case ']': case ':': case ',':
        case ' ': case '\t': case '\r':
        case '-': case '+': case '.':
            return true;
        default:
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
}
} // namespace

JsonLineCheck checkJsonLine (const char* text, gsize length, int maxDepth)
{
    int depth = 0;
    gsize i = 0;
    while (i < length)
    {
        const char c = text[i++];
        if (c == '"')
        {
            // One string, as JSON (and json-glib) reads it.
            for (;;)
            {
                if (i >= length)
                    return JsonLineCheck::notPlain;   // unterminated
                const auto s = (unsigned char) text[i++];
                if (s == '"')
                    break;
                if (s < 0x20)
                    return JsonLineCheck::notPlain;
                if (s != '\\')
                    continue;
                if (i >= length)
                    return JsonLineCheck::notPlain;
                const char e = text[i++];
                if (e == 'u')
                {
                    // json-glib takes the character after a lone surrogate
                    // as the second half, whatever it is (a closing quote
                    // too): only whole pairs are let through.
                    const long unit = codeUnitAt (text, length, i);
                    if (unit < 0 || isLowSurrogate (unit))
                        return JsonLineCheck::notPlain;
                    i += 4;
                    if (isHighSurrogate (unit))
                    {
                        if (i + 2 > length || text[i] != '\\' || text[i + 1] != 'u'
                            || ! isLowSurrogate (codeUnitAt (text, length, i + 2)))
                            return JsonLineCheck::notPlain;
                        i += 6;
                    }
                }
                else if ((unsigned char) e < 0x20)
                {
                    return JsonLineCheck::notPlain;
                }
                // Any other escape is one character to both readers (the
                // framework writes "\a"; json-glib's octal escapes read
                // digits only): none of them can end the string.
            }
        }
        else if (! isPlainOutsideStrings (c))
        {
            return JsonLineCheck::notPlain;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return JsonLineCheck::tooDeep;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }
    return JsonLineCheck::plain;
}
