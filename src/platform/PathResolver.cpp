/*
 * Resolves symbolic links in a path that may not fully exist by running realpath on its nearest
 * existing ancestor and appending the missing remainder.
 */
#include "platform/PathResolver.h"

#include "platform/Utf8Text.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform
{

juce::File PathResolver::resolveLinks (const juce::File& path)
{
    if (path == juce::File())
        return path;

    auto existing = path;
    // The walk stops at the root, whose parent is itself.
    while (! existing.exists() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();

    char resolved[PATH_MAX] {};
    if (::realpath (existing.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return path;

    // A real path that is not UTF-8 has no juce::File that names it.
    const auto realText = Utf8Text::decode (resolved, std::strlen (resolved));
    if (! realText)
        return path;
    auto real = juce::File (*realText);
    if (existing == path)
        return real;
    // If /a/link/new/f is given and only /a/link exists, /a/link resolves to, say, /real and the
    // result is /real/new/f.
    return real.getChildFile (path.getRelativePathFrom (existing));
}

juce::File PathResolver::resolveForDeletion (const juce::File& path)
{
    const auto parent = path.getParentDirectory();
    if (parent == path)
        return path;
    // Only the parent is resolved, so a link as the last element names itself.
    return resolveLinks (parent).getChildFile (path.getFileName());
}

} // namespace platform
