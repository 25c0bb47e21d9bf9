#pragma once

// The archive's "(attributes)" as readers take it: a CRC32, a file time and
// an MD5 for each row of the block table, each kind present or not.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sfmpq {

struct EntryAttributes {
    // Nothing where the archive keeps none for the row: the kind is absent,
    // the row lies past the rows kept, or the value is all zeros, which
    // writers leave where they had none (as for the attributes themselves).
    std::optional<std::uint32_t> crc32;
    std::optional<std::array<unsigned char, 16>> md5;
};

struct Attributes {
    std::uint32_t flags = 0; // 1 CRC32, 2 file time, 4 MD5, 8 patch bit
    std::vector<EntryAttributes> rows;
};

// The attributes of content for an archive of blockRows rows; nothing when
// content is not laid out as readers lay it out. Writers keep one row for
// every row of the block table or one fewer, and the patch bits in several
// forms; StormLib reads all of them, and so does this.
std::optional<Attributes> parseAttributes(const std::string& content, std::size_t blockRows);

} // namespace sfmpq
