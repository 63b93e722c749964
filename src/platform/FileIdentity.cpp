/*
 * Identifies the item at a path by device and inode from lstat, so a link is described rather than
 * its target. It also converts that pair to and from "device:inode" decimal text. Inode 0 marks
 * unknown, both for a failed lstat and for text that does not parse.
 */
#include "platform/FileIdentity.h"

#include <algorithm>

#include <limits>
#include <sys/stat.h>

namespace platform
{

FileIdentity FileIdentity::of (const juce::File& path)
{
    struct stat info {};
    if (path == juce::File() || ::lstat (path.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return { (juce::uint64) info.st_dev, (juce::uint64) info.st_ino };
}

juce::String FileIdentity::toString() const
{
    if (! isKnown())
        return {};
    return juce::String (device) + ":" + juce::String (inode);
}

FileIdentity FileIdentity::fromString (const juce::String& text)
{
    const auto colon = text.indexOfChar (':');
    // A colon at the start or end leaves an empty part, so ":5" and "5:" are unknown.
    if (colon <= 0 || colon == text.length() - 1)
        return {};

    const auto devicePart = text.substring (0, colon);
    const auto inodePart = text.substring (colon + 1);
    const juce::String digits ("0123456789");
    // 20 digits is the most a 64-bit value can need, so longer text is rejected before parsing.
    if (! devicePart.containsOnly (digits) || ! inodePart.containsOnly (digits)
        || devicePart.length() > 20 || inodePart.length() > 20)
        return {};

    bool overflow = false;
    auto parse = [&overflow] (const juce::String& part)
    {
        juce::uint64 value = 0;
        for (auto c : part)
        {
            const auto digit = (juce::uint64) (c - '0');
            // This tests value*10+digit > max without overflowing, so "99999999999999999999" sets
            // overflow.
            if (value > (std::numeric_limits<juce::uint64>::max() - digit) / 10)
                overflow = true;
            value = value * 10 + digit;
        }
        return value;
    };
    FileIdentity identity { parse (devicePart), parse (inodePart) };
    // Text such as "5:0" parses, but inode 0 still makes it unknown.
    return identity.isKnown() && ! overflow ? identity : FileIdentity {};
}

} // namespace platform
