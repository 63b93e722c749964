/*
 * Bind-mounts a source folder onto a mount point with the mount tool, after creating both folders
 * if needed, and records any failure text in errors. unmount tries a plain umount, then a lazy
 * umount -l, and the destructor calls it so the mount never outlives the object.
 */
#include "support/BindMount.h"

#include "support/ScratchMounts.h"

namespace hubtest
{

BindMount::BindMount (const juce::File& source, const juce::File& where) : mountPoint (where)
{
    if (! source.isDirectory() && ! source.createDirectory())
        errors = "cannot create " + source.getFullPathName();
    else if (! mountPoint.isDirectory() && ! mountPoint.createDirectory())
        errors = "cannot create " + mountPoint.getFullPathName();
    else
        mounted = runTool ({ "mount", "--bind", source.getFullPathName(), mountPoint.getFullPathName() }, errors);
}

BindMount::~BindMount()
{
    unmount();
}

bool BindMount::unmount()
{
    // Nothing to undo when the mount never succeeded or was already removed, which counts as gone.
    if (! mounted)
        return true;
    juce::String ignored;
    // The lazy form detaches a busy mount that a plain umount refuses.
    if (runTool ({ "umount", mountPoint.getFullPathName() }, ignored)
        || runTool ({ "umount", "-l", mountPoint.getFullPathName() }, ignored))
        mounted = false;
    return ! mounted;
}

} // namespace hubtest
