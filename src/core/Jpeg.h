#pragma once

#include "Exception.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tovrane {

// A fatal decoder error, numbered by libjpeg's message codes.
class EJpegError : public Exception {
public:
    explicit EJpegError(int code) : Exception("JPEG error #" + std::to_string(code)), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // width * height * 3 bytes, rows top to bottom
};

// Decodes JPEG data in memory at full size into RGB. Empty data is a picture
// of no size. Anything else that is not a whole, sound JPEG raises
// EJpegError: 53 for data without the FF D8 start marker.
Picture decodeJpeg(const std::vector<std::uint8_t>& data);
Picture decodeJpegFile(const std::string& path);

} // namespace tovrane
