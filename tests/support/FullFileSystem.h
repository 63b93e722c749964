#pragma once

#include <juce_core/juce_core.h>

namespace hubtest
{

/** A small tmpfs mounted on a folder (which is created; what it held is
    hidden meanwhile) and filled to the last byte, so every file written
    there fails for real with "No space left on device". Unmounted when
    destroyed. Needs root; isMounted() tells whether it worked. */
class FullFileSystem
{
public:
    explicit FullFileSystem (const juce::File& folder);
    ~FullFileSystem();

    FullFileSystem (const FullFileSystem&) = delete;
    FullFileSystem& operator= (const FullFileSystem&) = delete;

    bool isMounted() const noexcept { return mounted; }
    juce::String getErrors() const { return errors; }

private:
    juce::File folder;
    bool mounted = false;
    juce::String errors;
};

} // namespace hubtest
