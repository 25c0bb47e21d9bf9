#pragma once

// The hash table, the block table and the header of a classic archive as
// every writer here encodes them, so that what one writer places the
// others, and every reader, find where they look.
//
// A hash table has slots of four words: the name's two checks, its
// language (low 16 bits; the platform, 0, above), and the block row it
// names, or SlotEmpty (never used: a search stops there) or SlotDeleted
// (used once: a search goes on). A name's search starts at the slot its
// position hash AND (slots - 1) gives and goes on with (slot + 1) AND
// (slots - 1), for a table of any size: in one whose size is no power of
// two, slots with a bit that slots - 1 lacks are never reached, and a
// search runs round within the slots that share its upper bits. A block
// row is four words: the entry's offset from the header, its stored size,
// its size and its flags. Both tables are stored encrypted.
//
// The header (format 1: 32 bytes, format 2: 44), from its start:
//   0 "MPQ\x1A"   4 header size   8 archive size (low 32 bits)
//  12 format version (16 bits: 0 or 1)   14 sector shift (16 bits)
//  16 hash table offset   20 block table offset   24 hash slots   28 block rows
// and for format 2:
//  32 high block table offset (64 bits)   40 hash table offset >> 32 (16 bits)
//  42 block table offset >> 32 (16 bits)
// Every offset counts from the header's start.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrane::tables {

constexpr std::uint32_t SlotEmpty = 0xFFFFFFFF;
constexpr std::uint32_t SlotDeleted = 0xFFFFFFFE;
constexpr std::uint32_t Format1HeaderSize = 32;
constexpr std::uint32_t Format2HeaderSize = 44;

// The readers' rule, for a table of slots slots.
std::uint32_t firstSlot(const std::string& name, std::uint32_t slots);
inline std::uint32_t nextSlot(std::uint32_t slot, std::uint32_t slots)
{
    return (slot + 1) & (slots - 1);
}
// Whether any name's search can reach the slot.
inline bool reachable(std::uint32_t slot, std::uint32_t slots)
{
    return (slot & (slots - 1)) == slot;
}

// A table of slots slots, every one empty.
std::vector<std::uint32_t> emptyHashTable(std::uint32_t slots);

// Fills slot with name in language locale, naming row.
void fillSlot(std::vector<std::uint32_t>& hashes, std::uint32_t slot, const std::string& name, std::uint16_t locale,
              std::uint32_t row);

// Places name in the first empty slot on its search, in a table that holds
// no deleted slot; none when the search comes round without one.
std::optional<std::uint32_t> placeName(std::vector<std::uint32_t>& hashes, const std::string& name,
                                       std::uint16_t locale, std::uint32_t row);

// Words as stored: encrypted with key, little-endian.
std::string encryptedBytes(std::vector<std::uint32_t> words, std::uint32_t key);
std::string encryptedHashTable(const std::vector<std::uint32_t>& hashes);
std::string encryptedBlockTable(const std::vector<std::uint32_t>& blocks);

// Where the header points; offsets from the header's start.
struct TablesPlace {
    std::uint64_t archiveSize = 0; // stored cut to 32 bits, as StormLib stores it past 4 GiB
    std::uint64_t hashPos = 0;
    std::uint64_t blockPos = 0;
    std::uint32_t hashSlots = 0;
    std::uint32_t blockRows = 0;
};

// A new header: format 1, or format 2 where the high words of the block
// table's offsets lie at highPos.
std::string encodeHeader(const TablesPlace& place, std::uint16_t sectorShift,
                         std::optional<std::uint64_t> highPos = std::nullopt);

// An archive's header pointed at new tables within 4 GiB of its start:
// every other byte of it as it was.
std::string withTables(std::string header, const TablesPlace& place);

} // namespace tovrane::tables
