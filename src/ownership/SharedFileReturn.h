#pragma once

#include "ownership/PlacedManifest.h"

namespace ownership
{

/** A file two products' manifests list, when one of them goes: whose bytes
    are at the path decides. Their bytes: it is theirs, and stays. The
    going product's own bytes: the other product's bytes come back from the
    copy the Hub kept beside it ("<name> (changed, kept by Quorvelle
    Hub)...", proven by the other manifest's entry, never by the name
    alone), renamed over it; without such a copy the file stays, as the one
    the other product lists. The file and the copy are judged through their
    opened folder (PlacedFileCheck). Any thread. */
class SharedFileReturn
{
public:
    enum class Result
    {
        theirs,     // their bytes are there: it stays
        returned,   // the going product's file was replaced by their kept bytes
        kept,       // the going product's bytes stay: theirs are nowhere to be had
        other,      // neither's bytes (changed since): it stays
        absent,
        failed
    };

    /** folder: the file's folder (its root joined with the entries' folder). */
    static Result settle (const juce::File& folder, const juce::String& name, const PlacedManifest::Entry& going,
                          const platform::FileTime& goingRecordedAt, const PlacedManifest::Entry& theirs,
                          const platform::FileTime& theirRecordedAt, juce::String& keptCopyUsed);
};

} // namespace ownership
