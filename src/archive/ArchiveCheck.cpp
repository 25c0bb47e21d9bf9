#include "ArchiveCheck.h"

#include "File.h"
#include "MpqCrypt.h"
#include "ReadMemo.h"

#include <StormLib.h>

#include <algorithm>

namespace sfmpq::check {

namespace {

constexpr std::uint32_t IdMpq = 0x1A51504D;      // "MPQ\x1A"
constexpr std::uint32_t IdUserData = 0x1B51504D; // "MPQ\x1B"
constexpr std::uint32_t IdMpk = 0x1A4B504D;      // "MPK\x1A", a fork StormLib also opens
constexpr std::uint32_t IdWar3Map = 0x57334D48;  // "HM3W": StormLib skips user data and the version
// StormLib looks for a header on 512-byte boundaries in the first 128 MiB only.
constexpr std::uint64_t HeaderSearchEnd = 0x08000000;
// 512 << 16 is 32 MiB a sector, far above the 4 KiB and 16 KiB that real
// writers use; StormLib allocates one sector per read, unchecked.
constexpr std::uint32_t MaxSectorShift = 16;
constexpr std::uint32_t FileExists = 0x80000000;
using tovrane::mpqcrypt::BlockTableKey;
using tovrane::mpqcrypt::HashTableKey;
constexpr std::uint32_t CountMask = 0x0FFFFFFF;
constexpr std::uint32_t SlotDeleted = 0xFFFFFFFE;

using tovrane::le16;
using tovrane::le64;

using tovrane::mpqcrypt::decrypt;

// Where StormLib would take the header from: the first signature on a
// 512-byte boundary decides, as StormLib stops at the first one too.
struct HeaderSpot {
    std::uint64_t pos = 0;
    bool viaUserData = false;
    // A WarCraft III map that hides user data, which its readers skip.
    bool decoy = false;
};

// What map protectors do to a WarCraft III map (decoy user data, a header
// of another format or size): its game reads it, StormLib only reads it,
// and no change can be written that every reader would take the same way.
const char* const ProtectedMap = "the map is protected against editing: a map protector laid it out so that the "
                                 "game reads it but no tool can change it safely";
// StormLib takes such an archive for format 1, as the old games do, and
// opens it only to read: no writer lays a header out so.

// Format 1's readers read what the file holds of a table and make up the
// rest: a file cut short ends so, and so does a protector's claim.
const char* const CutTables = "its tables claim more than the file holds: it was cut short, or a map protector made "
                              "it so, and no tool can change it safely";

std::optional<HeaderSpot> locateHeader(DiskBytes& disk, bool war3Map)
{
    const std::uint64_t end = std::min(disk.size(), HeaderSearchEnd);
    std::vector<unsigned char> chunk(0x10000);
    for (std::uint64_t base = 0; base < end; base += chunk.size()) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), disk.size() - base));
        if (!disk.read(base, chunk.data(), count))
            return std::nullopt;
        for (std::size_t in = 0; in + 4 <= count && base + in < end; in += 0x200) {
            const std::uint64_t at = base + in;
            switch (le32(&chunk[in])) {
            case IdMpq: return HeaderSpot{at, false};
            case IdUserData: {
                // Warcraft III maps hide fake user data that StormLib skips;
                // which header it then finds is not worth following.
                if (war3Map)
                    return HeaderSpot{at, false, true};
                unsigned char user[16];
                if (!disk.read(at, user, sizeof user))
                    return std::nullopt;
                const std::uint32_t userDataSize = le32(user + 4);
                const std::uint32_t headerOffset = le32(user + 8);
                const std::uint32_t userHeaderSize = le32(user + 12);
                if (userHeaderSize > userDataSize || userDataSize > headerOffset)
                    return std::nullopt;
                unsigned char target[4];
                if (!disk.read(at + headerOffset, target, 4) || le32(target) != IdMpq)
                    return std::nullopt;
                return HeaderSpot{at + headerOffset, true};
            }
            case IdMpk: return std::nullopt;
            default: break;
            }
        }
    }
    return std::nullopt;
}

// Where a search that does not follow user data finds a header, looking no
// farther than limit.
std::uint64_t firstPlainHeader(DiskBytes& disk, std::uint64_t limit)
{
    for (std::uint64_t at = 0; at < limit; at += 0x200) {
        unsigned char id[4];
        if (disk.read(at, id, 4) && le32(id) == IdMpq)
            return at;
    }
    return limit;
}

struct Table {
    std::uint64_t pos = 0;  // from the header; 0 when absent
    std::uint64_t size = 0; // bytes on disk
};

