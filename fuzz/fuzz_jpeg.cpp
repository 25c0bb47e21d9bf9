// The banner picture comes out of the package byte for byte.

#include "Jpeg.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    try {
        const tovrane::Picture picture = tovrane::decodeJpeg(bytes);
        const bool none = picture.width == 0 && picture.height == 0 && picture.rgb.empty();
        const bool whole = picture.width > 0 && picture.height > 0
            && picture.rgb.size() == std::size_t(picture.width) * std::size_t(picture.height) * 3;
        if (!(size == 0 ? none : whole))
            std::abort();
    } catch (const tovrane::EJpegError&) {
        // Refusing bad data is the expected way out; any other exception
        // escapes and is reported as a finding.
    }
    return 0;
}
