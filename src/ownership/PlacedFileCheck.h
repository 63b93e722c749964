#pragma once

#include "ownership/PlacedManifest.h"

namespace ownership
{

/** Is the file at a path still the one the Hub placed there? Told from what
    the manifest recorded, for what is at the path now (statx through the
    open folder that holds it, never following a link):
    - not a regular file (a link, a folder, a device, a mount) -> differs;
      nothing there -> absent;
    - another size -> differs;
    - the very modification time recorded (at the precision recorded), taken
      at least the coarsest file-system time step (2 s, FAT) after that time
      -> matches: a later rewrite would have given another time;
    - a time within 2 s of the recorded one, or the same time recorded less
      than 2 s after it -> the hash decides (the file is read once);
    - any other time -> differs.
    Any thread. */
class PlacedFileCheck
{
public:
    enum class Verdict { matches, differs, absent };

    static constexpr juce::int64 timeStepNanos = (juce::int64) 2 * 1000000000;

    static Verdict check (int folderFd, const char* name, const PlacedManifest::Entry& entry, const platform::FileTime& recordedAt);
    static Verdict check (const juce::File& file, const PlacedManifest::Entry& entry, const platform::FileTime& recordedAt);

    /** What is at the name now, by statx without following a link. */
    struct Seen
    {
        bool exists = false;
        bool regular = false;
        bool mountRoot = false;
        juce::int64 size = 0;
        platform::FileTime modified;
    };
    static Seen look (int folderFd, const char* name);

    /** The verdict for what was seen, reading the bytes only when the time
        cannot decide. */
    static Verdict judge (int folderFd, const char* name, const Seen& seen, const PlacedManifest::Entry& entry,
                          const platform::FileTime& recordedAt);
};

} // namespace ownership
