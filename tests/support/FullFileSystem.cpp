/*
 * Mounts a 64 KiB tmpfs on a newly created folder with the mount tool, lets the caller place files
 * while room remains, then fills the space with 512-byte blocks in numbered filler files. The
 * destructor unmounts, lazily when a plain umount fails.
 */
#include "support/FullFileSystem.h"

#include "support/ScratchMounts.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace hubtest
{

FullFileSystem::FullFileSystem (const juce::File& folderToUse, const std::function<void()>& beforeFilling)
    : folder (folderToUse)
{
    if (! folder.createDirectory())
    {
        errors = "cannot create " + folder.getFullPathName();
        return;
    }
    mounted = runTool ({ "mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", folder.getFullPathName() }, errors);
    if (! mounted)
        return;
    if (beforeFilling)
        beforeFilling();

    // Filled until a new file takes no byte more.
    char block[512] = {};
    // At most 1000 filler files; opening fails once no file can be created.
    for (int n = 0; n < 1000; ++n)
    {
        const auto path = folder.getChildFile ("filler-" + juce::String (n)).getFullPathName();
        const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            break;
        size_t written = 0;
        // Keeps writing until write returns zero or fails; short writes still count.
        for (ssize_t got = 1; got > 0;)
            if ((got = ::write (fd, block, sizeof (block))) > 0)
                written += (size_t) got;
        ::close (fd);
        // A file that took no byte at all shows the space is used up.
        if (written == 0)
            break;
    }
}

FullFileSystem::~FullFileSystem()
{
    if (! mounted)
        return;
    juce::String ignored;
    if (! runTool ({ "umount", folder.getFullPathName() }, ignored))
        runTool ({ "umount", "-l", folder.getFullPathName() }, ignored);
}

} // namespace hubtest
