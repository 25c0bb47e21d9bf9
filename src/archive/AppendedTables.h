#pragma once

// The list file and attributes that a change in place appends: the old ones
// with the change's names and rows in them, every other line and row as it
// was.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tovrane {

// The old list, less the lines of removed names, with every added name it
// does not hold yet (letter case aside).
std::string listWith(const std::string& oldList, const std::vector<std::string>& added,
                     const std::vector<std::string>& removed);

// The attributes of one entry the change wrote: its block row, its CRC32
// and MD5.
struct AttributesRow {
    std::uint32_t block;
    std::uint32_t crc;
    std::string md5; // 16 bytes
};

// Whether attributes of this content can be carried over row by row: CRC32,
// file times and MD5 only, in whole rows for at most blockRows rows.
bool attributesCarryOver(const std::string& content, std::size_t blockRows);

// Attributes of rows rows from old ones (attributesCarryOver holds): the
// change's rows get their CRC32, MD5 and the time now, freed rows nothing,
// every other row what it had.
std::string attributesWith(const std::string& old, std::size_t rows, const std::vector<AttributesRow>& written,
                           const std::vector<std::uint32_t>& freed);

} // namespace tovrane
