#pragma once

// Encodes small JPEG pictures for tests and the demo package.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// rgb holds width * height * 3 bytes, rows top to bottom.
std::string encodeJpeg(int width, int height, const std::vector<std::uint8_t>& rgb, int quality = 90);

// A picture whose colour changes across it, so that its placement shows.
std::string gradientJpeg(int width, int height);

} // namespace testsupport
