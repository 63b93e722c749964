#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace platform
{

/** Turning bytes from outside (archives, web replies, files, the helper's
    lines) into text. The framework's own UTF-8 reading is loose: it takes
    overlong forms, and an overlong NUL (C0 80) makes String::fromUTF8 write
    past the buffer it allocated. Bytes go through these checks before they
    become a juce::String, and nowhere else is fromUTF8 called on bytes that
    were not checked. Any thread. */
class Utf8Text
{
public:
    /** True for well-formed UTF-8: shortest forms only, no surrogates
        (U+D800..U+DFFF), nothing above U+10FFFF. A NUL byte is well formed. */
    static bool isStrict (const void* data, size_t numBytes) noexcept;

    /** The bytes as text when they are strict UTF-8 and hold no NUL byte
        (a juce::String would end there); nothing otherwise. */
    static std::optional<juce::String> decode (const void* data, size_t numBytes);

    /** The bytes as text, each ill-formed sequence and each NUL replaced by
        U+FFFD: for texts that are shown or logged whatever they hold. */
    static juce::String decodeLossy (const void* data, size_t numBytes);

    /** The length of the well-formed sequence that starts at p (1..4), or 0
        when the bytes there are not one. */
    static size_t sequenceLength (const unsigned char* p, const unsigned char* end) noexcept;
};

} // namespace platform
