#pragma once

#include <functional>

#include <sys/types.h>

namespace platform::launcher_detail
{
/** Called on the reaper thread with the child's wait status. */
using ExitHandler = std::function<void (int waitStatus)>;

/** Waits for the child in the background so it never stays a zombie, then
    hands its wait status to the handler (when there is one). */
void reapInBackground (pid_t pid, ExitHandler onExit = {});
}
