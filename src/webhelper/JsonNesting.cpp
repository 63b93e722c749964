#include "JsonNesting.h"

namespace
{
bool isHexDigit (char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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
                    for (int k = 0; k < 4; ++k)
                        if (i >= length || ! isHexDigit (text[i++]))
                            return JsonLineCheck::notPlain;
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
