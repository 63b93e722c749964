#pragma once

#include <juce_core/juce_core.h>
#include <functional>

namespace hubtest
{

/** Process-wide test set-up: QUORVELLE_FOLDERS_ROOT points at a fresh folder
    that is removed at exit. */
class TestEnvironment
{
public:
    static void initialiseProcess();
    static void shutdownProcess();

    /** The root every known folder of this test process lies under. */
    static juce::File getRoot();
};

/** Gives one test its own folder root and restores the previous one. */
class ScopedFolderRoot
{
public:
    ScopedFolderRoot();
    ~ScopedFolderRoot();

    const juce::File& getRoot() const noexcept { return root; }

private:
    juce::File root;
    juce::String previous;
};

/** Sets (or, with nullptr, removes) an environment variable for one scope,
    then restores what it was. */
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* name, const char* value);
    ScopedEnvironmentVariable (const char* name, const juce::String& value);
    ~ScopedEnvironmentVariable();

    ScopedEnvironmentVariable (const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator= (const ScopedEnvironmentVariable&) = delete;

private:
    const char* name;
    juce::String previous;
    bool hadValue = false;
};

/** Waits (sleeping, no message loop) until the condition holds, checking it
    every pollMs; false on time-out. For conditions that other processes or
    threads make true. */
template <typename Condition>
bool waitUntil (Condition condition, int timeoutMs = 10000, int pollMs = 10)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        juce::Thread::sleep (pollMs);
    }
    return true;
}

/** Runs the message loop until the condition holds or the time-out passes;
    true when the condition held. Message thread only. The default time-out
    is a ceiling for hangs: on a loaded machine what takes milliseconds can
    take seconds. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 30000);

/** Runs the message loop for the given time. */
void pumpFor (int milliseconds);

/** The built web-view helper program. */
juce::File webHelperProgram();

/** The repository's source folder and the build folder. */
juce::File sourceDir();
juce::File binaryDir();

/** The built Hub program, wherever this build type puts it. Tests that start
    it fail (never skip) when it is missing. */
juce::File hubProgram();

/** The build of the same sources that reports the next version, which the
    update archives carry; and that version ("0.2.0"). */
juce::File nextReleaseProgram();
juce::String nextReleaseVersion();

} // namespace hubtest
