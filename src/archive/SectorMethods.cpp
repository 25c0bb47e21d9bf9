/*
 * Finds out from an archive's raw bytes which compression methods an entry's sectors use, and puts
 * those methods into words. The caller first gets a key, from the entry's name or, failing that,
 * from its sector table. That key opens the sector table as key - 1 and sector i as key + i, so
 * one number serves the whole entry. The table's offsets then lead to each sector's first byte,
 * which names its methods unless the sector is as long as its plain data.
 */
#include "SectorMethods.h"

#include "MpqCrypt.h"
#include "SectorCheck.h"

#include <StormLib.h>

#include <algorithm>
#include <cstdio>

namespace sfmpq {

namespace {

constexpr std::uint32_t FileCompress = 0x00000200;
constexpr std::uint32_t FileEncrypted = 0x00010000;
constexpr std::uint32_t FileFixKey = 0x00020000;
constexpr std::uint32_t FileSingleUnit = 0x01000000;
constexpr std::uint32_t FileSectorCrc = 0x04000000;

// A compression byte as its first stored byte, or as the low byte of its
// first word where the sector is encrypted: a tail of fewer than four bytes
// is stored as it is.
std::optional<unsigned char> firstByte(check::DiskBytes& disk, std::uint64_t at, std::uint32_t length, bool encrypted,
                                       std::uint32_t key)
{
    // Decryption works on whole words from the front, so the first word alone is enough. A length
    // of zero gives nothing, which the caller counts as unreadable.
    if (length >= 4) {
        bool ok = false;
        const std::vector<std::uint32_t> word = wordsAt(disk, at, 1, encrypted, key, ok);
        return ok ? std::optional<unsigned char>(static_cast<unsigned char>(word[0] & 0xFF)) : std::nullopt;
    }
    unsigned char byte = 0;
    return length > 0 && disk.read(at, &byte, 1) ? std::optional<unsigned char>(byte) : std::nullopt;
}

} // namespace

std::vector<std::uint32_t> wordsAt(check::DiskBytes& disk, std::uint64_t offset, std::size_t count, bool encrypted,
                                   std::uint32_t key, bool& ok)
{
    std::vector<std::uint32_t> words(count);
    // After a failed read the words hold nothing usable, so callers test ok before they look at
    // them.
    ok = disk.read(offset, words.data(), count * 4);
    for (std::uint32_t& w : words)
        w = check::le32(reinterpret_cast<const unsigned char*>(&w));
    if (ok && encrypted)
        tovrane::mpqcrypt::decrypt(words, key);
    return words;
}

std::uint32_t keyOfEntry(const std::string& name, const check::Block& b)
{
    std::uint32_t key = tovrane::mpqcrypt::entryKey(name);
    // The position added is the one relative to the archive's start, without layout.mpqPos, and
    // the addition comes before the exclusive or. Both work modulo 2^32.
    if (b.flags & FileFixKey)
        key = (key + static_cast<std::uint32_t>(b.pos)) ^ b.size;
    return key;
}

std::optional<unsigned char> compressionByte(check::DiskBytes& disk, const check::Layout& layout, const check::Block& b,
                                             std::uint32_t key)
{
    const bool encrypted = (b.flags & FileEncrypted) != 0;
    const std::uint64_t at = layout.mpqPos + b.pos;
    bool ok = false;
    std::uint64_t sector = at;
    if (b.flags & FileSingleUnit) {
        // A unit as long as its plain data is stored as it is and has no compression byte. Under
        // four bytes, the whole word read below would run past the entry.
        if (b.storedSize >= b.size || b.storedSize < 4)
            return std::nullopt;
    } else {
        const std::vector<std::uint32_t> table = wordsAt(disk, at, 2, encrypted, key - 1, ok);
        const std::uint32_t rawSize = std::min(b.size, layout.sectorSize);
        // With 4096-byte sectors and a size of 10000, offsets 16 and 1016 give a length of 1000,
        // below 4096, so the sector is compressed. Offsets 16 and 4112 give 4096: stored as it is,
        // hence nothing.
        if (!ok || table[1] <= table[0] || table[1] - table[0] >= rawSize || table[1] > b.storedSize
            || table[1] - table[0] < 4)
            return std::nullopt;
        sector = at + table[0];
    }
    const std::vector<std::uint32_t> first = wordsAt(disk, sector, 1, encrypted, key, ok);
    if (!ok)
        return std::nullopt;
    return static_cast<unsigned char>(first[0] & 0xFF);
}

std::optional<std::uint32_t> keyFromTable(check::DiskBytes& disk, const check::Layout& layout, const check::Block& b)
{
    if (b.flags & FileSingleUnit)
        return std::nullopt;
    const std::uint32_t sectors = (b.size + layout.sectorSize - 1) / layout.sectorSize;
    // The table has one offset per sector, one for the end, and one more with checksums: a size of
    // 10000 in 4096-byte sectors makes 3 sectors and 16 bytes, or 20 with checksums.
    const std::uint32_t tableSize = (sectors + 1 + ((b.flags & FileSectorCrc) ? 1 : 0)) * 4;
    bool ok = false;
    // Read without decryption, because the search for the key needs the words as stored.
    const std::vector<std::uint32_t> raw = wordsAt(disk, layout.mpqPos + b.pos, 2, false, 0, ok);
    const DWORD key = ok ? keyFromSectorTable(raw[0], raw[1], tableSize, layout.sectorSize) : 0;
    return key ? std::optional<std::uint32_t>(key) : std::nullopt;
}

SectorMethods sectorMethods(check::DiskBytes& disk, const check::Layout& layout, const check::Block& b, std::uint32_t key)
{
    SectorMethods found;
    if (!(b.flags & FileCompress) || b.size == 0 || layout.sectorSize == 0)
        return found;
    const bool encrypted = (b.flags & FileEncrypted) != 0;
    const std::uint64_t at = layout.mpqPos + b.pos;
    // An unreadable byte marks the result but does not stop the scan, so later sectors still add
    // their methods.
    const auto add = [&](std::optional<unsigned char> methods) {
        if (!methods)
            found.readable = false;
        else if (std::find(found.bytes.begin(), found.bytes.end(), *methods) == found.bytes.end())
            found.bytes.push_back(*methods);
    };
    if (b.flags & FileSingleUnit) {
        if (b.storedSize >= b.size)
            ++found.stored;
        else
            add(firstByte(disk, at, b.storedSize, encrypted, key));
        return found;
    }
    // The table is read only as far as the stored entry holds it: a size
    // that lies cannot make this read more than the archive stores.
    const std::uint64_t sectors = (std::uint64_t(b.size) + layout.sectorSize - 1) / layout.sectorSize;
    if ((sectors + 1) * 4 > b.storedSize) {
        found.readable = false;
        return found;
    }
    bool ok = false;
    const std::vector<std::uint32_t> table = wordsAt(disk, at, static_cast<std::size_t>(sectors + 1), encrypted,
                                                     key - 1, ok);
    // The first offset may lie beyond these words, since a checksum offset can follow them, but
    // never within them.
    if (!ok || table[0] < (sectors + 1) * 4 || table[sectors] > b.storedSize) {
        found.readable = false;
        return found;
    }
    for (std::uint64_t i = 0; i < sectors; ++i) {
        // A falling pair would wrap the subtraction below to a huge length, and the sector would
        // pass for one stored as it is.
        if (table[i + 1] < table[i]) {
            found.readable = false;
            return found;
        }
        const std::uint32_t length = table[i + 1] - table[i];
        // The last sector holds only the remainder: for a size of 10000 in 4096-byte sectors,
        // 10000 - 8192 = 1808 bytes.
        const std::uint64_t raw = std::min<std::uint64_t>(layout.sectorSize, b.size - i * layout.sectorSize);
        if (length >= raw)
            ++found.stored;
        else
            add(firstByte(disk, at + table[i], length, encrypted, key + static_cast<std::uint32_t>(i)));
    }
    return found;
}

std::string methodsName(unsigned char methods)
{
    // Tested first and as a whole value, because LZMA's number shares its bits with zlib and bzip2
    // and would otherwise be named as those two.
    if (methods == MPQ_COMPRESSION_LZMA)
        return "LZMA";
    // In the order a reader names them, which is not the order of the bits.
    const std::pair<unsigned char, const char*> names[] = {{MPQ_COMPRESSION_HUFFMANN, "Huffman"},
                                                           {MPQ_COMPRESSION_ADPCM_MONO, "ADPCM mono"},
                                                           {MPQ_COMPRESSION_ADPCM_STEREO, "ADPCM stereo"},
                                                           {MPQ_COMPRESSION_SPARSE, "sparse"},
                                                           {MPQ_COMPRESSION_ZLIB, "zlib"},
                                                           {MPQ_COMPRESSION_PKWARE, "PKWARE"},
                                                           {MPQ_COMPRESSION_BZIP2, "bzip2"}};
    std::string text;
    unsigned char left = methods;
    for (const auto& [bit, name] : names)
        if (methods & bit) {
            text += (text.empty() ? "" : "+") + std::string(name);
            left = static_cast<unsigned char>(left & ~bit);
        }
    // Bits without a name are shown together in hexadecimal after the known ones, and a byte of
    // zero, which names no method, comes out as "unknown method 0x00".
    if (left != 0 || methods == 0) {
        char unknown[48];
        std::snprintf(unknown, sizeof unknown, "unknown method 0x%02x", static_cast<unsigned>(left));
        text += (text.empty() ? "" : "+") + std::string(unknown);
    }
    return text;
}

} // namespace sfmpq
