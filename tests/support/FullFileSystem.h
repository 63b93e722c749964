#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace hubtest
{

/** A small tmpfs mounted on a folder (which is created; what it held is
    hidden meanwhile) and filled to the last byte, so every file written
    there fails for real with "No space left on device". Unmounted when
    destroyed. Needs root; isMounted() tells whether it worked. */
class FullFileSystem
{
public:
    /** beforeFilling runs once the file system is mounted, while it still has
        room: to put files there that must be read from it. */
    explicit FullFileSystem (const juce::File& folder, const std::function<void()>& beforeFilling = {});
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
