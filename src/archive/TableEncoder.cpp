/*
 * Builds the hash table, the encrypted bytes of both tables and the header of an archive. A table
 * starts with every slot empty, names are placed in it by probing from a slot their hash picks,
 * and the finished words are encrypted and turned into bytes. The header functions then record
 * where those bytes lie. Nothing is kept between calls: the tables and headers belong to the
 * caller.
 */
#include "TableEncoder.h"

#include "LittleEndian.h"
#include "MpqCrypt.h"

namespace tovrane::tables {

using mpqcrypt::hashString;

std::uint32_t firstSlot(const std::string& name, std::uint32_t slots)
{
    return hashString(name, 0) & (slots - 1);
}

std::vector<std::uint32_t> emptyHashTable(std::uint32_t slots)
{
    return std::vector<std::uint32_t>(std::size_t(slots) * 4, SlotEmpty);
}

void fillSlot(std::vector<std::uint32_t>& hashes, std::uint32_t slot, const std::string& name, std::uint16_t locale,
              std::uint32_t row)
{
    std::uint32_t* h = &hashes[std::size_t(slot) * 4];
    h[0] = hashString(name, 1);
    h[1] = hashString(name, 2);
    h[2] = locale; // platform 0
    h[3] = row;
}

std::optional<std::uint32_t> placeName(std::vector<std::uint32_t>& hashes, const std::string& name,
                                       std::uint16_t locale, std::uint32_t row)
{
    const auto slots = static_cast<std::uint32_t>(hashes.size() / 4);
    if (slots == 0)
        return std::nullopt;
    std::uint32_t slot = firstSlot(name, slots);
    // A slot is free only when its row word is SlotEmpty; n stops a search that finds none. With 6
    // slots, a start at 0 goes to 1, then to 2 & 5 = 0 again, so the two are tried in turn until n
    // reaches 6.
    for (std::uint32_t n = 0; hashes[std::size_t(slot) * 4 + 3] != SlotEmpty; ++n, slot = nextSlot(slot, slots))
        if (n == slots)
            return std::nullopt;
    fillSlot(hashes, slot, name, locale, row);
    return slot;
}

std::string encryptedBytes(std::vector<std::uint32_t> words, std::uint32_t key)
{
    // words is the function's own copy, so the caller's table stays readable and can take more
    // names.
    mpqcrypt::encrypt(words, key);
    return wordsToBytes(words);
}

std::string encryptedHashTable(const std::vector<std::uint32_t>& hashes)
{
    return encryptedBytes(hashes, mpqcrypt::HashTableKey);
}

std::string encryptedBlockTable(const std::vector<std::uint32_t>& blocks)
{
    return encryptedBytes(blocks, mpqcrypt::BlockTableKey);
}

std::string encodeHeader(const TablesPlace& place, std::uint16_t sectorShift, std::optional<std::uint64_t> highPos)
{
    std::string header = "MPQ\x1A";
    put32(header, highPos ? Format2HeaderSize : Format1HeaderSize);
    put32(header, static_cast<std::uint32_t>(place.archiveSize));
    // The version field counts from 0, so format 2 is written as 1.
    put16(header, highPos ? 1 : 0);
    put16(header, sectorShift);
    put32(header, static_cast<std::uint32_t>(place.hashPos));
    put32(header, static_cast<std::uint32_t>(place.blockPos));
    put32(header, place.hashSlots);
    put32(header, place.blockRows);
    if (highPos) {
        put32(header, static_cast<std::uint32_t>(*highPos));
        put32(header, static_cast<std::uint32_t>(*highPos >> 32));
        put16(header, static_cast<std::uint16_t>(place.hashPos >> 32));
        put16(header, static_cast<std::uint16_t>(place.blockPos >> 32));
    }
    return header;
}

std::string withTables(std::string header, const TablesPlace& place)
{
    // Overwrites fields at their fixed offsets, so the header must already hold at least 32 bytes.
    putLe32(header, 8, static_cast<std::uint32_t>(place.archiveSize));
    putLe32(header, 16, static_cast<std::uint32_t>(place.hashPos));
    putLe32(header, 20, static_cast<std::uint32_t>(place.blockPos));
    putLe32(header, 24, place.hashSlots);
    putLe32(header, 28, place.blockRows);
    return header;
}

} // namespace tovrane::tables
