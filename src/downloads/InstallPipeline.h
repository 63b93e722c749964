#pragma once

#include "downloads/InstallContext.h"

/** Turns a downloaded product archive into installed files: unpacks it into
    a private temporary folder, then places, in this order, VST3 bundles,
    standalone programs with their menu shortcuts, the sound library, the
    Sibelius files and the Dorico files, and records what it placed.

    An install succeeds only when every item that should have been placed
    was placed and the record was written; otherwise the outcome carries the
    first failure and everything is put back as it was (InstallJournal), so
    the old version stays whole and recorded and nothing unrecorded is left.

    Runs on a download worker thread inside the task's install turn, with no
    lock held. DownloadManager::installArchive forwards here. */
class InstallPipeline
{
public:
    static InstallOutcome installArchive (InstallContext& context, const InstallJob& job);

    /** True when the id may name a folder: [A-Za-z0-9._-]+, not "." or "..". */
    static bool isSafeProductId (const juce::String& productId);

    /** The extraction folder of a product: "Quorvelle_Install_" + id in the
        private temporary folder. Only for ids that pass isSafeProductId. */
    static juce::File getExtractionFolder (const juce::String& productId);
};
