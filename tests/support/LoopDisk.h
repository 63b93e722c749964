#pragma once

#include "support/InodeCacheLock.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace hubtest
{

/** A real file system in an image file, attached to a loop device and
    mounted: a disk that can be unplugged and plugged in again under another
    device (as after a reboot, or a drive moved to another port), made
    read-only for a moment, or have its inode cache dropped. ext4 through the
    kernel; exFAT through FUSE, whose inode numbers are given out anew
    whenever the cache is dropped. Needs root and the tools scripts/setup.sh
    installs; whyUnavailable() says what is missing, for a skip. Unmounted,
    detached and its image deleted when destroyed. */
class LoopDisk
{
public:
    enum class Kind { ext4, exfat };

    static const char* nameOf (Kind kind);

    /** Empty when the machine can do it. */
    static juce::String whyUnavailable (Kind kind);

    /** Whether the disk takes the inode-cache lock shared (every disk), or
        its test holds the lock alone because it drops the cache. */
    enum class CacheLock { shared, heldAloneByTheTest };

    /** Makes a fresh disk of the kind ("disk.img" in the folder), attaches it
        and mounts it on the folder's "disk". */
    explicit LoopDisk (const juce::File& folder, Kind kind = Kind::ext4, int megabytes = 64,
                       CacheLock cacheLock = CacheLock::shared);
    ~LoopDisk();

    LoopDisk (const LoopDisk&) = delete;
    LoopDisk& operator= (const LoopDisk&) = delete;

    bool isMounted() const noexcept { return mounted; }
    const juce::File& getMountPoint() const noexcept { return mountPoint; }
    const juce::String& getDevice() const noexcept { return device; }

    /** What failed, with the tools' own words. */
    juce::String getErrors() const { return errors; }

    /** Unmounts it, attaches the image to another loop device while the one
        it was on still holds it (so the kernel cannot hand out the same
        device again), lets that one go and mounts the disk again on the same
        folder: the same files under another device number. */
    bool plugInElsewhere();

    /** Unplugs it: unmounted, and the folder it was mounted on left empty in
        place (as a drive pulled out under a fixed mount point). */
    bool unplug();

    /** Plugs it in again after unplug(), on another loop device (as after a
        reboot), mounted on the same folder. */
    bool plugIn();

    /** Remounts it read-only, or writable again. */
    bool setReadOnly (bool readOnly);

    /** The kernel forgets its cached inodes (those no file is open on): FUSE
        file systems then number every file anew. */
    static bool dropInodeCache();

    /** The device number of the file system the path lies on (0 when it
        cannot be read). */
    static juce::uint64 deviceOf (const juce::File& path);

private:
    bool attach();
    void detach (const juce::String& loopDevice);
    bool mount (bool readOnly = false);
    bool unmount();
    bool run (const juce::StringArray& arguments);

    Kind kind;
    std::unique_ptr<InodeCacheLock> cacheLock;  // released after the disk is gone (declared first)
    juce::File image, mountPoint;
    juce::String device, errors;
    bool mounted = false;
};

} // namespace hubtest
