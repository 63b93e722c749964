#pragma once

#include <sys/types.h>

namespace platform::launcher_detail
{
/** Waits for the child in the background so it never stays a zombie. */
void reapInBackground (pid_t pid);
}
