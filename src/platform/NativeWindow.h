#pragma once

namespace platform
{

/** Maps or unmaps a native window of the Hub's own display connection (an
    embedding host window): the framework's embedding component maps its host
    window whatever the component's visibility. Message thread. */
void setNativeWindowMapped (unsigned long windowId, bool shouldBeMapped);

/** Unmaps every child window of the window (an embedded client before it is
    handed back to the root window, where a mapped one would appear as a
    window of its own). Message thread. */
void unmapChildWindows (unsigned long windowId);

} // namespace platform
