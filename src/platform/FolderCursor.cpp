#include "platform/FolderCursor.h"

#include "platform/MountPoints.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
namespace foldercursor_detail
{
std::vector<std::string> elementsOf (const juce::String& relative)
{
    std::vector<std::string> elements;
    const std::string bytes (relative.toRawUTF8());
    size_t start = 0;
    while (start < bytes.size())
    {
        auto end = bytes.find ('/', start);
        if (end == std::string::npos)
            end = bytes.size();
        if (end > start)
            elements.push_back (bytes.substr (start, end - start));
        start = end + 1;
    }
    return elements;
}

juce::String joinedUpTo (const std::vector<std::string>& elements, size_t count)
{
    juce::String text;
    for (size_t i = 0; i < count && i < elements.size(); ++i)
        text << (i == 0 ? "" : "/") << juce::String::fromUTF8 (elements[i].c_str());
    return text;
}
} // namespace foldercursor_detail

FolderCursor::~FolderCursor()
{
    popTo (0);
    if (rootDescriptor >= 0)
        ::close (rootDescriptor);
}

bool FolderCursor::fail (Problem p, const juce::String& where, int code)
{
    problem = p;
    problemPath = where;
    errorCode = code;
    return false;
}

void FolderCursor::popTo (size_t depth)
{
    while (levels.size() > depth)
    {
        if (levels.back().fd >= 0)
            ::close (levels.back().fd);
        levels.pop_back();
    }
}

void FolderCursor::reset()
{
    popTo (0);
}

bool FolderCursor::openRoot (const juce::File& folder, juce::uint64 expectedDevice, juce::uint64 expectedInode,
                            RootLink link)
{
    popTo (0);
    if (rootDescriptor >= 0)
        ::close (rootDescriptor);
    root = folder;
    problem = Problem::none;

    rootDescriptor = ::open (folder.getFullPathName().toRawUTF8(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link == RootLink::resolved ? 0 : O_NOFOLLOW));
    if (rootDescriptor < 0)
    {
        const int err = errno;
        struct stat st {};
        if (err == ENOENT)
            return fail (Problem::absent, {}, err);
        if (::lstat (folder.getFullPathName().toRawUTF8(), &st) == 0)
        {
            if (S_ISLNK (st.st_mode))
                return fail (link == RootLink::refused || err == ELOOP ? Problem::link
                             : err == ENOTDIR                        ? Problem::notFolder
                                                                     : Problem::other, {}, err);
            return fail (S_ISDIR (st.st_mode) ? Problem::other : Problem::notFolder, {}, err);
        }
        return fail (Problem::other, {}, err);
    }

    if (expectedInode != 0)
    {
        struct stat st {};
        if (::fstat (rootDescriptor, &st) != 0)
            return fail (Problem::other, {}, errno);
        if ((juce::uint64) st.st_dev != expectedDevice || (juce::uint64) st.st_ino != expectedInode)
            return fail (Problem::notFolder, {}, 0);
    }
    rootMount = {};
    MountPoints::describe (rootDescriptor, rootMount);
    return true;
}

int FolderCursor::open (const juce::String& relativeFolder, bool create, juce::StringArray* made)
{
    using namespace foldercursor_detail;
    problem = Problem::none;
    if (rootDescriptor < 0)
        return fail (Problem::absent, {}), -1;

    const auto elements = elementsOf (relativeFolder);

    // Keep what the previous call opened as far as the paths agree (and
    // is still open: in a very deep tree only the deepest folders are).
    size_t common = 0;
    while (common < levels.size() && common < elements.size() && levels[common].name == elements[common])
        ++common;
    popTo (common);
    while (! levels.empty() && levels.back().fd < 0)
        popTo (levels.size() - 1);
    const auto reopened = levels.size();

    for (size_t i = reopened; i < elements.size(); ++i)
    {
        const int parent = i == 0 ? rootDescriptor : levels[i - 1].fd;
        const auto& name = elements[i];
        const auto where = [&] { return joinedUpTo (elements, i + 1); };

        int madeErr = 0;
        if (create)
        {
            if (::mkdirat (parent, name.c_str(), 0755) == 0)
            {
                if (made != nullptr)
                    made->add (where());
            }
            else if (errno != EEXIST)
            {
                madeErr = errno;
            }
        }

        // Opened first, then judged by one statx of what was opened: a
        // folder swapped for a link or a mount meanwhile is never the one acted in.
        const int fd = ::openat (parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
        {
            // Not made: the system's reason for that (a full or read-only disk) is the one to tell.
            const int err = errno == ENOENT && madeErr != 0 ? madeErr : errno;
            if (err == ENOENT)
                return fail (Problem::absent, where(), err), -1;
            struct stat st {};
            if (::fstatat (parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            {
                if (S_ISLNK (st.st_mode))
                    return fail (Problem::link, where()), -1;
                if (! S_ISDIR (st.st_mode))
                    return fail (Problem::notFolder, where()), -1;
            }
            return fail (err == ELOOP ? Problem::link : Problem::other, where(), err), -1;
        }

        MountPoints::Opened mount;   // unknown when statx fails: as before, judged by nothing
        MountPoints::describe (fd, mount);
        if (mount.beginsMountBelow (i == 0 ? rootMount : levels[i - 1].mount))
        {
            ::close (fd);
            return fail (Problem::mount, where()), -1;
        }
        levels.push_back ({ name, fd, mount });
        if (levels.size() > maxOpenLevels)
        {
            // Descriptors are few: the folder far above is found again from
            // the root when the walk comes back up to it.
            auto& far = levels[levels.size() - 1 - maxOpenLevels];
            if (far.fd >= 0)
            {
                ::close (far.fd);
                far.fd = -1;
            }
        }
    }
    return levels.empty() ? rootDescriptor : levels.back().fd;
}

juce::String FolderCursor::describeProblem() const
{
    const auto at = problemPath.isEmpty() ? root.getFullPathName() : root.getFullPathName() + "/" + problemPath;
    switch (problem)
    {
        case Problem::none: return {};
        case Problem::absent: return at + " is not there";
        case Problem::link: return at + " is a link, which is never followed";
        case Problem::mount: return "another file system is mounted at " + at;
        case Problem::notFolder: return at + " is not the folder expected there";
        case Problem::other: break;
    }
    return at + ": " + juce::String (std::strerror (errorCode));
}

void FolderCursor::split (const juce::String& relativePath, juce::String& folder, juce::String& name)
{
    const auto slash = relativePath.lastIndexOfChar ('/');
    folder = slash < 0 ? juce::String() : relativePath.substring (0, slash);
    name = slash < 0 ? relativePath : relativePath.substring (slash + 1);
}

} // namespace platform
