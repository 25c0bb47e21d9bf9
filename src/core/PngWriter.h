#pragma once

// A picture as a PNG file's bytes: what the windows write when asked for a
// screenshot of themselves, on both systems alike. 8-bit RGB, one zlib
// stream, no filter: small pictures, written once.

#include <cstdint>
#include <string>
#include <vector>

namespace tovrane {

// rgb holds width * height * 3 bytes, rows from the top.
std::string encodePng(int width, int height, const std::vector<std::uint8_t>& rgb);

} // namespace tovrane
