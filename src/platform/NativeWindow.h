#pragma once

namespace platform
{

/** Maps or unmaps a native window of the Hub's own display connection (an
    embedding host window): the framework's embedding component maps its host
    window whatever the component's visibility. Message thread. */
void setNativeWindowMapped (unsigned long windowId, bool shouldBeMapped);

} // namespace platform
