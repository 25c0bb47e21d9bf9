/*
 * Builds the whole archive in memory as header, entry data, hash table and block table, then
 * writes it out in one call. An entry's place in the list is also its block row, and its hash slot
 * is given that number, which ties the two tables together. Positions count from the start of the
 * header.
 */
#include "MpqWriter.h"

#include "FileSystem.h"
#include "TableEncoder.h"

#include <array>
#include <cctype>
#include <fstream>
#include <stdexcept>

namespace tovrane {

std::string listOf(const std::vector<MpqEntry>& entries)
{
    std::string list;
    for (const MpqEntry& e : entries)
        list += e.name + "\r\n";
    return list;
}

void writeMpq(const std::string& path, const MpqLayout& layout)
{
    std::vector<MpqEntry> entries = layout.entries;
    if (layout.listfile)
        entries.push_back({"(listfile)", *layout.listfile});

    std::uint32_t slots = layout.hashSlots;
    // Doubling from 16 keeps the count a power of two and the table at most half full: 9 entries
    // ask for 18, which gives 32 slots.
    if (slots == 0) {
        slots = 16;
        while (slots < 2 * entries.size())
            slots *= 2;
    }
    if (slots < entries.size())
        throw std::runtime_error("hash table size must hold every entry");

    constexpr std::uint32_t headerSize = tables::Format1HeaderSize;
    std::string data;
    std::vector<std::uint32_t> blocks;
    std::vector<std::uint32_t> hashes = tables::emptyHashTable(slots);
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        const MpqEntry& e = entries[i];
        std::uint32_t size = static_cast<std::uint32_t>(e.data.size());
        blocks.insert(blocks.end(), {headerSize + static_cast<std::uint32_t>(data.size()), size, size, 0x80000000u});
        data += e.data;

        // A size that is no power of two leaves some slots where no name's
        // search goes.
        if (!tables::placeName(hashes, e.name, 0, i))
            throw std::runtime_error("no slot of the hash table is free for " + e.name);
    }

    // A slot and a row take 16 bytes each: with 16 slots and 2 entries, the block table starts 256
    // bytes after hashPos and the archive ends 32 bytes later. The appends below must keep this
    // order.
    const auto hashPos = headerSize + static_cast<std::uint32_t>(data.size());
    const auto blockPos = hashPos + slots * 16;
    const auto archiveSize = blockPos + static_cast<std::uint32_t>(entries.size()) * 16;

    // Sectors of 512 << 3 = 4096 bytes.
    std::string out = tables::encodeHeader(
        {archiveSize, hashPos, blockPos, slots, static_cast<std::uint32_t>(entries.size())}, 3);
    out += data;
    out += tables::encryptedHashTable(hashes);
    out += tables::encryptedBlockTable(blocks);

    if (platform::writeWholeFile(path, out) != 0)
        throw std::runtime_error("cannot write " + path);
}

} // namespace tovrane