bool tableWithin(const Table& t, std::uint32_t headerSize, std::uint64_t archiveSize)
{
    return t.pos >= headerSize && t.pos <= archiveSize && t.size <= archiveSize - t.pos;
}

} // namespace

// The inspection itself, of what disk reads.
Verdict inspectDisk(DiskBytes& disk);

std::string protectedLayout()
{
    return "the archive is protected against editing: its header is laid out as no writer lays one out (a map "
           "protector's trick), which the game reads but no tool can change safely";
}

std::string unreadable(int error)
{
    return "the archive cannot be read: " + tovrane::platform::errorCause(error);
}

namespace {

// A read the system refused stops the inspection as bytes that are not
// there would: the verdict then says so, and claims no damage.
Verdict inspectReadable(DiskBytes& disk)
{
    const tovrane::platform::ReadFailures failures;
    Verdict verdict = inspectDisk(disk);
    if (!verdict.layout && failures.error())
        verdict.refusal = unreadable(failures.error());
    return verdict;
}

} // namespace

Verdict inspectArchive(const char* path)
{
    static ReadMemo<Verdict> memo;
    DiskBytes disk(path);
    if (std::optional<Verdict> kept = memo.find(path, disk))
        return std::move(*kept);
    std::vector<DiskBytes::Read> reads;
    disk.keepReads(&reads);
    Verdict verdict = inspectReadable(disk);
    disk.keepReads(nullptr);
    memo.keep(path, disk.size(), std::move(reads), verdict);
    return verdict;
}

Verdict inspectArchiveAs(const char* path, std::uint64_t size, std::uint64_t headerPos, const std::string& header)
{
    DiskBytes disk(path);
    disk.pretend(size, headerPos, header);
    return inspectReadable(disk);
}

