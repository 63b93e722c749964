/*
 * Splits a list of relative paths into contiguous runs and removes each run on its own thread,
 * with the calling thread taking the last run. Each run opens its own FolderCursor on the root and
 * unlinks each name relative to the folder descriptor that cursor returns. Failures from all runs
 * go into one vector guarded by a mutex, and a missing file or folder is not a failure.
 */
#include "platform/ParallelUnlink.h"

#include "platform/FolderCursor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace platform
{
namespace parallelunlink_detail
{
constexpr size_t maxThreads = 16;
constexpr size_t filesPerThread = 64;   // fewer: not worth a thread

void removeRun (const juce::File& root, const std::vector<juce::String>& paths, size_t begin, size_t end,
                std::vector<ParallelUnlink::Failure>& failures, std::mutex& lock)
{
    FolderCursor cursor;
    const bool opened = cursor.openRoot (root);
    for (size_t i = begin; i < end; ++i)
    {
        juce::String folder, name;
        FolderCursor::split (paths[i], folder, name);
        // When the root did not open, every file gets -1, and the cursor's problem decides whether
        // it is reported.
        const int fd = opened ? cursor.open (folder) : -1;
        juce::String why;
        if (fd < 0)
        {
            // An absent folder means its files are gone too, so nothing is reported.
            if (cursor.getProblem() != FolderCursor::Problem::absent)
                why = cursor.describeProblem();
        }
        else if (::unlinkat (fd, name.toRawUTF8(), 0) != 0 && errno != ENOENT)
            why = std::strerror (errno);
        if (why.isNotEmpty())
        {
            const std::lock_guard<std::mutex> hold (lock);
            failures.push_back ({ paths[i], why });
        }
    }
}
} // namespace parallelunlink_detail

std::vector<ParallelUnlink::Failure> ParallelUnlink::removeFiles (const juce::File& root, const std::vector<juce::String>& paths)
{
    using namespace parallelunlink_detail;
    std::vector<Failure> failures;
    std::mutex lock;
    // With 1000 paths, 1000 / 64 gives 15 runs; 100 paths give 1; 5000 paths are capped at 16; an
    // empty list gives 1 empty run.
    const auto count = std::min (maxThreads, std::max<size_t> (1, paths.size() / filesPerThread));
    std::vector<std::thread> threads;
    size_t begin = 0;
    for (size_t t = 0; t < count; ++t)
    {
        // Proportional boundaries: with 100 paths and 3 runs the ends are 33, 66 and 100, so the
        // last run always ends at the list's end.
        const auto end = paths.size() * (t + 1) / count;
        try
        {
            if (t + 1 < count)
                threads.emplace_back ([&, begin, end] { removeRun (root, paths, begin, end, failures, lock); });
            else
                removeRun (root, paths, begin, end, failures, lock);
        }
        catch (const std::system_error&)
        {
            // When a thread cannot be created, that run is done inline before the next run is
            // started.
            removeRun (root, paths, begin, end, failures, lock);   // no thread to be had: here
        }
        begin = end;
    }
    for (auto& thread : threads)
        thread.join();
    return failures;
}

} // namespace platform
