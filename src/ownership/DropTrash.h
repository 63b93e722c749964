#pragma once

#include <juce_core/juce_core.h>

#include <map>

/** Where an install's drop puts what goes, to be deleted afterwards by
    DropCleaner: one hidden folder per install folder, ".quorvelle-drop-<tag>"
    directly in it, made on first use (renames within one file system cost
    next to nothing; the deletes, on some disks a synchronous discard per
    file, are left to a thread nobody waits for). One install at a time. */
class DropTrash
{
public:
    explicit DropTrash (juce::String tag);
    ~DropTrash();

    DropTrash (const DropTrash&) = delete;
    DropTrash& operator= (const DropTrash&) = delete;

    /** The trash folder of the root, opened (rootFd is the root opened
        without following a link); -1 when it cannot be made. */
    int folderIn (const juce::File& root, int rootFd);

    /** A name not used before in any of this install's trash folders. */
    juce::String nextName();

    /** The folders made so far. */
    juce::Array<juce::File> getFolders() const;

    static constexpr const char* prefix = ".quorvelle-drop-";

private:
    juce::String tag;
    std::map<juce::String, int> opened;   // root path -> descriptor
    juce::int64 counter = 0;
};
