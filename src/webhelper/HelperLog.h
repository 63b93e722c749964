#pragma once

#include <cstddef>

/** webhelper.log, kept at a fixed size. Everything the helper and the
    processes the engine starts write to standard error (the helper's own
    lines, GTK, WebKit, GStreamer) goes through a pipe to a thread of the
    helper, which appends it to the file; once the file reaches maxBytes it
    is moved to "webhelper-previous.log" (replacing the one before) and a
    new one begins, saying so. The two files hold at most about twice
    maxBytes. */
namespace helperlog
{
constexpr long long maxBytes = 4LL * 1024 * 1024;

/** Takes over standard error for the file at that path (the one the Hub
    opened as standard error); false, leaving it as it was, when it cannot. */
bool start (const char* path);

/** Appends the helper's own line at once (not through the pipe, so it is in
    the file before anything the helper does next); false before start. */
bool write (const char* text, size_t length);
} // namespace helperlog
