#include "platform/ItemFingerprint.h"

#include "platform/FileOpsDetail.h"
#include "platform/FileTree.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform
{
namespace
{
using fileops_detail::FileDescriptor;

// Recorded texts start with this, so a later change of the recipe is told
// from an item that changed.
const juce::String version ("fp1");

bool sodiumReady()
{
    static const bool started = sodium_init() >= 0;
    return started;
}

juce::String toHex (const unsigned char* bytes, size_t size)
{
    return juce::String::toHexString (bytes, (int) size, 0);
}

/** Streaming BLAKE2b-256 of everything fed to it. */
class Hasher
{
public:
    Hasher() { crypto_generichash_init (&state, nullptr, 0, crypto_generichash_BYTES); }

    void add (const void* data, size_t size)
    {
        crypto_generichash_update (&state, static_cast<const unsigned char*> (data), size);
    }

    void add (const juce::String& text)
    {
        // With its terminating zero, so "ab"+"c" differs from "a"+"bc".
        add (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    }

    juce::String finish()
    {
        std::array<unsigned char, crypto_generichash_BYTES> out {};
        crypto_generichash_final (&state, out.data(), out.size());
        return toHex (out.data(), out.size());
    }

private:
    crypto_generichash_state state {};
};

/** Two-second steps: FAT keeps no finer, exFAT and remounts may round. */
juce::int64 coarse (juce::int64 seconds)
{
    return seconds - (seconds % 2 + 2) % 2;
}

juce::String coarseTime (const struct stat& st)
{
    return juce::String (coarse ((juce::int64) st.st_mtim.tv_sec));
}

/** ";b<seconds>" when the file system keeps a birth time for the item, else
    empty. A copy is born anew even when it keeps the modification time and
    bytes (cp -a), which nothing else tells from the original; a remount
    keeps it where it is kept at all. */
juce::String birthOf (const juce::File& path)
{
    struct statx sx {};
    if (::statx (AT_FDCWD, path.getFullPathName().toRawUTF8(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0
        || (sx.stx_mask & STATX_BTIME) == 0)
        return {};
    // Whole seconds: exFAT and FAT keep it to 10 ms, so a reading after the
    // cache is dropped may be finer-grained no more than that.
    return ";b" + juce::String ((juce::int64) sx.stx_btime.tv_sec);
}

/** The recorded text without its birth time, and that birth time. */
std::pair<juce::String, juce::String> splitBirth (const juce::String& text)
{
    const auto at = text.lastIndexOf (";b");
    if (at < 0)
        return { text, {} };
    return { text.substring (0, at), text.substring (at) };
}

/** Hashes the regular file `name` in the open folder (AT_FDCWD with a full
    path); empty when it cannot be opened or read, or is not what `expected`
    says (it changed between the stat and the open). */
juce::String hashFileAt (int folder, const char* name, const struct stat* expected)
{
    if (! sodiumReady())
        return {};
    FileDescriptor fd (::openat (folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (! fd.isOpen())
        return {};
    struct stat st {};
    if (::fstat (fd.get(), &st) != 0 || ! S_ISREG (st.st_mode))
        return {};
    if (expected != nullptr && (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino))
        return {};

    Hasher hasher;
    std::vector<char> buffer (1 << 20);
    for (;;)
    {
        const auto got = ::read (fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {};
        if (got == 0)
            break;
        hasher.add (buffer.data(), (size_t) got);
    }
    return hasher.finish();
}

juce::String linkTargetAt (int folder, const char* name)
{
    std::vector<char> target (4096);
    const auto length = ::readlinkat (folder, name, target.data(), target.size());
    if (length <= 0 || (size_t) length >= target.size())
        return {};
    // Hex of the bytes: a target need not be valid text.
    return toHex (reinterpret_cast<const unsigned char*> (target.data()), (size_t) length);
}

juce::String treeFingerprint (const juce::File& folder, ItemFingerprint::Hashing hashing)
{
    Hasher listing;
    int count = 0;
    bool readable = true;

    const bool walked = FileTree::visit (folder, [&] (const FileOps::TreeEntry& entry, int folderFd, const char* name)
    {
        struct stat st {};
        if (::fstatat (folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return readable = false;

        ++count;
        listing.add (entry.relativePath);
        if (S_ISDIR (st.st_mode))
        {
            listing.add ("d");
        }
        else if (S_ISREG (st.st_mode))
        {
            listing.add ("f" + juce::String ((juce::int64) st.st_size) + ":" + coarseTime (st));
            if (hashing == ItemFingerprint::Hashing::allFiles || st.st_size <= ItemFingerprint::smallFileLimit)
            {
                const auto hash = hashFileAt (folderFd, name, &st);
                if (hash.isEmpty())
                    return readable = false;
                listing.add (hash);
            }
        }
        else if (S_ISLNK (st.st_mode))
        {
            listing.add ("l" + linkTargetAt (folderFd, name));
        }
        else
        {
            listing.add ("o");
        }
        return true;
    });

    if (! walked || ! readable)
        return {};
    return version + ":tree:" + (hashing == ItemFingerprint::Hashing::allFiles ? "a" : "s") + ":"
           + juce::String (count) + ":" + listing.finish();
}
} // namespace

juce::String ItemFingerprint::of (const juce::File& path, Hashing hashing)
{
    if (path == juce::File() || ! sodiumReady())
        return {};
    const auto full = path.getFullPathName();
    struct stat st {};
    if (::lstat (full.toRawUTF8(), &st) != 0)
        return {};

    juce::String content;
    if (S_ISDIR (st.st_mode))
    {
        content = treeFingerprint (path, hashing);
    }
    else if (S_ISLNK (st.st_mode))
    {
        const auto target = linkTargetAt (AT_FDCWD, full.toRawUTF8());
        content = target.isEmpty() ? juce::String() : version + ":link:" + target;
    }
    else if (S_ISREG (st.st_mode))
    {
        const auto hash = hashFileAt (AT_FDCWD, full.toRawUTF8(), &st);
        if (hash.isNotEmpty())
            content = version + ":file:" + juce::String ((juce::int64) st.st_size) + ":" + coarseTime (st) + ":" + hash;
    }
    return content.isEmpty() ? content : content + birthOf (path);
}

bool ItemFingerprint::matches (const juce::File& path, const juce::String& recorded)
{
    if (! recorded.startsWith (version + ":"))
        return false;
    const auto hashing = recorded.startsWith (version + ":tree:a:") ? Hashing::allFiles : Hashing::smallFiles;
    const auto now = of (path, hashing);
    if (now.isEmpty())
        return false;

    // The birth time counts only where both readings have one: a driver
    // that does not report it (FUSE, some remounts) takes nothing away.
    const auto [recordedContent, recordedBirth] = splitBirth (recorded);
    const auto [nowContent, nowBirth] = splitBirth (now);
    return nowContent == recordedContent
           && (recordedBirth.isEmpty() || nowBirth.isEmpty() || recordedBirth == nowBirth);
}

juce::String ItemFingerprint::contentHashOf (const juce::File& file)
{
    if (file == juce::File())
        return {};
    return hashFileAt (AT_FDCWD, file.getFullPathName().toRawUTF8(), nullptr);
}

} // namespace platform
