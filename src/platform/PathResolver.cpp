#include "platform/PathResolver.h"

#include <climits>
#include <cstdlib>

namespace platform
{

juce::File PathResolver::resolveLinks (const juce::File& path)
{
    if (path == juce::File())
        return path;

    auto existing = path;
    while (! existing.exists() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();

    char resolved[PATH_MAX] {};
    if (::realpath (existing.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return path;

    auto real = juce::File (juce::String::fromUTF8 (resolved));
    if (existing == path)
        return real;
    return real.getChildFile (path.getRelativePathFrom (existing));
}

juce::File PathResolver::resolveForDeletion (const juce::File& path)
{
    const auto parent = path.getParentDirectory();
    if (parent == path)
        return path;
    return resolveLinks (parent).getChildFile (path.getFileName());
}

} // namespace platform
