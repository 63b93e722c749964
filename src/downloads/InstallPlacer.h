#pragma once

#include "downloads/InstallPlanMaker.h"
#include "platform/FileOps.h"

#include <atomic>

/** Carries out the placing phase of a saved install plan: each whole item
    by one rename out of the extraction folder (across file systems: a copy
    under its hidden staging name, then one rename), every other file by
    setting aside what stands at its path (".quorvelle-old-<tag>-<n>" in the
    same folder) and renaming the new file into place the same way. Every
    step works relative to folders opened without following links
    (platform::FolderCursor); a rename never replaces anything
    (RENAME_NOREPLACE). No journal save per file: the plan names every
    hidden name in advance. Steps "set aside", "placed" (and each copy) pass
    the fault-injection seams. Copies across file systems hash and time
    what they write: the plan's entries are updated with what the copy
    reported. On a failure it stops; the caller undoes. Any thread. */
class InstallPlacer
{
public:
    /** failedRoot (when given) receives the index of the root where it
        stopped, -1 when it did not stop in one. */
    static platform::FileResult place (InstallPlan& plan, const InstallPlanMaker::Sources& sources,
                                       const juce::File& extractionFolder, int* failedRoot = nullptr);

    /** Makes what was placed reach the disk: one syncfs per file system of
        the plan's roots. */
    static platform::FileResult flush (const InstallPlan& plan);
};
