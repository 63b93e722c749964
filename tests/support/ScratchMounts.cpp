/*
 * Runs mount tools as child processes with a time limit, and mounts a tmpfs of 4 MB for SmallDrive
 * that its destructor unmounts.
 */
#include "support/ScratchMounts.h"

#include "support/Waits.h"

namespace hubtest
{

bool runTool (const juce::StringArray& arguments, juce::String& errors)
{
    juce::ChildProcess tool;
    if (! tool.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        errors << "could not start " << arguments[0] << "\n";
        return false;
    }
    const auto output = tool.readAllProcessOutput();
    // The output is read to its end first; a run still going after hangCeilingMs, or a non-zero
    // exit, fails and adds the command line with its output to errors.
    if (tool.waitForProcessToFinish (hangCeilingMs) && tool.getExitCode() == 0)
        return true;
    errors << arguments.joinIntoString (" ") << ": " << output << "\n";
    return false;
}

namespace
{
void unmount (const juce::File& folder)
{
    juce::String ignored;
    // A lazy unmount is the fallback when the plain one fails; errors are dropped, since a
    // destructor has no one to report to.
    if (! runTool ({ "umount", folder.getFullPathName() }, ignored))
        runTool ({ "umount", "-l", folder.getFullPathName() }, ignored);
}
} // namespace

//==============================================================================
SmallDrive::SmallDrive (const juce::File& folderToUse) : folder (folderToUse)
{
    if (! folder.createDirectory())
        errors = "cannot create " + folder.getFullPathName();
    else
        mounted = runTool ({ "mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", folder.getFullPathName() }, errors);
}

SmallDrive::~SmallDrive()
{
    if (mounted)
        unmount (folder);
}

} // namespace hubtest
