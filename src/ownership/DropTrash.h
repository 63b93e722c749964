#pragma once

#include "ownership/HiddenNames.h"

#include <juce_core/juce_core.h>

#include <map>

/** Where an install's drop puts what goes, to be deleted afterwards by
    DropCleaner: one hidden folder per install folder, ".quorvelle-drop-<tag>"
    directly in it (the tag is its journal's), made on first use or opened
    when a drop cut short made it (renames within one file system cost next
    to nothing; the deletes, on some disks a synchronous discard per file,
    are left to a thread nobody waits for). What goes in is named by the
    caller after its place in the journal, so the journal alone tells what
    the folder holds. One install at a time. */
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

    /** The name of the tag's trash folder. */
    static juce::String folderName (const juce::String& tag);

    /** The folders made so far. */
    juce::Array<juce::File> getFolders() const;

    static constexpr const char* prefix = ownership::hidden::dropPrefix;

private:
    juce::String tag;
    std::map<juce::String, int> opened;   // root path -> descriptor
};
