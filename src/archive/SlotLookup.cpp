// Finding a name in an archive's hash table the way readers find it: its
// first slot is the name's hash AND (size - 1), the next ones follow with
// (slot + 1) AND (size - 1), for a table of any size, until a slot that
// was never used; a slot's row number counts by its low 28 bits.

#include "ArchiveCheck.h"

#include "MpqCrypt.h"
#include "ReadMemo.h"

namespace sfmpq::check {

namespace {

constexpr std::uint32_t FileExists = 0x80000000;
using tovrane::mpqcrypt::HashTableKey;
constexpr std::uint32_t CountMask = 0x0FFFFFFF;
constexpr std::uint32_t SlotDeleted = 0xFFFFFFFE;
using tovrane::mpqcrypt::decrypt;

} // namespace

std::vector<std::uint32_t> readHashTable(const char* path, const Layout& layout)
{
    static ReadMemo<std::vector<std::uint32_t>> memo;
    DiskBytes disk(path);
    const std::string key = std::string(path) + "\n" + std::to_string(layout.mpqPos + layout.hashPos) + "\n"
        + std::to_string(layout.hashSlots);
    if (std::optional<std::vector<std::uint32_t>> kept = memo.find(key, disk))
        return std::move(*kept);
    std::vector<DiskBytes::Read> reads;
    disk.keepReads(&reads);
    std::vector<std::uint32_t> hashes(std::size_t(layout.hashSlots) * 4);
    if (!disk.read(layout.mpqPos + layout.hashPos, hashes.data(), hashes.size() * 4))
        return {};
    disk.keepReads(nullptr);
    for (std::uint32_t& w : hashes)
        w = le32(reinterpret_cast<const unsigned char*>(&w));
    decrypt(hashes, HashTableKey);
    memo.keep(key, disk.size(), std::move(reads), hashes);
    return hashes;
}

namespace {

// Visits the slots that name's hashes point to, in probing order (the
// readers' rule, for a table of any size), until visit returns true or an
// empty slot ends the chain.
template <class Visit> void probeSlots(const std::vector<std::uint32_t>& hashes, const std::string& name, Visit&& visit)
{
    using tovrane::mpqcrypt::hashString;
    constexpr std::uint32_t HashEmpty = 0xFFFFFFFF;
    const std::uint32_t slots = static_cast<std::uint32_t>(hashes.size() / 4);
    if (slots == 0)
        return;
    const std::uint32_t check1 = hashString(name, 1);
    const std::uint32_t check2 = hashString(name, 2);
    for (std::uint32_t n = 0, slot = hashString(name, 0) & (slots - 1); n < slots; ++n, slot = (slot + 1) & (slots - 1)) {
        const std::uint32_t* h = &hashes[std::size_t(slot) * 4];
        if (h[3] == HashEmpty)
            return;
        if (h[0] == check1 && h[1] == check2 && visit(h))
            return;
    }
}

} // namespace

std::optional<std::uint32_t> neutralBlockIndex(const std::vector<std::uint32_t>& hashes, const std::string& name)
{
    std::optional<std::uint32_t> found;
    probeSlots(hashes, name, [&](const std::uint32_t* h) {
        if ((h[2] & 0xFFFF) != 0)
            return false;
        found = h[3];
        return true;
    });
    return found;
}

std::optional<Block> neutralBlock(const char* path, const Layout& layout, const std::string& name)
{
    constexpr std::uint32_t FirstMarker = 0xFFFFFFF0;
    std::optional<Block> found;
    probeSlots(readHashTable(path, layout), name, [&](const std::uint32_t* h) {
        if ((h[2] & 0xFFFF) != 0 || h[3] >= FirstMarker)
            return false;
        const std::uint32_t index = h[3] & 0x0FFFFFFF;
        found = index < layout.blocks.size() ? layout.blocks[index] : Block{};
        return true;
    });
    return found;
}

bool holdsNoEntry(const Block& block)
{
    return !(block.flags & FileExists) || block.size >= 0x80000000u;
}

std::optional<Block> findEntry(const char* path, const Layout& layout, const std::string& name)
{
    std::optional<Block> found;
    probeSlots(readHashTable(path, layout), name, [&](const std::uint32_t* h) {
        const std::uint32_t row = h[3] & CountMask;
        if (h[3] >= SlotDeleted || row >= layout.blocks.size() || !(layout.blocks[row].flags & FileExists))
            return false;
        found = layout.blocks[row];
        return true;
    });
    return found;
}

} // namespace sfmpq::check
