#pragma once

#include "support/Waits.h"

#include <juce_core/juce_core.h>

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
