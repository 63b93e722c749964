/*
 * Decodes image bytes into a juce::Image by their leading signature, choosing PNG, JPEG or GIF and
 * giving a null image for anything else. PNG and JPEG are read into a Pixels buffer of straight
 * RGBA rows, which toImage turns into a premultiplied ARGB image. The GIF path first walks the
 * file's blocks to find the first frame's declared size, so a too-large image is refused before
 * the framework's reader allocates. Each path checks isAcceptableSize before pixel memory is
 * reserved; decodeFile caps the file size before reading it whole.
 */
#include "services/ImageDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>
#include <jpeglib.h>

namespace imagedecoder_detail
{

bool startsWith (const void* data, size_t numBytes, const unsigned char* prefix, size_t prefixBytes)
{
    return numBytes >= prefixBytes && std::memcmp (data, prefix, prefixBytes) == 0;
}

/** Pixels as 8-bit R, G, B, A rows, filled by one of the readers below. */
struct Pixels
{
    int width = 0;
    int height = 0;
    // width × height × 4 bytes, rows top to bottom with no padding between them.
    std::vector<unsigned char> rgba;
};

juce::Image toImage (const Pixels& pixels)
{
    // The image is not cleared since every pixel is written below; src walks the tight buffer
    // while dest steps by pixelStride, which follows the bitmap's own layout.
    juce::Image image (juce::Image::ARGB, pixels.width, pixels.height, false);
    juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
    auto* src = pixels.rgba.data();

    for (int y = 0; y < pixels.height; ++y)
    {
        auto* dest = out.getLinePointer (y);

        for (int x = 0; x < pixels.width; ++x, src += 4, dest += out.pixelStride)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (dest);
            pixel->setARGB (src[3], src[0], src[1], src[2]);
            // Turns straight alpha into the stored form: half-transparent white (255, 255, 255,
            // 128) ends with colour channels of about 128.
            pixel->premultiply();
        }
    }

    return image;
}

bool readPng (const void* data, size_t numBytes, Pixels& pixels)
{
    // The simplified reader catches libpng's errors itself and reports them
    // as a failed call.
    png_image png;
    // libpng's simplified API wants a zeroed struct carrying PNG_IMAGE_VERSION.
    std::memset (&png, 0, sizeof (png));
    png.version = PNG_IMAGE_VERSION;

    if (png_image_begin_read_from_memory (&png, data, numBytes) == 0)
        return false;

    // The header's size is checked before any pixel memory is reserved.
    if (! ImageDecoder::isAcceptableSize (png.width, png.height))
    {
        png_image_free (&png);
        return false;
    }

    png.format = PNG_FORMAT_RGBA;
    pixels.width = (int) png.width;
    pixels.height = (int) png.height;
    // PNG_IMAGE_SIZE uses the format set just above, so with a row stride of 0 the rows land
    // tightly packed, as toImage expects.
    pixels.rgba.resize (PNG_IMAGE_SIZE (png));

    if (png_image_finish_read (&png, nullptr, pixels.rgba.data(), 0, nullptr) == 0)
    {
        png_image_free (&png);
        return false;
    }

    return true;
}

// manager comes first, so the err pointer libjpeg hands back, which points at it, can be cast to
// the whole struct in jpegFail.
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Takes the place of libjpeg's default error_exit, which ends the process, by jumping back to the
// setjmp in readJpegRows.
extern "C" void jpegFail (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
}

// Warnings are still counted in num_warnings; only their printing is dropped.
extern "C" void jpegQuiet (j_common_ptr) {}

/** No object with a destructor lives in this frame: longjmp skips none. */
bool readJpegRows (jpeg_decompress_struct& jpeg, JpegErrors& errors, const void* data, size_t numBytes,
                   Pixels& pixels)
{
    // Every later libjpeg error returns here with a nonzero value and the call gives false;
    // readJpeg then frees the row buffer and destroys the decoder either way.
    if (setjmp (errors.jump) != 0)
        return false;

    jpeg_create_decompress (&jpeg);
    jpeg_mem_src (&jpeg, static_cast<const unsigned char*> (data), (unsigned long) numBytes);

    if (jpeg_read_header (&jpeg, TRUE) != JPEG_HEADER_OK)
        return false;

    // The header's size is checked before start_decompress allocates its buffers.
    if (! ImageDecoder::isAcceptableSize (jpeg.image_width, jpeg.image_height))
        return false;

    jpeg.out_color_space = JCS_RGB;
    jpeg_start_decompress (&jpeg);

    if (jpeg.output_components != 3)
        return false;

    pixels.width = (int) jpeg.output_width;
    pixels.height = (int) jpeg.output_height;
    // Filled with 0xff so each pixel's alpha is opaque; only the three colour bytes are copied
    // over it.
    pixels.rgba.assign ((size_t) pixels.width * (size_t) pixels.height * 4, 0xff);

    // A plain malloc, since an object with a destructor in this frame would be skipped by longjmp.
    auto* row = static_cast<JSAMPROW> (std::malloc ((size_t) pixels.width * 3));
    if (row == nullptr)
        return false;

    // The row buffer must go even when a corrupt scan line jumps out: the
    // decoder's own struct keeps it, since this frame is gone by then.
    jpeg.client_data = row;

    while (jpeg.output_scanline < jpeg.output_height)
    {
        // Read before the call, which advances the counter, to know which row is being filled.
        auto y = jpeg.output_scanline;
        jpeg_read_scanlines (&jpeg, &row, 1);

        auto* dest = pixels.rgba.data() + (size_t) y * (size_t) pixels.width * 4;
        for (int x = 0; x < pixels.width; ++x)
            std::memcpy (dest + x * 4, row + x * 3, 3);
    }

    jpeg_finish_decompress (&jpeg);
    std::free (row);
    // Cleared so readJpeg does not free the buffer a second time.
    jpeg.client_data = nullptr;

    // Corrupt data that libjpeg could step over still counts as broken.
    return errors.manager.num_warnings == 0;
}

