#include "MpqWriter.h"

#include "FileSystem.h"
#include "MpqCrypt.h"

#include <array>
#include <cctype>
#include <fstream>
#include <stdexcept>

namespace tovrane {
namespace {

using mpqcrypt::encrypt;
using mpqcrypt::hashString;

void put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put16(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

} // namespace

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
    if (slots == 0) {
        slots = 16;
        while (slots < 2 * entries.size())
            slots *= 2;
    }
    if (slots < entries.size())
        throw std::runtime_error("hash table size must hold every entry");

    constexpr std::uint32_t headerSize = 32;
    std::string data;
    std::vector<std::uint32_t> blocks;
    std::vector<std::uint32_t> hashes(slots * 4, 0xFFFFFFFF);
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        const MpqEntry& e = entries[i];
        std::uint32_t size = static_cast<std::uint32_t>(e.data.size());
        blocks.insert(blocks.end(), {headerSize + static_cast<std::uint32_t>(data.size()), size, size,
                                     0x80000000u});
        data += e.data;

        // The readers' rule, for a table of any size: a size that is no
        // power of two leaves some slots where no name's search goes.
        std::uint32_t slot = hashString(e.name, 0) & (slots - 1);
        for (std::uint32_t n = 0; hashes[slot * 4 + 3] != 0xFFFFFFFF; ++n, slot = (slot + 1) & (slots - 1))
            if (n == slots)
                throw std::runtime_error("no slot of the hash table is free for " + e.name);
        hashes[slot * 4 + 0] = hashString(e.name, 1);
        hashes[slot * 4 + 1] = hashString(e.name, 2);
        hashes[slot * 4 + 2] = 0; // locale neutral, platform 0
        hashes[slot * 4 + 3] = i;
    }
    encrypt(hashes, hashString("(hash table)", 3));
    encrypt(blocks, hashString("(block table)", 3));

    const auto hashPos = headerSize + static_cast<std::uint32_t>(data.size());
    const auto blockPos = hashPos + slots * 16;
    const auto archiveSize = blockPos + static_cast<std::uint32_t>(entries.size()) * 16;

    std::string out = "MPQ\x1A";
    put32(out, headerSize);
    put32(out, archiveSize);
    put16(out, 0);  // format version 1
    put16(out, 3);  // sectors of 512 << 3 = 4096 bytes
    put32(out, hashPos);
    put32(out, blockPos);
    put32(out, slots);
    put32(out, static_cast<std::uint32_t>(entries.size()));
    out += data;
    for (std::uint32_t w : hashes)
        put32(out, w);
    for (std::uint32_t w : blocks)
        put32(out, w);

    if (platform::writeWholeFile(path, out) != 0)
        throw std::runtime_error("cannot write " + path);
}

} // namespace tovrane
