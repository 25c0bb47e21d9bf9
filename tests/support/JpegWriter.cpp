/*
 * Compresses raw grey or RGB pixels into a JPEG held in memory, using libjpeg, and draws a
 * patterned test picture that it passes through the same encoder.
 */
#include "JpegWriter.h"

#include <cstdio>
#include <jpeglib.h>
#include <stdexcept>

namespace testsupport {

std::string encodeJpeg(int width, int height, const std::vector<std::uint8_t>& pixels, int quality, int components)
{
    // The scanline loop finds rows by offset alone, so a shorter buffer would be read past its
    // end. A zero size is refused here too.
    if (width <= 0 || height <= 0 || (components != 1 && components != 3)
        || pixels.size() != static_cast<std::size_t>(width) * height * components)
        throw std::invalid_argument("picture size and pixel count disagree");
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // With a null buffer libjpeg allocates and grows its own; out and outSize are final only after
    // jpeg_finish_compress(), and freeing it falls to the caller.
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    // jpeg_set_defaults() derives its settings from the input colour space, so this must come
    // first.
    cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines() advances next_scanline, which ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data()
                                            + static_cast<std::size_t>(cinfo.next_scanline) * width * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string data(reinterpret_cast<const char*>(out), outSize);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return data;
}

std::string gradientJpeg(int width, int height)
{
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            // Stays within a byte: at width 100, x = 99 gives 40 + 178 = 218.
            p[0] = static_cast<std::uint8_t>(40 + 180 * x / width);
            p[1] = static_cast<std::uint8_t>(60 + 120 * y / height);
            // Squares of 16 pixels: (16, 0) gives 200, (16, 16) gives 120.
            p[2] = static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) ? 200 : 120);
        }
    }
    return encodeJpeg(width, height, rgb);
}

} // namespace testsupport
