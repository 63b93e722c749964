/*
 * Keeps one trash folder per root, named by a fixed prefix and the tag, created on first use and
 * held open until destruction.
 */
#include "ownership/DropTrash.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

DropTrash::DropTrash (juce::String t) : tag (std::move (t)) {}

DropTrash::~DropTrash()
{
    for (const auto& [root, fd] : opened)
        if (fd >= 0)
            ::close (fd);
}

int DropTrash::folderIn (const juce::File& root, int rootFd)
{
    // Cached by the root's path: later calls return the stored descriptor, -1 after a failure,
    // whatever rootFd is given.
    const auto key = root.getFullPathName();
    if (const auto found = opened.find (key); found != opened.end())
        return found->second;

    // One a drop of this journal cut short made is opened again.
    const auto name = folderName (tag);
    int fd = -1;
    // Created owner-only; an existing folder is reused, and opened without following a link.
    if (::mkdirat (rootFd, name.toRawUTF8(), 0700) == 0 || errno == EEXIST)
        fd = ::openat (rootFd, name.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    opened[key] = fd;
    return fd;
}

juce::String DropTrash::folderName (const juce::String& t)
{
    return juce::String (prefix) + t;
}

juce::Array<juce::File> DropTrash::getFolders() const
{
    juce::Array<juce::File> folders;
    for (const auto& [root, fd] : opened)
        if (fd >= 0)
            folders.add (juce::File (root + "/" + folderName (tag)));
    return folders;
}
