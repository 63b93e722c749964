/*
 * Decides what becomes of a file that two manifests list when one product goes, by comparing the
 * bytes at the path with each product's entry. All looks and judgements go through one descriptor
 * for the folder, opened by FolderCursor, so the file and its kept copies are judged in the same
 * opened folder. When the going product's bytes are there, the numbered kept copies beside it are
 * searched for the other product's bytes, and the first match is renamed over the file.
 */
#include "ownership/SharedFileReturn.h"

#include "ownership/KeptName.h"
#include "ownership/PlacedFileCheck.h"
#include "platform/FolderCursor.h"

#include <cstdio>

namespace ownership
{

SharedFileReturn::Result SharedFileReturn::settle (const juce::File& folder, const juce::String& name, const PlacedManifest::Entry& going,
                                                   const platform::FileTime& goingRecordedAt, const PlacedManifest::Entry& theirs,
                                                   const platform::FileTime& theirRecordedAt, juce::String& keptCopyUsed)
{
    using Verdict = PlacedFileCheck::Verdict;
    platform::FolderCursor cursor;
    if (! cursor.openRoot (folder))
        return cursor.getProblem() == platform::FolderCursor::Problem::absent ? Result::absent : Result::failed;
    const int fd = cursor.rootFd();
    const auto* raw = name.toRawUTF8();

    const auto seen = PlacedFileCheck::look (fd, raw);
    // A missing file reports absent, even when kept copies of it exist.
    if (! seen.exists)
        return Result::absent;
    // Theirs is judged first, so when both entries describe the same bytes the file counts as
    // theirs and stays.
    if (PlacedFileCheck::judge (fd, raw, seen, theirs, theirRecordedAt) == Verdict::matches)
        return Result::theirs;
    if (PlacedFileCheck::judge (fd, raw, seen, going, goingRecordedAt) != Verdict::matches)
        return Result::other;

    // Their bytes, where the Hub kept them when the going product's came.
    const auto limit = KeptName::nameLimitAt (fd);
    // Copies are tried by number from 1 to 99. The first number with no file ends the search, so
    // copies after a gap are not seen. A copy whose bytes differ from theirs is skipped.
    for (int n = 1; n < 100; ++n)
    {
        const auto candidate = KeptName::make (name, limit, n);
        const auto copy = PlacedFileCheck::look (fd, candidate.toRawUTF8());
        if (! copy.exists)
            break;
        if (PlacedFileCheck::judge (fd, candidate.toRawUTF8(), copy, theirs, theirRecordedAt) != Verdict::matches)
            continue;
        if (::renameat (fd, candidate.toRawUTF8(), fd, raw) != 0)
            return Result::failed;
        keptCopyUsed = candidate;
        return Result::returned;
    }
    // Reached when no copy matched, or when all 99 numbers exist without a match.
    return Result::kept;
}

} // namespace ownership
