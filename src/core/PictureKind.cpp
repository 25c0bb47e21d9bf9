/*
 * Matches a file's first bytes against picture signatures, the first match winning, and words the
 * refusal for the kind found.
 */
#include "PictureKind.h"

namespace tovrane {

namespace {

bool startsWith(const std::string& bytes, const std::string& signature)
{
    // compare stops at the end of shorter data, so short or empty input simply does not match.
    return bytes.compare(0, signature.size(), signature) == 0;
}

} // namespace

std::string otherPictureKind(const std::string& firstBytes)
{
    const std::string& b = firstBytes;
    if (startsWith(b, std::string("\x89PNG\r\n\x1a\n", 8)))
        return "a PNG picture";
    if (startsWith(b, "GIF87a") || startsWith(b, "GIF89a"))
        return "a GIF picture";
    // "BM" alone starts many a text; a bitmap's reserved bytes are zero.
    if (startsWith(b, "BM") && b.size() >= 10 && b.compare(6, 4, std::string(4, '\0')) == 0)
        return "a BMP picture";
    // The size is tested first because compare throws when its start lies past the end.
    if (startsWith(b, "RIFF") && b.size() >= 12 && b.compare(8, 4, "WEBP") == 0)
        return "a WebP picture";
    if (startsWith(b, std::string("II*\0", 4)) || startsWith(b, std::string("MM\0*", 4)))
        return "a TIFF picture";
    return {};
}

std::string notJpegReason(const std::string& kind)
{
    return kind + ", and the window shows JPEG pictures only: save it as a .jpg file";
}

} // namespace tovrane
