#pragma once

#include <juce_core/juce_core.h>

namespace hubtest
{

/** Runs a system tool (mount, losetup, mkfs.ext4) and waits for it; false
    with its output added to errors when it fails or hangs. */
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

} // namespace hubtest
