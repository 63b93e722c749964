#pragma once

#include <juce_core/juce_core.h>

namespace hubtest
{

/** Runs a system tool (mount, losetup, mkfs.ext4) and waits for it; false
    with its output added to errors when it fails. */
bool runTool (const juce::StringArray& arguments, juce::String& errors);

/** A small tmpfs mounted on a folder (created when missing), as a drive the
    user mounted there. Unmounted when destroyed. Needs root; isMounted()
    tells whether it worked, getErrors() why not. */
class SmallDrive
{
public:
    explicit SmallDrive (const juce::File& folder);
    ~SmallDrive();

    SmallDrive (const SmallDrive&) = delete;
    SmallDrive& operator= (const SmallDrive&) = delete;

    bool isMounted() const noexcept { return mounted; }
    juce::String getErrors() const { return errors; }

private:
    juce::File folder;
    bool mounted = false;
    juce::String errors;
};

/** An ext4 disk image on a loop device, mounted on a folder: a disk that can
    be unplugged and plugged in again under another device number, as after a
    reboot. Detached and its image deleted when destroyed. Needs root and free
    loop devices; isMounted() tells whether it worked, getErrors() why not. */
class LoopDisk
{
public:
    LoopDisk (const juce::File& image, const juce::File& folder, int megabytes = 64);
    ~LoopDisk();

    LoopDisk (const LoopDisk&) = delete;
    LoopDisk& operator= (const LoopDisk&) = delete;

    bool isMounted() const noexcept { return mounted; }
    juce::String getErrors() const { return errors; }

    /** Unmounts, detaches, attaches the image to another loop device than
        before and mounts it on the same folder again: the same files under
        another device number. False (with errors) when any step failed. */
    bool reattachElsewhere();

private:
    bool attach (juce::String& device);
    void detach (const juce::String& device);

    juce::File image, folder;
    juce::String device;
    bool mounted = false;
    juce::String errors;
};

} // namespace hubtest
