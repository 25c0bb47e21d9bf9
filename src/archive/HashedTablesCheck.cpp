// The check of the HET and BET tables of formats 3 and 4, which StormLib
// parses with assertions and unchecked reads: they must be sound before it
// sees them.

#include "ArchiveCheck.h"

#include "MpqCrypt.h"

namespace sfmpq::check {

namespace {

using tovrane::mpqcrypt::BlockTableKey;
using tovrane::mpqcrypt::decrypt;
using tovrane::mpqcrypt::HashTableKey;

} // namespace

namespace {

constexpr std::uint32_t IdHet = 0x1A544548; // "HET\x1A"
constexpr std::uint32_t IdBet = 0x1A544542; // "BET\x1A"
// A table of a million entries takes a few dozen MiB at most.
constexpr std::uint32_t MaxExtTableBytes = 64u << 20;

// A HET or BET table as StormLib loads it: 12 bytes of header, then the
// data, decrypted and, when stored shorter than it is, decompressed.
std::optional<std::vector<unsigned char>> loadExtTable(DiskBytes& disk, std::uint64_t at, std::uint64_t size,
                                                       std::uint32_t id, std::uint32_t key)
{
    if (size < 12 || size > MaxExtTableBytes)
        return std::nullopt;
    std::vector<unsigned char> raw(static_cast<std::size_t>(size));
    if (!disk.read(at, raw.data(), raw.size()) || le32(raw.data()) != id)
        return std::nullopt;
    const std::uint32_t dataSize = le32(raw.data() + 8);
    std::vector<std::uint32_t> words((raw.size() - 12) / 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = le32(raw.data() + 12 + 4 * i);
    decrypt(words, key);
    for (std::size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b)
            raw[12 + 4 * i + b] = static_cast<unsigned char>(words[i] >> (8 * b));
    if (std::uint64_t(dataSize) + 12 <= size)
        return raw;
    // StormLib hands the decompressor the whole stored size, 12 bytes more
    // than follow the header, and so reads past its buffer.
    return std::nullopt;
}

std::uint64_t bits(const std::vector<unsigned char>& data, std::uint64_t offset, std::uint64_t at, unsigned count)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint64_t bit = at + i;
        value |= std::uint64_t((data[offset + bit / 8] >> (bit % 8)) & 1) << i;
    }
    return value;
}

unsigned bitCount(std::uint64_t value)
{
    unsigned n = 0;
    for (; value; value >>= 1)
        ++n;
    return n;
}

} // namespace

std::string hashedTablesRefusal(const char* path, const Layout& layout)
{
    if (!layout.hashedTables)
        return {};
    const std::string damaged = "the archive is damaged: its HET or BET table is";
    if (!layout.hetPos || !layout.betPos)
        return damaged + " missing";
    DiskBytes disk(path);
    const auto het = loadExtTable(disk, layout.mpqPos + layout.hetPos, layout.hetSize, IdHet, HashTableKey);
    const auto bet = loadExtTable(disk, layout.mpqPos + layout.betPos, layout.betSize, IdBet, BlockTableKey);
    if (!het || !bet)
        return damaged + " unreadable";
    const auto& h = *het;
    const auto& b = *bet;
    const auto field = [](const std::vector<unsigned char>& t, std::size_t at) { return le32(t.data() + at); };
    if (h.size() < 44 || b.size() < 88 || field(h, 4) != 1 || field(b, 4) != 1)
        return damaged + " cut short";

    // HET: 12-byte header, then sizes and counts, then one name byte and one
    // index a slot.
    const std::uint32_t hetData = field(h, 8), hetEntries = field(h, 16), hetTotal = field(h, 20);
    const std::uint32_t nameBits = field(h, 24), indexTotal = field(h, 28), indexSize = field(h, 36);
    const std::uint32_t indexTable = field(h, 40);
    const bool hetSound = field(h, 12) == hetData && std::uint64_t(hetData) + 12 <= h.size()
        && hetEntries <= MaxTableEntries && hetTotal <= 4 * MaxTableEntries && hetEntries <= hetTotal
        && (hetTotal != 0 || hetEntries == 0) && nameBits == 64 && indexTotal <= 32 && indexSize <= indexTotal
        && bitCount(hetEntries) == indexTotal && (std::uint64_t(hetTotal) * indexTotal + 7) / 8 == indexTable
        && std::uint64_t(32) + hetTotal + indexTable == hetData;

    // BET: 12-byte header, then bit layout of an entry, then the flags, the
    // entries and the second halves of the name hashes.
    const std::uint32_t betData = field(b, 8), betEntries = field(b, 16), entryBits = field(b, 24);
    const std::uint32_t flagCount = field(b, 84), hashTotal = field(b, 68), hashBits = field(b, 76);
    const std::uint32_t at[4] = {field(b, 28), field(b, 32), field(b, 36), field(b, 40)};
    const std::uint32_t width[4] = {field(b, 48), field(b, 52), field(b, 56), field(b, 60)};
    const std::uint32_t widest[4] = {64, 32, 32, 32};
    bool betSound = field(b, 12) == betData && std::uint64_t(betData) + 12 <= b.size()
        && betEntries == layout.blocks.size() && betEntries <= layout.hashSlots && field(b, 64) == 0 && entryBits <= 256
        && hashTotal <= 64 && hashBits <= hashTotal && hashBits + 8 == nameBits && flagCount <= 512
        && 76 + std::uint64_t(flagCount) * 4 + (std::uint64_t(entryBits) * betEntries + 7) / 8
                + (std::uint64_t(hashTotal) * betEntries + 7) / 8
            <= betData;
    for (int i = 0; i < 4 && betSound; ++i)
        betSound = width[i] <= widest[i] && std::uint64_t(at[i]) + width[i] <= entryBits;
    if (!hetSound || !betSound)
        return damaged + " inconsistent";

    // Every index StormLib follows must name an entry, every flag index a
    // flag combination.
    const std::uint64_t indexes = 12 + 32 + std::uint64_t(hetTotal);
    for (std::uint32_t i = 0; i < hetEntries; ++i)
        if (h[44 + i] != 0 && bits(h, indexes, std::uint64_t(i) * indexTotal, indexSize) >= betEntries)
            return damaged + " inconsistent";
    const std::uint64_t entries = 88 + std::uint64_t(flagCount) * 4;
    if (flagCount != 0)
        for (std::uint32_t i = 0; i < betEntries; ++i)
            if (bits(b, entries, std::uint64_t(i) * entryBits + at[3], width[3]) >= flagCount)
                return damaged + " inconsistent";
    return {};
}

} // namespace sfmpq::check
