/*
 * Packs rows of RGB bytes into a PNG held in memory. encodePng puts a filter byte before each row,
 * compresses all rows as one stream and passes header, packed data and an empty end piece to
 * chunk, in that order. A wrong size or failed compression raises Exception before any output is
 * put together.
 */
#include "PngWriter.h"

#include "Exception.h"

#include <zlib.h>

namespace tovrane {

namespace {

// Most significant byte first, whatever the machine's own order: 300 goes out as 00 00 01 2C.
void putBig32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// length, type, data, and the CRC of type and data.
void chunk(std::string& out, const char* type, const std::string& data)
{
    // The length counts the data alone: 13 for IHDR, though its CRC covers 17 bytes.
    putBig32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    putBig32(out,
             static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

} // namespace

std::string encodePng(int width, int height, const std::vector<std::uint8_t>& rgb)
{
    // A negative width wraps here, but the sign tests below refuse it before stride is used.
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    if (width <= 0 || height <= 0 || rgb.size() != stride * static_cast<std::size_t>(height))
        throw Exception("A picture of " + std::to_string(width) + " x " + std::to_string(height)
                        + " pixels needs as many RGB bytes");
    // Each row begins with its filter: none.
    std::string rows;
    rows.reserve((stride + 1) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        rows += '\0';
        rows.append(reinterpret_cast<const char*>(rgb.data()) + stride * static_cast<std::size_t>(y), stride);
    }
    // Room for the worst case; compress2 then sets packedSize to the length written, and packed is
    // cut to it.
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
                  static_cast<uLong>(rows.size()), 9)
        != Z_OK)
        throw Exception("The picture could not be compressed");
    packed.resize(packedSize);

    std::string header;
    putBig32(header, static_cast<std::uint32_t>(width));
    putBig32(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    std::string out("\x89PNG\r\n\x1a\n", 8);
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out;
}

} // namespace tovrane
