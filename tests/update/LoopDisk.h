#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updatetest
{

/** The kernel's inode cache is the whole machine's: a test that drops it
    renumbers the files of every exFAT disk mounted beside it, in any test
    program. Each disk holds this lock shared (released after the disk is
    unmounted); a test that drops the cache holds it alone, so no disk of
    another test is renumbered under it. */
class InodeCacheLock
{
public:
    explicit InodeCacheLock (bool alone)
    {
        fd = ::open ("/tmp/quorvelle-tests-inode-cache.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            while (::flock (fd, alone ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {}
    }
    ~InodeCacheLock()
    {
        if (fd >= 0)
            ::close (fd);
    }
    InodeCacheLock (const InodeCacheLock&) = delete;
    InodeCacheLock& operator= (const InodeCacheLock&) = delete;

private:
    int fd = -1;
};

/** A real file system in an image file, attached to a loop device and
    mounted, that can be unplugged and plugged in again under another
    device (as after a reboot or a drive moved to another port), made
    read-only for a moment, or have its inode cache dropped. ext4 through
    the kernel; exFAT through FUSE, whose inode numbers are given out anew
    whenever the cache is dropped. Needs root and the tools from
    scripts/setup.sh; whyUnavailable() says what is missing, for a skip. */
class LoopDisk
{
public:
    enum class Kind { ext4, exfat };

    static const char* nameOf (Kind kind) { return kind == Kind::ext4 ? "ext4" : "exFAT through FUSE"; }

    /** Empty when the machine can do it. */
    static juce::String whyUnavailable (Kind kind)
    {
        if (::geteuid() != 0)
            return "loop devices need root";
        if (! juce::File ("/dev/loop-control").exists())
            return "no /dev/loop-control";
        const juce::StringArray tools = kind == Kind::ext4 ? juce::StringArray { "losetup", "mount", "umount", "mkfs.ext4" }
                                                           : juce::StringArray { "losetup", "umount", "mkfs.exfat", "mount.exfat-fuse" };
        for (const auto& tool : tools)
            if (! run ("command -v \"$1\"", { tool }))
                return "no " + tool + " (scripts/setup.sh installs it)";
        if (kind == Kind::exfat && ! juce::File ("/dev/fuse").exists())
            return "no /dev/fuse";
        return {};
    }

    /** Makes, attaches and mounts a fresh disk of the kind in the folder.
        dropsInodeCache: the caller holds InodeCacheLock alone. */
    LoopDisk (const juce::File& folder, Kind k, bool dropsInodeCache = false) : kind (k)
    {
        if (! dropsInodeCache)
            cacheLock = std::make_unique<InodeCacheLock> (false);
        image = folder.getChildFile ("disk.img");
        mountPoint = folder.getChildFile ("disk");
        mountPoint.createDirectory();
        const auto imagePath = image.getFullPathName();
        ok = run ("truncate -s 64M \"$1\"", { imagePath })
             && (kind == Kind::ext4 ? run ("mkfs.ext4 -q -F \"$1\"", { imagePath })
                                    : run ("mkfs.exfat \"$1\"", { imagePath }))
             && attach() && mount();
    }

    ~LoopDisk()
    {
        unmount();
        detach (device);
    }

    /** Unmounted, attached to another loop device, mounted again: every
        device number on it changes. */
    bool plugInElsewhere()
    {
        if (! unmount())
            return false;
        const auto old = device;
        const bool attached = attach();   // while the old one is still attached: another device
        detach (old);
        return attached && device != old && mount();
    }

    bool setReadOnly (bool readOnly)
    {
        if (kind == Kind::ext4)
            return run (juce::String ("mount -o remount,") + (readOnly ? "ro" : "rw") + " \"$1\"", { mountPoint.getFullPathName() });
        return unmount() && mount (readOnly);
    }

    /** The kernel forgets its cached inodes: FUSE file systems then number
        every file anew. */
    static bool dropInodeCache()
    {
        ::sync();
        auto* file = std::fopen ("/proc/sys/vm/drop_caches", "w");
        if (file == nullptr)
            return false;
        const bool written = std::fputs ("2", file) >= 0;
        return std::fclose (file) == 0 && written;
    }

    static juce::uint64 deviceOf (const juce::File& path)
    {
        struct stat st {};
        return ::lstat (path.getFullPathName().toRawUTF8(), &st) == 0 ? (juce::uint64) st.st_dev : 0;
    }

    juce::File image, mountPoint;
    juce::String device;
    bool ok = false;

private:
    static bool run (const juce::String& script, const juce::StringArray& arguments)
    {
        juce::StringArray args { "/bin/sh", "-c", script + " >/dev/null 2>&1", "sh" };
        args.addArray (arguments);
        juce::ChildProcess process;
        return process.start (args, 0) && process.waitForProcessToFinish (60000) && process.getExitCode() == 0;
    }

    bool attach()
    {
        juce::ChildProcess process;
        if (! process.start (juce::StringArray { "losetup", "-f", "--show", image.getFullPathName() }, juce::ChildProcess::wantStdOut))
            return false;
        const auto out = process.readAllProcessOutput().trim();
        if (! process.waitForProcessToFinish (60000) || process.getExitCode() != 0 || ! out.startsWith ("/dev/loop"))
            return false;
        device = out;
        return true;
    }

    static void detach (const juce::String& loop)
    {
        if (loop.isNotEmpty())
            run ("losetup -d \"$1\"", { loop });
    }

    bool mount (bool readOnly = false)
    {
        mounted = kind == Kind::ext4
                      ? run (juce::String ("mount ") + (readOnly ? "-o ro " : "") + "\"$1\" \"$2\"", { device, mountPoint.getFullPathName() })
                      : run (juce::String ("mount.exfat-fuse ") + (readOnly ? "-o ro " : "") + "\"$1\" \"$2\"",
                             { device, mountPoint.getFullPathName() });
        return mounted;
    }

    bool unmount()
    {
        if (! mounted)
            return true;
        ::sync();
        mounted = ! run ("umount \"$1\"", { mountPoint.getFullPathName() });
        return ! mounted;
    }

    Kind kind;
    std::unique_ptr<InodeCacheLock> cacheLock;
    bool mounted = false;
};

} // namespace updatetest
