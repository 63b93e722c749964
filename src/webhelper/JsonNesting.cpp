#include "JsonNesting.h"

bool isJsonNestedWithin (const char* text, gsize length, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (gsize i = 0; i < length; ++i)
    {
        const char c = text[i];
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }
    return true;
}
