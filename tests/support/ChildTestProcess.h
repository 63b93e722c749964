#pragma once

#include "support/SpawnedProcess.h"

#include <juce_core/juce_core.h>

#include <map>

namespace hubtest
{

/** Runs the current test again in a fresh process of the same test program.

    For code with process-wide state that is created once per process (the
    hub log): the test calls runCurrentTestInChild() to do its checks from
    outside, and the same test, finding itself in the child
    (isChildProcess()), exercises the code in a clean process.

    The child gets the given extra environment variables; its folder root is
    the parent's current one unless "QUORVELLE_FOLDERS_ROOT" is given. With
    a launcher, the child runs through it (e.g. { "dbus-run-session", "--" }),
    its first word found on PATH. */
struct ChildRun
{
    int exitCode = -1;
    juce::String output;

    /** The child ran exactly this one test and it passed (a filter that
        matched nothing would also exit with 0). */
    bool passed() const
    {
        return exitCode == 0 && output.contains ("[  PASSED  ] 1 test.");
    }
};

bool isChildProcess();

ChildRun runCurrentTestInChild (const std::map<juce::String, juce::String>& extraEnvironment = {},
                                int timeoutMs = childTimeoutMs, const juce::StringArray& launcher = {});

/** In the child: makes the folder root the one the parent handed over. Call
    before anything uses the known folders. */
void adoptParentFolderRoot();

} // namespace hubtest
