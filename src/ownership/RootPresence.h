#pragma once

#include <juce_core/juce_core.h>

namespace ownership
{

/** Whether a folder the Hub acts in (an install folder a journal, a manifest
    or a setting names) is there, or its drive is missing: the one place that
    decides. Missing is never "nothing to do": whoever meets it keeps its
    journal, refuses to remove or write, and says which drive to connect.

    - notConnected: the mount point the folder lay on (remembered when it was
      chosen or written down) has no file system mounted now; what is left
      there is the empty folder the drive is mounted on, and anything written
      beneath it would land on the system disk;
    - danglingLink: the folder, or a folder above it, is a link that leads
      nowhere (a link the user made to a drive that is unplugged);
    - absent: nothing is at the path;
    - blocked: something is there that cannot be opened as a folder (a file,
      no permission): a problem of its own, told as such, not a missing drive.

    Links are followed (an install folder the user made into a link counts
    where it leads). Reads the mount table and the path; changes nothing.
    Any thread. */
class RootPresence
{
public:
    enum class State { present, notConnected, danglingLink, absent, blocked };

    struct Result
    {
        State state = State::absent;
        juce::File folder;       // as asked
        juce::File resolved;     // present: where it leads, links resolved
        juce::File mountPoint;   // notConnected: the mount point with nothing mounted
        juce::File link;         // danglingLink: the link that leads nowhere
        juce::String linkTarget; // its text
        int errorCode = 0;       // blocked: why

        bool isPresent() const noexcept { return state == State::present; }
        /** The drive is not there: absent, not connected, or behind a link that leads nowhere. */
        bool isMissing() const noexcept
        {
            return state == State::notConnected || state == State::danglingLink || state == State::absent;
        }

        /** What is wrong, as a clause for the user ("the drive at /media/x
            is not connected"); home folders shortened. Empty when present. */
        juce::String describe() const;

        /** Where files in the folder are, as a clause for the user: "on the
            drive at /media/x, which is not connected", "in ~/VST3, a link to
            /media/x/VST3, which is not there (is its drive connected?)", "in
            /media/x/VST3, which is not there (is its drive connected?)". */
        juce::String locate() const;

        /** The place to name when saying where files stay or which drive to
            connect: the mount point, the link's target, or the folder. */
        juce::String driveName() const;
    };

    /** rememberedMountPoint: the mount point the folder lay on when it was
        chosen or written down (empty when not known). */
    static Result of (const juce::File& folder, const juce::File& rememberedMountPoint = {});

    /** The mount point to remember for a folder now (where it lies, or where
        it would be made); empty when it cannot be told. */
    static juce::File mountPointToRemember (const juce::File& folder);
};

} // namespace ownership
