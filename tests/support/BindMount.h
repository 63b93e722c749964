#pragma once

#include <juce_core/juce_core.h>

namespace hubtest
{

/** A folder bind-mounted on another (mount --bind), as a user mounts
    ~/Samples inside the library: the same disk, the same device number.
    Unmounted when destroyed (lazily when busy), also after a failed check.
    Needs root; isMounted() tells whether it worked, getErrors() why not. */
class BindMount
{
public:
    BindMount (const juce::File& source, const juce::File& mountPoint);
    ~BindMount();

    BindMount (const BindMount&) = delete;
    BindMount& operator= (const BindMount&) = delete;

    bool isMounted() const noexcept { return mounted; }
    juce::String getErrors() const { return errors; }

    /** Unmounts now; true when it is gone. */
    bool unmount();

private:
    juce::File mountPoint;
    bool mounted = false;
    juce::String errors;
};

} // namespace hubtest
