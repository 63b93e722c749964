/*
 * Makes, reads back and looks up kept names: make joins stem, marker, a copy number above 1 and
 * the extension, cut on character boundaries to a byte limit. originalOf undoes make only where
 * make would rebuild the same name. findFreeAt tries numbers 1 to 9999 against the folder's own
 * name limit, and findFree does the same by path.
 */
#include "ownership/KeptName.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace ownership
{
using namespace platform;

namespace keptname_detail
{
size_t bytesOf (const juce::String& s)
{
    return s.getNumBytesAsUTF8();
}

/** The longest start of the text within maxBytes, cut between characters. */
juce::String cutToBytes (const juce::String& text, size_t maxBytes)
{
    if (bytesOf (text) <= maxBytes)
        return text;
    auto p = text.getCharPointer();
    size_t used = 0;
    int chars = 0;
    // Whole characters only: one whose UTF-8 bytes would cross the limit ends the cut, so no
    // character is split.
    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();
        const auto n = juce::CharPointer_UTF8::getBytesRequiredFor (c);
        if (used + n > maxBytes)
            break;
        used += n;
        ++chars;
    }
    return text.substring (0, chars);
}
} // namespace keptname_detail

juce::String KeptName::make (const juce::String& name, size_t maxBytes, int n)
{
    using namespace keptname_detail;
    // An extension is what follows the last dot, unless the dot starts the
    // name (a hidden file) or the part is too long to be one.
    const auto dot = name.lastIndexOfChar ('.');
    // "a.txt" keeps ".txt". ".bashrc" (dot at 0) stays whole in the stem, as does a name whose
    // last dot has more than 15 characters after it.
    const bool hasExtension = dot > 0 && name.length() - dot <= 16;
    const auto stem = hasExtension ? name.substring (0, dot) : name;
    auto extension = hasExtension ? name.substring (dot) : juce::String();
    const auto suffix = juce::String (marker) + (n > 1 ? " " + juce::String (n) : juce::String());

    // If suffix and extension alone pass the limit, the extension is cut, possibly to nothing; the
    // final cut then trims the suffix too.
    if (bytesOf (suffix) + bytesOf (extension) > maxBytes)
        extension = cutToBytes (extension, maxBytes > bytesOf (suffix) ? maxBytes - bytesOf (suffix) : 0);
    const auto room = maxBytes - juce::jmin (maxBytes, bytesOf (suffix) + bytesOf (extension));
    return cutToBytes (cutToBytes (stem, room) + suffix + extension, maxBytes);
}

juce::String KeptName::originalOf (const juce::String& keptName)
{
    const auto at = keptName.indexOf (marker);
    if (at <= 0)
        return {};
    auto rest = keptName.substring (at + juce::String (marker).length());
    int n = 1;
    if (rest.startsWithChar (' '))
    {
        // " 2", " 3", ...: the number of a later copy.
        const auto digits = rest.substring (1).initialSectionContainingOnly ("0123456789");
        if (digits.isEmpty() || digits.startsWithChar ('0') || digits.length() > 4)
            return {};
        n = digits.getIntValue();
        rest = rest.substring (1 + digits.length());
    }
    const auto original = keptName.substring (0, at) + rest;
    // Only a name make() gives for it counts.
    return make (original, (size_t) keptName.getNumBytesAsUTF8() + 64, n) == keptName ? original : juce::String();
}

size_t KeptName::nameLimitAt (int folderFd)
{
    struct statvfs info {};
    // A limit outside 1..4095, or a failed call, gives 255.
    if (::fstatvfs (folderFd, &info) == 0 && info.f_namemax > 0 && info.f_namemax < 4096)
        return (size_t) info.f_namemax;
    return 255;
}

juce::String KeptName::findFreeAt (int folderFd, const juce::String& name)
{
    const auto limit = nameLimitAt (folderFd);
    for (int n = 1; n < 10000; ++n)
    {
        const auto candidate = make (name, limit, n);
        struct stat st {};
        // Only ENOENT frees a name. An existing entry, a link included, or another stat error
        // moves on to the next number.
        if (::fstatat (folderFd, candidate.toRawUTF8(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return candidate;
    }
    return {};
}

juce::File KeptName::findFree (const juce::File& original)
{
    const int folder = ::open (original.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return {};
    const auto name = findFreeAt (folder, original.getFileName());
    ::close (folder);
    // Joined by hand: a name that begins with "~" is no home folder.
    return name.isEmpty() ? juce::File() : juce::File (original.getParentDirectory().getFullPathName() + "/" + name);
}

} // namespace ownership
