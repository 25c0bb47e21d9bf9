#include "Jpeg.h"

#include "FileSystem.h"

#include <csetjmp>
#include <cstdio>
#include <optional>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

namespace tovrane {

namespace {

// Larger pictures are refused before any pixel memory is taken, so that a
// damaged or hostile header cannot ask for gigabytes.
constexpr std::uint64_t MaxPixels = 50'000'000;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Level -1 is a warning: libjpeg met damaged data (cut short, stray bytes
// between segments, a corrupt stretch of a scan) and decodes what is there,
// filling in what is missing, as image viewers show such pictures. Only
// error_exit ends a decode. Warnings are counted as the default handler
// does; levels 0 and up are trace messages. Nothing is printed.
void emitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        ++cinfo->err->num_warnings;
}

void outputMessage(j_common_ptr) {}

// A progressive picture is worked over once per scan, and a scan covers
// every block of the picture for a few bytes of data: 700 legal scans of a
// 7071 x 7071 picture fit in 165 KB and take a quarter of a minute. Encoders
// write about ten; more than this is refused like a picture too large.
constexpr int MaxScans = 64;

void limitScans(j_common_ptr cinfo)
{
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > MaxScans) {
        cinfo->err->msg_code = JERR_IMAGE_TOO_BIG;
        errorExit(cinfo);
    }
}

// Everything between setjmp and a possible longjmp lives in this function,
// and none of it has a destructor; picture belongs to the caller's frame,
// which the jump does not leave. Returns 0 or the libjpeg message code.
int decodeInto(const std::vector<std::uint8_t>& data, Picture& picture)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = limitScans;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.emit_message = emitMessage;
    err.pub.output_message = outputMessage;

    if (setjmp(err.jump)) {
        const int code = err.pub.msg_code;
        jpeg_destroy_decompress(&cinfo);
        return code;
    }

    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);

    const std::uint64_t pixels = std::uint64_t(cinfo.image_width) * cinfo.image_height;
    if (pixels == 0 || pixels > MaxPixels) {
        jpeg_destroy_decompress(&cinfo);
        return JERR_IMAGE_TOO_BIG;
    }

    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);

    const std::size_t stride = std::size_t(cinfo.output_width) * 3;
    try {
        picture.rgb.assign(stride * cinfo.output_height, 0);
    } catch (...) {
        jpeg_destroy_decompress(&cinfo);
        throw;
    }
    picture.width = static_cast<int>(cinfo.output_width);
    picture.height = static_cast<int>(cinfo.output_height);

    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = picture.rgb.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // Reads on to the end marker; a missing one is only a warning.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& path)
{
    const std::optional<std::string> data = platform::readWholeFile(path);
    if (!data)
        return std::nullopt;
    return std::vector<std::uint8_t>(data->begin(), data->end());
}

} // namespace

Picture decodeJpeg(const std::vector<std::uint8_t>& data)
{
    if (data.empty())
        return {};
    // libjpeg reads two bytes before it checks them and would report a
    // one-byte input as cut short rather than as no JPEG at all.
    if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8)
        throw EJpegError(JERR_NO_SOI);

    Picture picture;
    if (int code = decodeInto(data, picture))
        throw EJpegError(code);
    return picture;
}

Picture decodeJpegFile(const std::string& path)
{
    std::optional<std::vector<std::uint8_t>> data = readWholeFile(path);
    if (!data)
        throw Exception("Unable to read file: " + path);
    return decodeJpeg(*data);
}

} // namespace tovrane
