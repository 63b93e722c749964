#pragma once

namespace juce { class ResizableWindow; }

namespace platform
{

/** Keeps the place the program asks for its top-level window, and the
    window's size limits, in what the window manager reads (the window's
    WM_NORMAL_HINTS). The framework writes the place when it sets the
    window's bounds, but rewrites the hints on every configure event it
    handles with the size limits alone, and a window manager that reads them
    when it maps the window then places it where it likes; it also writes the
    limits without the window scale and less the frame, though they bound the
    window's inside. From this call on, for as long as the window exists (and
    for each system window it gets), every write of its hints carries the
    place and size the framework last asked for and the window's size limits
    in screen pixels. Message thread; before the window is put on the
    desktop. */
void keepPlacementInSizeHints (juce::ResizableWindow& window);

/** Maps or unmaps a native window of the Hub's own display connection (an
    embedding host window): the framework's embedding component maps its host
    window whatever the component's visibility. Message thread. */
void setNativeWindowMapped (unsigned long windowId, bool shouldBeMapped);

/** Unmaps every child window of the window (an embedded client before it is
    handed back to the root window, where a mapped one would appear as a
    window of its own). Message thread. */
void unmapChildWindows (unsigned long windowId);

} // namespace platform
