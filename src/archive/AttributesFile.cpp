/*
 * Finds how many rows the content holds from its exact size, then reads the CRC32 and MD5 arrays,
 * which follow an 8-byte header one after another, into one record per row.
 */
#include "AttributesFile.h"

#include "LittleEndian.h"

#include <algorithm>

namespace sfmpq {

namespace {

constexpr std::uint32_t AttributesVersion = 100;
constexpr std::uint32_t Crc32 = 1, FileTime = 2, Md5 = 4, PatchBit = 8;

// With flags 7 a row takes 4 + 8 + 16 = 28 bytes, so 10 rows take 280. Patch bits are left to the
// caller, as their size varies.
std::uint64_t arraysSize(std::uint32_t flags, std::uint64_t rows)
{
    return ((flags & Crc32) ? rows * 4 : 0) + ((flags & FileTime) ? rows * 8 : 0) + ((flags & Md5) ? rows * 16 : 0);
}

} // namespace

std::optional<Attributes> parseAttributes(const std::string& content, std::size_t blockRows)
{
    if (content.size() < 8 || tovrane::le32(content, 0) != AttributesVersion)
        return std::nullopt;
    const std::uint32_t flags = tovrane::le32(content, 4);
    if (flags & ~(Crc32 | FileTime | Md5 | PatchBit))
        return std::nullopt;
    std::optional<std::uint64_t> rows;
    // The full count comes first and so wins where both fit, as with flags 0. The test for zero
    // keeps the subtraction from wrapping.
    for (const std::uint64_t n : {std::uint64_t(blockRows), std::uint64_t(blockRows ? blockRows - 1 : 0)}) {
        const std::uint64_t arrays = 8 + arraysSize(flags, n);
        // Patch bits as a bit array, as words, or missing, as writers left them.
        const bool fits = (flags & PatchBit)
            ? content.size() == arrays + (n + 7) / 8 || content.size() == arrays + n * 4 || content.size() == arrays
            : content.size() == arrays;
        if (fits) {
            rows = n;
            break;
        }
    }
    if (!rows)
        return std::nullopt;
    Attributes attributes;
    attributes.flags = flags;
    attributes.rows.resize(static_cast<std::size_t>(*rows));
    std::size_t at = 8;
    // The size matched above keeps the reads below within content.
    if (flags & Crc32) {
        for (EntryAttributes& row : attributes.rows) {
            if (const std::uint32_t crc = tovrane::le32(content, at))
                row.crc32 = crc;
            at += 4;
        }
    }
    // File times are not kept, but must be stepped over for the MD5 array to be read from its
    // start.
    if (flags & FileTime)
        at += attributes.rows.size() * 8;
    if (flags & Md5) {
        for (EntryAttributes& row : attributes.rows) {
            std::array<unsigned char, 16> md5{};
            std::copy_n(reinterpret_cast<const unsigned char*>(content.data()) + at, 16, md5.begin());
            if (std::any_of(md5.begin(), md5.end(), [](unsigned char c) { return c != 0; }))
                row.md5 = md5;
            at += 16;
        }
    }
    return attributes;
}

} // namespace sfmpq
