/*
 * Reads /proc/self/mountinfo as raw bytes and answers mount-point questions from it. readTable
 * loads the whole file, and mountPointsOf takes each line's fifth field, undoes its octal escapes
 * and drops repeats. The query functions compare those byte strings with a folder whose links
 * PathResolver has resolved. Bytes become text only on the way out: lossily for listings, and
 * strictly in mountPointHolding, where an undecodable point gives an empty File.
 */
#include "platform/MountTable.h"

#include "platform/PathResolver.h"
#include "platform/Utf8Text.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_set>

namespace platform
{
namespace mounttable_detail
{
bool isOctal (char c) { return c >= '0' && c <= '7'; }

/** The field's bytes with every backslash and three octal digits turned
    into the byte they stand for. */
std::string unescape (const char* p, const char* end)
{
    std::string bytes;
    bytes.reserve ((size_t) (end - p));
    while (p < end)
    {
        // Only a backslash followed by 0 to 3 and then two octal digits is an escape, which keeps
        // the value within one byte: \040 gives 32, a space. A lone backslash or any other
        // sequence is copied as it is.
        if (p[0] == '\\' && end - p >= 4 && p[1] >= '0' && p[1] <= '3' && isOctal (p[2]) && isOctal (p[3]))
        {
            bytes.push_back ((char) (((p[1] - '0') << 6) | ((p[2] - '0') << 3) | (p[3] - '0')));
            p += 4;
            continue;
        }
        bytes.push_back (*p++);
    }
    return bytes;
}

bool isAtOrBelow (const std::string& point, const std::string& folder)
{
    // A prefix match alone is not enough, since /mnt/a is a prefix of /mnt/ab. So the next byte
    // must be '/' or the lengths must be equal, and "/" contains every absolute path.
    if (point.size() < folder.size() || point.compare (0, folder.size(), folder) != 0)
        return false;
    return point.size() == folder.size() || folder == "/" || point[folder.size()] == '/';
}

juce::String textOf (const std::string& bytes)
{
    // Strict decoding comes first, so valid names pass unchanged; lossy decoding is used only for
    // bytes that are not UTF-8.
    if (auto text = Utf8Text::decode (bytes.data(), bytes.size()))
        return *text;
    return Utf8Text::decodeLossy (bytes.data(), bytes.size());
}

/** The folder's path as bytes, links resolved; empty when it has none. */
std::string realBytes (const juce::File& folder)
{
    const auto real = PathResolver::resolveLinks (folder).getFullPathName();
    return std::string (real.toRawUTF8());
}
} // namespace mounttable_detail

std::string MountTable::readTable()
{
    // A plain read loop: the file reports a size of 0.
    std::string table;
    const int fd = ::open ("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return table;
    char buffer[16384];
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        // A read cut short by a signal is retried. An error or end of file stops the loop and
        // keeps what was read so far.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        table.append (buffer, (size_t) n);
    }
    ::close (fd);
    return table;
}

std::vector<std::string> MountTable::mountPointsOf (const std::string& tableText)
{
    std::vector<std::string> points;
    std::unordered_set<std::string> seen;
    const char* p = tableText.data();
    const char* const end = p + tableText.size();
    while (p < end)
    {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\n')
            ++lineEnd;

        // "id parent major:minor root mountpoint options ...": the fifth field.
        const char* field = p;
        int index = 0;
        // Skips four fields, each with its run of spaces. For "36 35 98:0 /a /mnt rw", field ends
        // up at "/mnt". A line with fewer fields fails the test below and is skipped.
        while (field < lineEnd && index < 4)
        {
            while (field < lineEnd && *field != ' ')
                ++field;
            while (field < lineEnd && *field == ' ')
                ++field;
            ++index;
        }
        if (index == 4 && field < lineEnd)
        {
            const char* fieldEnd = field;
            while (fieldEnd < lineEnd && *fieldEnd != ' ')
                ++fieldEnd;
            auto point = mounttable_detail::unescape (field, fieldEnd);
            // The set keeps only the first appearance of a point mounted more than once, so each
            // point comes once, in table order.
            if (! point.empty() && seen.insert (point).second)
                points.push_back (std::move (point));
        }
        p = lineEnd + 1;
    }
    return points;
}

juce::StringArray MountTable::mountPointsWithin (const std::string& tableText, const juce::File& realFolder)
{
    juce::StringArray found;
    const std::string folder (realFolder.getFullPathName().toRawUTF8());
    // An empty path would count every absolute point as below it, so it yields nothing instead.
    if (folder.empty())
        return found;
    for (const auto& point : mountPointsOf (tableText))
        if (mounttable_detail::isAtOrBelow (point, folder))
            found.add (mounttable_detail::textOf (point));
    return found;
}

juce::StringArray MountTable::mountPointsWithin (const juce::File& folder)
{
    const auto real = PathResolver::resolveLinks (folder);
    // An empty resolved path leaves nothing to compare, so the table is not read.
    if (real.getFullPathName().isEmpty())
        return {};
    return mountPointsWithin (readTable(), real);
}

juce::File MountTable::mountPointHolding (const std::string& tableText, const juce::File& realFolder)
{
    const std::string folder (realFolder.getFullPathName().toRawUTF8());
    // Only an absolute path is accepted. Among the points that contain it the longest wins: for
    // /mnt/data/x, with / and /mnt/data mounted, /mnt/data is chosen.
    if (folder.empty() || folder[0] != '/')
        return {};
    const std::string* deepest = nullptr;
    const auto points = mountPointsOf (tableText);
    for (const auto& point : points)
        if (mounttable_detail::isAtOrBelow (folder, point) && (deepest == nullptr || point.size() > deepest->size()))
            deepest = &point;
    if (deepest == nullptr)
        return {};
    // A mount point that is no UTF-8 has no juce::File that names it.
    if (auto text = Utf8Text::decode (deepest->data(), deepest->size()))
        return juce::File (*text);
    return {};
}

juce::File MountTable::mountPointHolding (const juce::File& folder)
{
    const auto real = PathResolver::resolveLinks (folder);
    if (real.getFullPathName().isEmpty())
        return {};
    return mountPointHolding (readTable(), real);
}

bool MountTable::isMountPoint (const juce::File& folder)
{
    const auto real = mounttable_detail::realBytes (folder);
    if (real.empty())
        return false;
    for (const auto& point : mountPointsOf (readTable()))
        if (point == real)
            return true;
    return false;
}

} // namespace platform
