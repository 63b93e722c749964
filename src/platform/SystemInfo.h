#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** Facts about the running process and machine. Any thread. */
class SystemInfo
{
public:
    static int getProcessId();

    /** "x64" on x86-64, "arm64" on 64-bit ARM, empty on anything else (the
        download query leaves "arch" out then). QUORVELLE_ARCH overrides it. */
    static juce::String getProcessorArchitecture();

    static juce::int64 getTotalMemoryBytes();
};

} // namespace platform
