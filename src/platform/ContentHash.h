#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace platform
{

/** XXH3-128 of a stream of bytes: what the Hub records of each file it
    places, computed from the bytes while they pass through it (extraction,
    copy), so that no placed file has to be read again. Fast enough not to
    slow an install; not a security boundary (signatures are). One thread at
    a time per object. */
class ContentHash
{
public:
    ContentHash();
    ~ContentHash();

    ContentHash (const ContentHash&) = delete;
    ContentHash& operator= (const ContentHash&) = delete;

    void reset();
    void update (const void* data, size_t numBytes);

    /** The hash of everything given since the last reset, as 32 lower-case
        hex digits. */
    juce::String toHex() const;

    /** The hash of the regular file's bytes, read without following a link
        (relative to the open folder, or AT_FDCWD with a full path); empty
        when it cannot be read or is not a regular file. */
    static juce::String ofFileAt (int folderFd, const char* name);
    static juce::String ofFile (const juce::File& file);

    /** True when the text has the form toHex() gives. */
    static bool isHashText (const juce::String& text);

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace platform
