#pragma once

// Encodes small JPEG pictures for tests and the demo package.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// pixels holds width * height * components bytes, rows top to bottom;
// components is 3 (RGB) or 1 (grey).
std::string encodeJpeg(int width, int height, const std::vector<std::uint8_t>& pixels, int quality = 90,
                       int components = 3);

// A picture whose colour changes across it, so that its placement shows.
std::string gradientJpeg(int width, int height);

} // namespace testsupport
