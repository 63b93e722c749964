#pragma once

/** Every hidden name the Hub gives what it makes beside the user's files.
    Each is made from the tag of the operation whose journal names it, so a
    start settles exactly what a journal names; nothing is ever deleted
    because its name looks like one of these. */
namespace ownership::hidden
{
/** What stood at a path, set aside in its folder: "<old><tag>-<n>". */
constexpr const char* oldPrefix = ".quorvelle-old-";
/** A copy being made in its folder before it is renamed into place. */
constexpr const char* newPrefix = ".quorvelle-new-";
/** A download not yet whole, beside the archive it becomes. */
constexpr const char* partialArchivePrefix = ".quorvelle-partial-";
/** The temporary file of a menu entry's whole-file save. */
constexpr const char* menuEntryPrefix = ".quorvelle-";
} // namespace ownership::hidden
