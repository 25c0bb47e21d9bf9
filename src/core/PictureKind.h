#pragma once

// What kind of picture a banner file really is, by its first bytes: the
// window decodes JPEG alone, and an author who exported a PNG needs to hear
// that rather than a decoder's error number.

#include <string>

namespace tovrane {

// How many first bytes otherPictureKind needs.
inline constexpr std::size_t PictureSignatureBytes = 12;

// "a PNG picture", "a GIF picture", "a BMP picture", "a WebP picture" or
// "a TIFF picture" for data that starts as those do; empty for anything
// else, a JPEG included.
std::string otherPictureKind(const std::string& firstBytes);

// Why a banner of that kind cannot be shown, and what to do instead.
std::string notJpegReason(const std::string& kind);

} // namespace tovrane
