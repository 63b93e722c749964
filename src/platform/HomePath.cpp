/*
 * Decides whether a path is in the home by a string prefix at a slash boundary, after trimming
 * trailing slashes from the home; abbreviation reuses that test.
 */
#include "platform/HomePath.h"

#include "platform/KnownFolders.h"

namespace platform
{

bool HomePath::isInside (const juce::String& path, const juce::String& home)
{
    auto base = home;
    // Trailing slashes are trimmed so "/home/ann/" and "/home/ann" behave alike; a lone "/" is
    // kept and rejected below.
    while (base.length() > 1 && base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);

    if (base.isEmpty() || base == "/")
        return false;    // no home, or a home that would hold everything

    return path == base || path.startsWith (base + "/");
}

bool HomePath::isInsideHome (const juce::String& path)
{
    return isInside (path, getHome());
}

juce::String HomePath::abbreviate (const juce::String& path, const juce::String& home)
{
    if (! isInside (path, home))
        return path;

    auto base = home;
    while (base.length() > 1 && base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);

    // With home "/home/ann/", "/home/ann/Music" yields "~/Music", and home itself yields "~".
    return "~" + path.substring (base.length());
}

juce::String HomePath::abbreviateHome (const juce::String& path)
{
    return abbreviate (path, getHome());
}

juce::String HomePath::getHome()
{
    return KnownFolders::getProfile().getFullPathName();
}

} // namespace platform
