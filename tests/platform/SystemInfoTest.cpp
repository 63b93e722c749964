/*
 * Checks SystemInfo against the build and the kernel: the architecture name follows the compile
 * target unless QUORVELLE_ARCH forces one, the process id equals getpid, and total memory equals
 * the MemTotal line of /proc/meminfo.
 */
#include "platform/SystemInfo.h"
#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using platform::SystemInfo;
using namespace platformtest;

TEST (SystemInfo, ArchitectureFollowsTheBuildOrTheOverride)
{
    {
        ScopedEnvironmentVariable none ("QUORVELLE_ARCH", nullptr);
       #if defined (__x86_64__)
        EXPECT_EQ (SystemInfo::getProcessorArchitecture(), "x64");
       #elif defined (__aarch64__)
        EXPECT_EQ (SystemInfo::getProcessorArchitecture(), "arm64");
       #else
        EXPECT_EQ (SystemInfo::getProcessorArchitecture(), "");
       #endif
    }

    // An empty forced value must come back empty, so the override wins even when it names no
    // architecture.
    for (auto forced : { "arm64", "x64", "" })
    {
        ScopedEnvironmentVariable arch ("QUORVELLE_ARCH", forced);
        EXPECT_EQ (SystemInfo::getProcessorArchitecture(), forced);
    }
}

TEST (SystemInfo, ProcessAndMemoryFacts)
{
    EXPECT_EQ (SystemInfo::getProcessId(), (int) ::getpid());

    // The kernel's own account of the memory.
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/meminfo").loadFileAsString());
    juce::int64 kibibytes = 0;
    for (const auto& line : lines)
        if (line.startsWith ("MemTotal:"))
            kibibytes = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    ASSERT_GT (kibibytes, 0);
    // MemTotal is given in kibibytes, so 16384 kB must come back as 16777216 bytes.
    EXPECT_EQ (SystemInfo::getTotalMemoryBytes(), kibibytes * 1024);
}