bool readJpeg (const void* data, size_t numBytes, Pixels& pixels)
{
    jpeg_decompress_struct jpeg;
    // Zeroing leaves client_data null, so the free below does nothing when no row buffer was made.
    std::memset (&jpeg, 0, sizeof (jpeg));
    JpegErrors errors;
    jpeg.err = jpeg_std_error (&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.output_message = jpegQuiet;

    auto ok = readJpegRows (jpeg, errors, data, numBytes, pixels);

    // Frees the row buffer left behind when a jump ended the scan midway.
    std::free (jpeg.client_data);

    jpeg_destroy_decompress (&jpeg);
    return ok;
}

/** The size of a GIF's first frame, which is what the framework's reader
    allocates; false when the structure ends before it. */
bool readGifFrameSize (const unsigned char* bytes, size_t numBytes, int& width, int& height)
{
    // When bit 0x80 of byte 10 is set, 3 << (n + 1) bytes are skipped, n being its low three bits:
    // n = 7 skips 768 bytes.
    if (numBytes < 13)
        return false;

    size_t pos = 13;
    if ((bytes[10] & 0x80) != 0)
        pos += (size_t) 3 << ((bytes[10] & 7) + 1);

    while (pos < numBytes)
    {
        // This block is read as the first frame's descriptor, with width and height as
        // little-endian 16-bit values at offsets 5 to 8; bytes 0x20 0x03 give 800.
        if (bytes[pos] == 0x2c)
        {
            if (pos + 9 > numBytes)
                return false;

            width = bytes[pos + 5] | (bytes[pos + 6] << 8);
            height = bytes[pos + 7] | (bytes[pos + 8] << 8);
            return true;
        }

        // The walk passes only over 0x21 blocks; any other byte ends it with false.
        if (bytes[pos] != 0x21 || pos + 2 > numBytes)
            return false;

        pos += 2;   // introducer and label, then sub-blocks until an empty one
        // Each sub-block is skipped by its length byte plus one; a pos that jumps past the end is
        // caught by the outer loop's test.
        while (pos < numBytes && bytes[pos] != 0)
            pos += (size_t) bytes[pos] + 1;
        ++pos;
    }

    return false;
}

} // namespace imagedecoder_detail

bool ImageDecoder::isAcceptableSize (juce::int64 width, juce::int64 height)
{
    // All in 64 bits, so the product cannot overflow; 8192 × 8192 is 67,108,864 pixels, above
    // maxPixels of 33,554,432, so both limits matter.
    return width > 0 && height > 0 && width <= maxSide && height <= maxSide && width * height <= maxPixels;
}

juce::Image ImageDecoder::decode (const void* data, size_t numBytes)
{
    using namespace imagedecoder_detail;

    static const unsigned char pngSignature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    static const unsigned char jpegSignature[] = { 0xff, 0xd8, 0xff };
    static const unsigned char gifSignature[] = { 'G', 'I', 'F', '8' };

    if (data == nullptr || numBytes == 0)
        return {};

    Pixels pixels;

    if (startsWith (data, numBytes, pngSignature, sizeof (pngSignature)))
        return readPng (data, numBytes, pixels) ? toImage (pixels) : juce::Image();

    if (startsWith (data, numBytes, jpegSignature, sizeof (jpegSignature)))
        return readJpeg (data, numBytes, pixels) ? toImage (pixels) : juce::Image();

    if (startsWith (data, numBytes, gifSignature, sizeof (gifSignature)))
    {
        int width = 0, height = 0;
        // The framework's reader runs only after the declared first-frame size passes, and its
        // result is checked again below.
        if (! readGifFrameSize (static_cast<const unsigned char*> (data), numBytes, width, height)
             || ! isAcceptableSize (width, height))
            return {};

        // false: the stream reads the caller's bytes without copying them.
        juce::MemoryInputStream stream (data, numBytes, false);
        auto image = juce::GIFImageFormat().decodeImage (stream);
        return image.isValid() && isAcceptableSize (image.getWidth(), image.getHeight()) ? image : juce::Image();
    }

    return {};
}

juce::Image ImageDecoder::decodeFile (const juce::File& file)
{
    // A missing file or a folder fails existsAsFile; the size cap is checked before the whole file
    // is read into memory.
    if (! file.existsAsFile() || file.getSize() > maxFileBytes)
        return {};

    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        return {};

    return decode (bytes.getData(), bytes.getSize());
}
