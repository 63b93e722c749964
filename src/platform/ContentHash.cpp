/*
 * Computes XXH3-128 hashes incrementally through a State that owns the xxHash streaming state for
 * the object's lifetime. The constructor and reset() start a stream, update() feeds it, and
 * toHex() reads the digest without ending the stream. ofFileAt opens a regular file without
 * following links and streams it through a fresh ContentHash in 256 KiB reads. It returns the hex
 * text, or empty text on any failure.
 */
#include "platform/ContentHash.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace platform
{
struct ContentHash::State
{
    XXH3_state_t* xxh = XXH3_createState();
    ~State() { XXH3_freeState (xxh); }
};

ContentHash::ContentHash() : state (std::make_unique<State>())
{
    reset();
}

ContentHash::~ContentHash() = default;

void ContentHash::reset()
{
    XXH3_128bits_reset (state->xxh);
}

void ContentHash::update (const void* data, size_t numBytes)
{
    // Zero-length updates are skipped, so a null pointer with no bytes never reaches xxHash.
    if (numBytes > 0)
        XXH3_128bits_update (state->xxh, data, numBytes);
}

juce::String ContentHash::toHex() const
{
    XXH128_canonical_t canonical;
    // The canonical form is big-endian, so the same bytes give the same text on any machine.
    XXH128_canonicalFromHash (&canonical, XXH3_128bits_digest (state->xxh));
    static const char digits[] = "0123456789abcdef";
    char text[33];
    for (size_t i = 0; i < 16; ++i)
    {
        // The high nibble comes first, so the byte 0xa7 gives "a7".
        text[2 * i] = digits[canonical.digest[i] >> 4];
        text[2 * i + 1] = digits[canonical.digest[i] & 15];
    }
    text[32] = 0;
    return juce::String (text);
}

juce::String ContentHash::ofFileAt (int folderFd, const char* name)
{
    // O_NONBLOCK keeps a FIFO or device from blocking the open before fstat rejects it as not
    // regular.
    const int fd = ::openat (folderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat st {};
    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        ::close (fd);
        return {};
    }
    ::posix_fadvise (fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    ContentHash hash;
    std::vector<char> buffer (1 << 18);
    for (;;)
    {
        const auto n = ::read (fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is retried; any other error gives empty text.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            ::close (fd);
            return {};
        }
        if (n == 0)
            break;
        hash.update (buffer.data(), (size_t) n);
    }
    ::close (fd);
    return hash.toHex();
}

juce::String ContentHash::ofFile (const juce::File& file)
{
    return ofFileAt (AT_FDCWD, file.getFullPathName().toRawUTF8());
}

bool ContentHash::isHashText (const juce::String& text)
{
    // Only lower-case digits match, as toHex writes them.
    return text.length() == 32 && text.containsOnly ("0123456789abcdef");
}

} // namespace platform
