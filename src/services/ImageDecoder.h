#pragma once

#include <juce_graphics/juce_graphics.h>

/** Decodes PNG, JPEG and GIF bytes that come from outside (downloads, cache
    files) without trusting them.

    The framework's own PNG and JPEG readers, built against the system's
    libpng and libjpeg, return from their fatal-error handlers, which those
    libraries do not allow: a corrupt or cut-off file crashes the process.
    PNG goes through libpng's simplified reader and JPEG through libjpeg with
    an error handler that unwinds properly; GIF uses the framework's own
    reader. Images larger than maxSide on a side or maxPixels in all are
    refused, so a small file cannot demand gigabytes. Any thread. */
class ImageDecoder
{
public:
    static constexpr int maxSide = 8192;
    static constexpr juce::int64 maxPixels = 32 * 1024 * 1024;
    static constexpr juce::int64 maxFileBytes = 64 * 1024 * 1024;

    /** A valid image, or a null one when the bytes are not a whole, sound
        image of a known format. */
    static juce::Image decode (const void* data, size_t numBytes);

    /** Reads and decodes a file; a null image when it is missing, a folder,
        too big or not a sound image. */
    static juce::Image decodeFile (const juce::File& file);

    static bool isAcceptableSize (juce::int64 width, juce::int64 height);
};
