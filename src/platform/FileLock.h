#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** An exclusive advisory lock (flock) on a lock file, released when the
    object goes, or by the kernel when the process dies. It excludes other
    processes and other FileLock objects of this process alike (each opens
    the file itself). The file is created when missing and, unless asked,
    never removed, so two processes always lock the same file. One thread
    per object. */
class FileLock
{
public:
    /** removeWhenUnlocked: the file is removed as the lock is released (a
        lock beside the user's folders leaves nothing behind); a process that
        finds the file gone after locking it locks the new one instead. */
    enum class Removal { keepFile, removeWhenUnlocked };

    explicit FileLock (const juce::File& lockFile, Removal removal = Removal::keepFile);
    ~FileLock();

    FileLock (const FileLock&) = delete;
    FileLock& operator= (const FileLock&) = delete;

    /** Takes the lock when it is free; false at once when another holds it or
        the file cannot be opened. */
    bool tryLock();

    /** Waits until the lock is free and takes it; false only when the file
        cannot be opened or locked at all. */
    bool lock();

    void unlock();

    bool isLocked() const noexcept { return fd >= 0; }
    const juce::File& getFile() const noexcept { return file; }

    /** True when some process holds the lock on the file now. */
    static bool isHeld (const juce::File& lockFile);

private:
    bool take (bool wait);

    juce::File file;
    Removal removal = Removal::keepFile;
    int fd = -1;
};

} // namespace platform
