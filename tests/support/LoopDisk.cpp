#include "support/LoopDisk.h"

#include "support/ScratchMounts.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace hubtest
{

const char* LoopDisk::nameOf (Kind kind)
{
    return kind == Kind::ext4 ? "ext4" : "exFAT through FUSE";
}

juce::String LoopDisk::whyUnavailable (Kind kind)
{
    if (::geteuid() != 0)
        return "loop devices need root";
    if (! juce::File ("/dev/loop-control").exists())
        return "no /dev/loop-control";
    const juce::StringArray tools = kind == Kind::ext4 ? juce::StringArray { "losetup", "mount", "umount", "mkfs.ext4" }
                                                       : juce::StringArray { "losetup", "umount", "mkfs.exfat", "mount.exfat-fuse" };
    for (const auto& tool : tools)
    {
        juce::String ignored;
        if (! runTool ({ "/bin/sh", "-c", "command -v \"$1\"", "sh", tool }, ignored))
            return "no " + tool + " (scripts/setup.sh installs it)";
    }
    if (kind == Kind::exfat && ! juce::File ("/dev/fuse").exists())
        return "no /dev/fuse";
    return {};
}

LoopDisk::LoopDisk (const juce::File& folder, Kind k, int megabytes, CacheLock lock)
    : kind (k),
      cacheLock (lock == CacheLock::shared ? std::make_unique<InodeCacheLock> (false) : nullptr),
      image (folder.getChildFile ("disk.img")), mountPoint (folder.getChildFile ("disk"))
{
    if (! folder.createDirectory() || ! mountPoint.createDirectory())
    {
        errors << "cannot create " << mountPoint.getFullPathName() << "\n";
        return;
    }
    if (! image.create() || ::truncate (image.getFullPathName().toRawUTF8(), (off_t) megabytes * 1024 * 1024) != 0)
    {
        errors << "cannot make " << image.getFullPathName() << "\n";
        return;
    }
    const auto made = kind == Kind::ext4 ? run ({ "mkfs.ext4", "-q", "-F", image.getFullPathName() })
                                         : run ({ "mkfs.exfat", image.getFullPathName() });
    if (made && attach())
        mount();
}

LoopDisk::~LoopDisk()
{
    unmount();
    detach (device);
    image.deleteFile();
}

bool LoopDisk::plugInElsewhere()
{
    return unplug() && plugIn();
}

bool LoopDisk::unplug()
{
    return unmount();
}

bool LoopDisk::plugIn()
{
    if (mounted)
        return true;
    const auto old = device;
    // While the old device still holds the image, the kernel hands out
    // another one; the old one is let go only then.
    const bool attached = attach();
    detach (old);
    if (! attached)
        return false;
    if (device == old)
    {
        errors << "the image came back on the same loop device " << device << "\n";
        return false;
    }
    return mount();
}

bool LoopDisk::setReadOnly (bool readOnly)
{
    if (kind == Kind::ext4)
        return run ({ "mount", "-o", readOnly ? "remount,ro" : "remount,rw", mountPoint.getFullPathName() });
    return unmount() && mount (readOnly);
}

bool LoopDisk::dropInodeCache()
{
    // Written back first: a dirty inode stays. Dropped twice: the kernel
    // passes over an entry looked up lately once (it only takes its mark
    // away), and a drop that frees little ends after one pass.
    ::sync();
    for (int pass = 0; pass < 2; ++pass)
    {
        auto* file = std::fopen ("/proc/sys/vm/drop_caches", "w");
        if (file == nullptr)
            return false;
        const bool written = std::fputs ("2", file) >= 0;
        if (std::fclose (file) != 0 || ! written)
            return false;
    }
    return true;
}

juce::uint64 LoopDisk::deviceOf (const juce::File& path)
{
    struct stat st {};
    return ::lstat (path.getFullPathName().toRawUTF8(), &st) == 0 ? (juce::uint64) st.st_dev : 0;
}

bool LoopDisk::attach()
{
    juce::ChildProcess losetup;
    if (! losetup.start (juce::StringArray { "losetup", "--find", "--show", image.getFullPathName() },
                         juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        errors << "could not start losetup\n";
        return false;
    }
    const auto output = losetup.readAllProcessOutput().trim();
    losetup.waitForProcessToFinish (-1);   // it ended with its output
    if (losetup.getExitCode() != 0 || ! output.startsWith ("/dev/loop"))
    {
        errors << "losetup --find --show " << image.getFullPathName() << ": " << output << "\n";
        return false;
    }
    device = output;
    return true;
}

void LoopDisk::detach (const juce::String& loopDevice)
{
    // A device still open (a FUSE daemon ending after its unmount) is let go
    // by the kernel once the last user closes it.
    if (loopDevice.isNotEmpty())
        run ({ "losetup", "-d", loopDevice });
}

bool LoopDisk::mount (bool readOnly)
{
    juce::StringArray arguments { kind == Kind::ext4 ? "mount" : "mount.exfat-fuse" };
    if (readOnly)
        arguments.addArray ({ "-o", "ro" });
    arguments.addArray ({ device, mountPoint.getFullPathName() });
    if (kind == Kind::ext4)
    {
        mounted = run (arguments);
        return mounted;
    }

    // The FUSE daemon stays behind with the output it was given: a file, so
    // that nobody waits for the end of a pipe it holds.
    const auto said = image.getSiblingFile (image.getFileName() + ".mount.txt");
    juce::StringArray shell { "/bin/sh", "-c", "out=\"$1\"; shift; exec \"$@\" >\"$out\" 2>&1", "sh", said.getFullPathName() };
    shell.addArray (arguments);
    juce::String ignored;
    mounted = runTool (shell, ignored);
    if (! mounted)
        errors << arguments.joinIntoString (" ") << ": " << said.loadFileAsString() << "\n";
    said.deleteFile();
    return mounted;
}

bool LoopDisk::unmount()
{
    if (! mounted)
        return true;
    ::sync();
    // Never lazily: a file system left mounted behind the folder would be
    // mounted a second time through the next device.
    mounted = ! run ({ "umount", mountPoint.getFullPathName() });
    return ! mounted;
}

bool LoopDisk::run (const juce::StringArray& arguments)
{
    return runTool (arguments, errors);
}

} // namespace hubtest
