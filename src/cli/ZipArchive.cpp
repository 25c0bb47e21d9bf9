/*
 * Packs the regular files under one folder into a zip, written front to back without seeking. Each
 * file is read whole, deflated if that makes it smaller, and written behind its own header, while
 * a Member keeps what was written and where. Those Members then give the central directory, whose
 * size and position go into the end record. Sizes and offsets are checked against the 32-bit
 * limits before they are narrowed.
 */
#include "ZipArchive.h"

#include "FileSystem.h"

#include "Bundle.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Little-endian, whatever the machine's own order; bits above the low 16 are dropped.
void put16(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v)
{
    // The low half goes first: 0x04034b50 becomes the bytes 50 4b 03 04.
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Raw deflate, as zip's method 8 holds it; empty when it does not shrink.
std::string deflated(const std::string& bytes)
{
    z_stream stream{};
    // Negative window bits leave out zlib's own header and checksum, which a zip entry must not
    // carry.
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound gives room for the worst case, so the single Z_FINISH call below can reach the
    // end of the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // An empty result also stands for failure, and the caller then stores the bytes as they are.
    // An empty file ends here too, since no output is shorter than 0 bytes.
    return done && out.size() < bytes.size() ? out : std::string();
}

struct Member {
    std::string name;
    // stored counts the bytes written, size those of the file; offset is where the local header
    // starts.
    std::uint32_t crc = 0, stored = 0, size = 0, offset = 0;
    std::uint16_t method = 0;
    std::uint32_t mode = 0;
};

// 1980-01-01 00:00, the first date zip knows.
constexpr std::uint16_t FixedDate = (0 << 9) | (1 << 5) | 1;
constexpr std::uint16_t FixedTime = 0;
// Version 2.0 made by Unix (3), so that the modes below are read.
constexpr std::uint16_t MadeBy = (3 << 8) | 20;

} // namespace

void writeZip(const fs::path& parent, const std::string& folderName, const fs::path& output)
{
    const fs::path root = parent / tovrane::platform::fsPath(folderName);
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    // Directory iteration has no set order; without the sort the same folder could give different
    // archives.
    std::sort(files.begin(), files.end());

    std::ofstream out(output, std::ios::binary);
    if (!out)
        throw EBundleFailed("cannot write " + tovrane::platform::utf8Path(output));
    std::vector<Member> members;
    std::uint64_t at = 0;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail())
            throw EBundleFailed("cannot read " + tovrane::platform::utf8Path(file));
        // Checked before the casts to 32 bits below; at is 64 bits wide so that it can pass the
        // limit and be seen here.
        if (bytes.size() >= 0xFFFFFFFFu || at >= 0xFFFFFFFFu)
            throw EBundleFailed("the zip would pass 4 GiB, which it cannot hold: " + tovrane::platform::utf8Path(file));
        Member m;
        const std::u8string relative = fs::relative(file, root).generic_u8string();
        m.name = folderName + "/" + std::string(relative.begin(), relative.end());
        m.crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
        const std::string packed = deflated(bytes);
        m.method = packed.empty() ? 0 : 8;
        const std::string& body = packed.empty() ? bytes : packed;
        m.stored = static_cast<std::uint32_t>(body.size());
        m.size = static_cast<std::uint32_t>(bytes.size());
        m.offset = static_cast<std::uint32_t>(at);
        m.mode = static_cast<std::uint32_t>(fs::status(file).permissions() & fs::perms::mask) | 0100000;
        std::string header;
        put32(header, 0x04034b50);
        put16(header, 20);
        put16(header, 0x0800); // names in UTF-8
        put16(header, m.method);
        put16(header, FixedTime);
        put16(header, FixedDate);
        put32(header, m.crc);
        put32(header, m.stored);
        put32(header, m.size);
        put16(header, static_cast<std::uint32_t>(m.name.size()));
        put16(header, 0);
        header += m.name;
        out << header << body;
        at += header.size() + body.size();
        members.push_back(std::move(m));
    }
    std::string directory;
    for (const Member& m : members) {
        put32(directory, 0x02014b50);
        put16(directory, MadeBy);
        put16(directory, 20);
        put16(directory, 0x0800);
        put16(directory, m.method);
        put16(directory, FixedTime);
        put16(directory, FixedDate);
        put32(directory, m.crc);
        put32(directory, m.stored);
        put32(directory, m.size);
        put16(directory, static_cast<std::uint32_t>(m.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // Unix modes sit in the upper half: 0100644 is 0x81A4 and gives 0x81A40000.
        put32(directory, m.mode << 16);
        put32(directory, m.offset);
        directory += m.name;
    }
    // A count of 0xFFFF or a 32-bit field of 0xFFFFFFFF means zip64, so the limits themselves are
    // refused.
    if (members.size() >= 0xFFFF || at + directory.size() >= 0xFFFFFFFFu)
        throw EBundleFailed("the zip would need the zip64 extension, which it does not write");
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint32_t>(members.size()));
    put16(end, static_cast<std::uint32_t>(members.size()));
    put32(end, static_cast<std::uint32_t>(directory.size()));
    put32(end, static_cast<std::uint32_t>(at));
    put16(end, 0);
    out << directory << end;
    out.close();
    // Stream errors stick, so this one test after close covers the writes above.
    if (!out)
        throw EBundleFailed("cannot write " + tovrane::platform::utf8Path(output));
}
