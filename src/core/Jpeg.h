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
// of no size. Damaged data that libjpeg only warns about (cut short, stray
// bytes before a marker) decodes to what is there, the rest filled in. What
// libjpeg cannot decode raises EJpegError with its message code (53 for data
// without the FF D8 start marker), and so does a picture over 50 million
// pixels or a progressive one of more than 64 scans.
Picture decodeJpeg(const std::vector<std::uint8_t>& data);
Picture decodeJpegFile(const std::string& path);

} // namespace tovrane
