#pragma once

#include <juce_core/juce_core.h>

namespace ownership
{

/** The visible name under which the Hub keeps a file it may not delete (its
    bytes are no longer the ones it placed) when the name is needed: 
    "<stem> (changed, kept by Quorvelle Hub)<ext>" in the same folder, the
    stem shortened on a character boundary so the whole name fits the file
    system's limit (NAME_MAX bytes, statvfs f_namemax), the extension kept,
    and " 2", " 3", ... added when the name is taken. Any thread. */
class KeptName
{
public:
    static constexpr const char* marker = " (changed, kept by Quorvelle Hub)";

    /** The n-th kept name (n 1: without a number) of the name, at most
        maxBytes bytes of UTF-8. */
    static juce::String make (const juce::String& name, size_t maxBytes, int n = 1);

    /** The name a kept name was made from ("a (changed, kept by Quorvelle
        Hub) 2.txt" -> "a.txt"); empty when the name is none (a name that had
        to be shortened to fit is not told back). */
    static juce::String originalOf (const juce::String& keptName);

    /** The first kept name of the name that is free in the open folder (its
        name limit read from the folder); empty when none is free. */
    static juce::String findFreeAt (int folderFd, const juce::String& name);

    /** The same beside the file. */
    static juce::File findFree (const juce::File& original);

    /** The file system's longest name in the open folder (255 when unknown). */
    static size_t nameLimitAt (int folderFd);
};

} // namespace ownership
