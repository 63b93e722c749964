/*
 * Answers process and machine questions from the system: the process id, the build's target
 * architecture unless an environment variable overrides it, and physical memory as page count
 * times page size.
 */
#include "platform/SystemInfo.h"

#include "platform/Utf8Text.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace platform
{

int SystemInfo::getProcessId()
{
    return (int) ::getpid();
}

// An override that is not strict UTF-8 or holds a NUL yields the empty string, as on an unknown
// machine.
juce::String SystemInfo::getProcessorArchitecture()
{
    // Set (even empty) in tests and demos to stand for another machine.
    if (const auto* forced = std::getenv ("QUORVELLE_ARCH"))
        return Utf8Text::decode (forced, std::strlen (forced)).value_or (juce::String());

   #if defined (__x86_64__) || defined (_M_X64)
    return "x64";
   #elif defined (__aarch64__) || defined (_M_ARM64)
    return "arm64";
   #else
    return {};
   #endif
}

juce::int64 SystemInfo::getTotalMemoryBytes()
{
    const auto pages = ::sysconf (_SC_PHYS_PAGES);
    const auto pageSize = ::sysconf (_SC_PAGE_SIZE);
    // sysconf gives -1 for an unknown value; zero is refused too, so -1 always means unknown.
    if (pages <= 0 || pageSize <= 0)
        return -1;
    return (juce::int64) pages * (juce::int64) pageSize;
}

} // namespace platform