Verdict inspectDisk(DiskBytes& disk)
{
    const auto refuse = [](std::string why) { return Verdict{std::nullopt, std::move(why)}; };
    const auto damaged = [](const std::string& what) {
        return Verdict{std::nullopt, "the archive is damaged: " + what};
    };
    const std::uint64_t fileSize = disk.size();
    unsigned char first[4] = {};
    const bool war3Map = disk.read(0, first, 4) && le32(first) == IdWar3Map;
    const std::optional<HeaderSpot> found = locateHeader(disk, war3Map);
    if (!found)
        return {};
    if (found->decoy)
        return refuse(ProtectedMap);
    const std::uint64_t mpqPos = found->pos;

    unsigned char h[208] = {};
    if (!disk.read(mpqPos, h, 32))
        return damaged("its header is cut short");
    const std::uint32_t headerSize = le32(h + 4);
    const std::uint16_t version = le16(h + 12);
    const std::uint16_t sectorShift = le16(h + 14);
    // Readers take only the low 28 bits of each count, so that a table
    // size times 16 never overflows: map protectors claim 0x10000400 hash
    // slots for a table of 1,024, and the game reads 1,024.
    const std::uint32_t hashCount = le32(h + 24) & CountMask;
    const std::uint32_t blockCount = le32(h + 28) & CountMask;

    static constexpr std::uint32_t headerSizes[] = {32, 44, 68, 208};
    // WarCraft III reads format 1 alone, whatever the header says.
    if (war3Map && (version != 0 || headerSize != headerSizes[0]))
        return refuse(ProtectedMap);
    if (version > 3)
        return refuse("the archive's format version is not one this tool knows");
    // A format-3 header may stop after the format-2 fields.
    if (headerSize != headerSizes[version] && !(version == 2 && headerSize == 44))
        return version <= 1 ? refuse(protectedLayout()) : damaged("its header has the wrong size");
    if (!disk.read(mpqPos, h, headerSize))
        return damaged("its header is cut short");
    // Readers of format 1 take the sector size's low byte alone.
    if (version == 0 && (sectorShift & 0xFF00) && (sectorShift & 0xFF) != 0 && (sectorShift & 0xFF) <= MaxSectorShift)
        return refuse(protectedLayout());
    if (sectorShift == 0 || sectorShift > MaxSectorShift)
        return damaged("its sector size is impossible");
    // A hash table need not be a power of two: readers take a name's first
    // slot as its hash AND (size - 1) and step with (slot + 1) AND (size - 1),
    // whatever the size, as one game's own patch archive of 3,000 slots needs.
    if (hashCount == 0 || hashCount > MaxTableEntries || blockCount > MaxTableEntries)
        return damaged("its tables have impossible sizes");

    // Format 1 counts every offset in 32 bits from the header, and StormLib
    // lets such an offset wrap around: nothing of it may reach 4 GiB.
    std::uint64_t archiveSize = fileSize - mpqPos;
    if (version == 0) {
        archiveSize = std::min<std::uint64_t>(archiveSize, 0x100000000ull - mpqPos);
    } else if (headerSize >= 68) {
        archiveSize = le64(h + 44);
    } else {
        // Format 2 keeps its size in 32 bits, which writers cut short past
        // 4 GiB. StormLib trusts the field only in a file below 4 GiB and
        // only when the block table starts inside it; otherwise the archive
        // runs to the end of the file.
        const std::uint32_t size32 = le32(h + 8);
        if ((fileSize >> 32) == 0 && le32(h + 20) < size32)
            archiveSize = size32;
    }
    if (archiveSize > fileSize - mpqPos)
        return damaged("it is shorter than its header says");

    const std::uint64_t hashBytes = std::uint64_t(hashCount) * 16;
    const std::uint64_t blockBytes = std::uint64_t(blockCount) * 16;
    Table hash{le32(h + 16), hashBytes};
    Table block{le32(h + 20), blockBytes};
    Table hiBlock, het, bet;
    if (version >= 1) {
        hash.pos |= std::uint64_t(le16(h + 40)) << 32;
        block.pos |= std::uint64_t(le16(h + 42)) << 32;
        hiBlock = {le64(h + 32), std::uint64_t(blockCount) * 2};
    }
    if (headerSize >= 68) {
        bet.pos = le64(h + 52);
        het.pos = le64(h + 60);
    }

    const std::string tablesAskew = "its tables overlap or are cut short";
    if (version == 3) {
        // Format 4 states every table's size on disk. The classic tables must
        // be stored whole, so that the entries checked below are the ones
        // StormLib reads.
        if (le64(h + 68) != hashBytes || le64(h + 76) != blockBytes || le64(h + 84) != (hiBlock.pos ? hiBlock.size : 0))
            return damaged(tablesAskew);
        het.size = le64(h + 92);
        bet.size = le64(h + 100);
    } else if (version >= 1) {
        // Formats 2 and 3 leave each table's size on disk to the distance to
        // the next one, in this order. A distance other than the table's own
        // size makes StormLib take the table for compressed, or read more
        // than the table holds.
        Table* order[] = {&het, &bet, &hash, &block, &hiBlock};
        std::uint64_t next = archiveSize;
        for (int i = 4; i >= 0; --i) {
            Table& t = *order[i];
            if (!t.pos && (&t == &het || &t == &bet || &t == &hiBlock))
                continue;
            if (t.pos > next)
                return damaged(tablesAskew);
            if (&t == &het || &t == &bet)
                t.size = next - t.pos;
            else if (next - t.pos != t.size)
                return damaged(tablesAskew);
            next = t.pos;
        }
    }
    // HET and BET tables open with a 12-byte header of their own.
    for (const Table* t : {&het, &bet})
        if (t->pos && t->size < 12)
            return damaged(tablesAskew);
    for (const Table* t : {&hash, &block, &hiBlock, &het, &bet})
        if ((t->pos || t == &hash || t == &block) && !tableWithin(*t, headerSize, archiveSize)) {
            const bool cut = version == 0 && (t == &hash || t == &block) && t->pos >= headerSize && t->pos < archiveSize;
            return cut ? refuse(CutTables) : damaged("its tables lie outside the file");
        }

    std::vector<std::uint32_t> words(std::size_t(blockCount) * 4);
    if (blockCount && !disk.read(mpqPos + block.pos, words.data(), blockBytes))
        return damaged("its tables lie outside the file");
    std::vector<unsigned char> hiWords;
    if (hiBlock.pos) {
        hiWords.resize(std::size_t(blockCount) * 2);
        if (blockCount && !disk.read(mpqPos + hiBlock.pos, hiWords.data(), hiWords.size()))
            return damaged("its tables lie outside the file");
    }
    for (std::uint32_t& w : words)
        w = le32(reinterpret_cast<const unsigned char*>(&w));
    decrypt(words, BlockTableKey);
    // The rows some slot names, as readers find them: the rest are never
    // read by the game, whatever they hold.
    std::vector<bool> named(blockCount);
    {
        std::vector<std::uint32_t> slots(std::size_t(hashCount) * 4);
        if (!disk.read(mpqPos + hash.pos, slots.data(), hashBytes))
            return damaged("its tables lie outside the file");
        for (std::uint32_t& w : slots)
            w = le32(reinterpret_cast<const unsigned char*>(&w));
        decrypt(slots, HashTableKey);
        for (std::size_t i = 3; i < slots.size(); i += 4)
            if (slots[i] < SlotDeleted && (slots[i] & CountMask) < blockCount)
                named[slots[i] & CountMask] = true;
    }

    Layout layout;
    layout.mpqPos = mpqPos;
    layout.version = version;
    layout.sectorSize = 512u << sectorShift;
    layout.hashPos = hash.pos;
    layout.hashSlots = hashCount;
    layout.hashedTables = het.pos != 0 || bet.pos != 0;
    layout.hetPos = het.pos;
    layout.hetSize = het.size;
    layout.betPos = bet.pos;
    layout.betSize = bet.size;
    layout.blocks.resize(blockCount);
    // Every existing entry's stored bytes must lie within the archive.
    std::uint64_t farthest = std::max(hash.pos + hash.size, block.pos + block.size);
    // Format 4 may follow an entry's stored bytes, and its HET and BET
    // tables, with the MD5 of each of their chunks.
    const std::uint32_t rawChunkSize = version == 3 ? le32(h + 108) : 0;
    const auto withMd5s = [&](std::uint64_t size) {
        return size + (rawChunkSize ? (size + rawChunkSize - 1) / rawChunkSize * 16 : 0);
    };
    std::vector<std::pair<std::uint64_t, std::uint64_t>> used{{0, headerSize}};
    used.reserve(blockCount + 6);
    for (std::uint32_t i = 0; i < blockCount; ++i) {
        const std::uint32_t* entry = &words[std::size_t(i) * 4];
        Block& b = layout.blocks[i];
        b = {entry[0], entry[1], entry[2], entry[3], named[i]};
        if (!hiWords.empty())
            b.pos |= std::uint64_t(le16(&hiWords[std::size_t(i) * 2])) << 32;
        if (!(b.flags & FileExists)) {
            ++layout.freedBlocks;
            continue;
        }
        const bool within = b.pos <= archiveSize && b.storedSize <= archiveSize - b.pos;
        if (!b.named) {
            // Kept as it is, where it is: an old list a map protector left
            // behind, or a decoy. Bytes outside the file are no one's.
            ++layout.unreachedBlocks;
            if (!within)
                continue;
        } else if (!within) {
            return damaged("an entry lies outside the file");
        }
        farthest = std::max(farthest, b.pos + b.storedSize);
        used.emplace_back(b.pos, b.pos + withMd5s(b.storedSize));
    }
    // The tables after the entries, where archives keep them.
    for (const Table* t : {&het, &bet})
        if (t->pos)
            used.emplace_back(t->pos, t->pos + withMd5s(t->size));
    for (const Table* t : {&hash, &block, &hiBlock})
        if (t->pos || t != &hiBlock)
            used.emplace_back(t->pos, t->pos + t->size);
    std::uint64_t tablesStart = std::min(hash.pos, block.pos);
    for (const Table* t : {&hiBlock, &het, &bet})
        if (t->pos)
            tablesStart = std::min(tablesStart, t->pos);
    for (const Block& b : layout.blocks)
        if ((b.flags & FileExists) && b.storedSize > 0 && b.pos + b.storedSize > tablesStart
            && b.pos + b.storedSize <= archiveSize)
            layout.tablesLast = false;
    // Entries lie in the order of the table in almost every archive, and
    // an archive is inspected several times a run. A change in place puts
    // the few entries it rewrites behind the rest: those few are sorted
    // apart and merged back in.
    if (!std::is_sorted(used.begin(), used.end())) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> inOrder, others;
        inOrder.reserve(used.size());
        for (const auto& range : used)
            (inOrder.empty() || !(range < inOrder.back()) ? inOrder : others).push_back(range);
        std::sort(others.begin(), others.end());
        std::merge(inOrder.begin(), inOrder.end(), others.begin(), others.end(), used.begin());
    }
    std::uint64_t covered = 0;
    for (const auto& [from, to] : used) {
        if (to > covered)
            layout.unusedBytes += from > covered ? from - covered : 0;
        covered = std::max(covered, to);
    }
    layout.unusedBytes += archiveSize > covered ? archiveSize - covered : 0;
    layout.end = mpqPos + covered;
    layout.fitsFormat1 = mpqPos + farthest < 0x100000000ull
        && (!found->viaUserData || firstPlainHeader(disk, mpqPos) == mpqPos);
    return Verdict{std::move(layout), {}};
}

} // namespace sfmpq::check
