/*
 * Validates UTF-8 against the well-formed sequence table and builds juce::Strings only from bytes
 * that passed. sequenceLength is the single check: isStrict walks a buffer with it, decode refuses
 * a buffer that fails or holds a NUL, and decodeLossy copies good sequences while putting U+FFFD
 * for each bad lead byte or NUL, one byte at a time.
 */
#include "platform/Utf8Text.h"

#include <cstring>
#include <string>

namespace platform
{

size_t Utf8Text::sequenceLength (const unsigned char* p, const unsigned char* end) noexcept
{
    if (p >= end)
        return 0;

    const auto lead = *p;
    if (lead < 0x80)
        return 1;

    // Well-formed byte sequences (Unicode 15, table 3-7): the second byte's
    // range depends on the lead, which rules out overlong forms, surrogates
    // and code points above U+10FFFF.
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf)       length = 2;
    else if (lead == 0xe0)                  { length = 3; low = 0xa0; }
    else if (lead >= 0xe1 && lead <= 0xec)  length = 3;
    else if (lead == 0xed)                  { length = 3; high = 0x9f; }
    else if (lead >= 0xee && lead <= 0xef)  length = 3;
    else if (lead == 0xf0)                  { length = 4; low = 0x90; }
    else if (lead >= 0xf1 && lead <= 0xf3)  length = 4;
    else if (lead == 0xf4)                  { length = 4; high = 0x8f; }
    else
        return 0;

    // The length is checked before p[1] is read, so E0 as the last byte returns 0 instead of
    // reading past end.
    if ((size_t) (end - p) < length || p[1] < low || p[1] > high)
        return 0;
    // Bytes after the second always take 80..BF; only the second byte's range varies with the
    // lead.
    for (size_t i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xbf)
            return 0;
    return length;
}

bool Utf8Text::isStrict (const void* data, size_t numBytes) noexcept
{
    auto* p = static_cast<const unsigned char*> (data);
    auto* end = p + numBytes;
    while (p < end)
    {
        // ASCII runs are the common case; skip them a byte at a time without the table.
        if (*p < 0x80)
        {
            ++p;
            continue;
        }
        const auto length = sequenceLength (p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

std::optional<juce::String> Utf8Text::decode (const void* data, size_t numBytes)
{
    if (numBytes == 0)
        return juce::String();
    // memchr runs first because isStrict accepts a NUL, which would cut the juce::String short.
    if (std::memchr (data, 0, numBytes) != nullptr || ! isStrict (data, numBytes))
        return std::nullopt;
    auto* start = static_cast<const char*> (data);
    return juce::String (juce::CharPointer_UTF8 (start), juce::CharPointer_UTF8 (start + numBytes));
}

juce::String Utf8Text::decodeLossy (const void* data, size_t numBytes)
{
    auto* p = static_cast<const unsigned char*> (data);
    auto* end = p + numBytes;
    std::string clean;
    clean.reserve (numBytes);
    while (p < end)
    {
        const auto length = *p == 0 ? 0 : sequenceLength (p, end);
        if (length == 0)
        {
            clean += "\xef\xbf\xbd";
            // Only the bad byte is skipped and the next is tried as a fresh lead: F0 41 at the end
            // gives U+FFFD then 'A'.
            ++p;
            continue;
        }
        clean.append (reinterpret_cast<const char*> (p), length);
        p += length;
    }
    return juce::String (juce::CharPointer_UTF8 (clean.data()), juce::CharPointer_UTF8 (clean.data() + clean.size()));
}

} // namespace platform
