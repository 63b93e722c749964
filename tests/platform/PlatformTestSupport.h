#pragma once

#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>

namespace platformtest
{

/** An environment value handed to a child role, empty when absent. */
inline juce::String childValue (const char* name)
{
    const auto* v = std::getenv (name);
    return v != nullptr ? juce::String::fromUTF8 (v) : juce::String();
}

/** Called by a child role after its last check: tells the parent the role
    really ran (a skipped or unmatched test also exits with 0). */
inline void markChildRoleDone()
{
    const auto marker = childValue ("HUBTEST_DONE");
    if (marker.isNotEmpty())
        juce::File (marker).create();
}

/** Runs the DISABLED_ case of this program that acts a role; its exit code
    (0: every check in the child passed), -1 when it hung, -3 when it ended
    without reaching markChildRoleDone(). */
inline int runChildRole (const juce::String& fullTestName, juce::StringPairArray values)
{
    const auto marker = hubtest::TestEnvironment::getRoot().getChildFile ("child-done-" + juce::Uuid().toString());
    values.set ("HUBTEST_DONE", marker.getFullPathName());

    hubtest::SpawnedProcess child (hubtest::selfTestArguments (fullTestName), values);
    if (! child.started())
        return -2;
    const auto exitCode = child.waitForExit (hubtest::childTimeoutMs).value_or (-1);
    const bool done = marker.existsAsFile();
    marker.deleteFile();
    return exitCode == 0 && ! done ? -3 : exitCode;
}

/** Lets this process write files only up to the size; SIGXFSZ is ignored so
    an oversized write fails with EFBIG instead of ending the process. */
inline bool limitFileSize (rlim_t bytes)
{
    std::signal (SIGXFSZ, SIG_IGN);
    rlimit limit {};
    if (::getrlimit (RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = bytes;
    return ::setrlimit (RLIMIT_FSIZE, &limit) == 0;
}

/** A file of pseudo-random bytes (the seed picks them). */
inline juce::MemoryBlock writeRandomFile (const juce::File& file, size_t size, juce::int64 seed)
{
    juce::MemoryBlock data (size);
    juce::Random r (seed);
    auto* bytes = static_cast<juce::uint8*> (data.getData());
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (juce::uint8) r.nextInt (256);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (data.getData(), data.getSize());
    return data;
}

inline juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

/** Every entry name of a folder, hidden ones included, sorted. */
inline juce::StringArray entriesOf (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}

inline mode_t permissionsOf (const juce::File& file)
{
    struct stat st {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &st) == 0 ? (st.st_mode & 07777) : (mode_t) -1;
}

inline bool isSymbolicLink (const juce::File& file)
{
    struct stat st {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &st) == 0 && S_ISLNK (st.st_mode);
}

using hubtest::ScopedEnvironmentVariable;

} // namespace platformtest
