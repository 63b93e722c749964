#include "platform/MountTable.h"

#include "platform/PathResolver.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform
{
namespace mounttable_detail
{
/** A mount point as the table writes it: space, tab, line feed and backslash
    as three octal digits after a backslash. */
juce::String unescape (const juce::String& field)
{
    juce::MemoryOutputStream bytes;
    const auto* p = field.toRawUTF8();
    while (*p != 0)
    {
        if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' && p[3] >= '0' && p[3] <= '7')
        {
            bytes.writeByte ((char) (((p[1] - '0') << 6) | ((p[2] - '0') << 3) | (p[3] - '0')));
            p += 4;
            continue;
        }
        bytes.writeByte (*p++);
    }
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getDataSize());
}
} // namespace mounttable_detail

juce::StringArray MountTable::mountPointsWithin (const juce::File& folder)
{
    juce::StringArray found;
    const auto real = PathResolver::resolveLinks (folder).getFullPathName();
    if (real.isEmpty())
        return found;

    // Read with a plain read loop: the file reports a size of 0.
    const int fd = ::open ("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return found;
    juce::MemoryOutputStream bytes;
    char buffer[16384];
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.write (buffer, (size_t) n);
    }
    ::close (fd);
    const auto table = bytes.toUTF8();
    for (const auto& line : juce::StringArray::fromLines (table))
    {
        // "id parent major:minor root mountpoint options ...": the fifth field.
        juce::StringArray fields;
        fields.addTokens (line, " ", {});
        if (fields.size() < 5)
            continue;
        const auto point = mounttable_detail::unescape (fields[4]);
        if (point == real || point.startsWith (real + "/"))
            found.addIfNotAlreadyThere (point);
    }
    return found;
}

} // namespace platform
