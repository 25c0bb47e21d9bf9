#include "StoredBytes.h"

#include "ArchiveCheck.h"
#include "MpqCrypt.h"

#include <StormLib.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace sfmpq::stored {
namespace {

using check::DiskBytes;
using check::le32;
using tovrane::mpqcrypt::decrypt;

bool storedAsIs(DiskBytes& disk, std::uint64_t offset, std::uint64_t size, const StoredSink& sink)
{
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 16)));
    while (size > 0) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
        if (!disk.read(offset, buffer.data(), count) || !sink(buffer.data(), count))
            return false;
        offset += count;
        size -= count;
    }
    return true;
}

// A stretch of an entry's stored bytes, with the key it is encrypted under
// when that key follows the entry's place.
struct StoredPiece {
    std::uint32_t from = 0;
    std::uint32_t count = 0;
    std::optional<std::uint32_t> key;
};

// How an entry whose key follows its place is laid out, the way a
// compaction that moves it re-encrypts it: the sector table under the key
// less one, each sector under the key plus its number, the sector checksums
// as they are; a single unit is one block under the key. Nothing when the
// entry does not fit that layout.
std::optional<std::vector<StoredPiece>> placedPieces(DiskBytes& disk, const EntryStorage& storage, std::uint32_t key,
                                                     std::uint32_t sectorSize)
{
    constexpr std::uint32_t MaxPiece = 64u << 20;
    const std::uint32_t stored = storage.storedSize;
    if (storage.flags & MPQ_FILE_SINGLE_UNIT) {
        if (stored > MaxPiece)
            return std::nullopt;
        return std::vector<StoredPiece>{{0, stored, key}};
    }
    if (sectorSize == 0 || sectorSize > MaxPiece)
        return std::nullopt;
    const std::uint64_t sectors = (std::uint64_t(storage.size) + sectorSize - 1) / sectorSize;
    std::vector<StoredPiece> pieces;
    if (!(storage.flags & MPQ_FILE_COMPRESS_MASK)) {
        if (sectors * sectorSize < stored || stored + std::uint64_t(sectorSize) <= sectors * sectorSize)
            return std::nullopt;
        for (std::uint32_t i = 0; i < sectors; ++i)
            pieces.push_back({i * sectorSize, std::min(sectorSize, stored - i * sectorSize), key + i});
        return pieces;
    }
    const std::uint64_t words = sectors + 1 + ((storage.flags & MPQ_FILE_SECTOR_CRC) ? 1 : 0);
    if (words * 4 > stored)
        return std::nullopt;
    std::vector<std::uint32_t> table(static_cast<std::size_t>(words));
    if (!disk.read(storage.offset, table.data(), table.size() * 4))
        return std::nullopt;
    for (std::uint32_t& w : table)
        w = le32(reinterpret_cast<const unsigned char*>(&w));
    decrypt(table, key - 1);
    if (table[0] < words * 4 || table[0] % 4 != 0 || table[0] > stored)
        return std::nullopt;
    pieces.push_back({0, table[0], key - 1});
    for (std::uint32_t i = 0; i < sectors; ++i) {
        if (table[i + 1] < table[i] || table[i + 1] > stored || table[i + 1] - table[i] > MaxPiece)
            return std::nullopt;
        pieces.push_back({table[i], table[i + 1] - table[i], key + i});
    }
    pieces.push_back({table[sectors], stored - table[sectors], std::nullopt});
    return pieces;
}

bool deliverPieces(DiskBytes& disk, std::uint64_t offset, const std::vector<StoredPiece>& pieces, const StoredSink& sink)
{
    std::vector<unsigned char> bytes;
    std::vector<std::uint32_t> words;
    for (const StoredPiece& piece : pieces) {
        bytes.resize(piece.count);
        if (!disk.read(offset + piece.from, bytes.data(), bytes.size()))
            return false;
        if (piece.key) {
            // Whole words are encrypted; a tail of fewer than four bytes never is.
            words.resize(bytes.size() / 4);
            for (std::size_t i = 0; i < words.size(); ++i)
                words[i] = le32(&bytes[4 * i]);
            decrypt(words, *piece.key);
            for (std::size_t i = 0; i < words.size(); ++i)
                for (int b = 0; b < 4; ++b)
                    bytes[4 * i + b] = static_cast<unsigned char>(words[i] >> (8 * b));
        }
        if (!bytes.empty() && !sink(bytes.data(), bytes.size()))
            return false;
    }
    return true;
}

} // namespace

bool readStored(DiskBytes& disk, const EntryStorage& storage, std::uint32_t key, std::uint32_t sectorSize,
                const StoredSink& sink)
{
    // An entry whose layout is not understood comes as stored: it passes
    // only where it did not move.
    constexpr std::uint32_t placed = MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY;
    std::optional<std::vector<StoredPiece>> pieces;
    if ((storage.flags & placed) == placed && key != 0)
        pieces = placedPieces(disk, storage, key, sectorSize);
    if (!pieces)
        return storedAsIs(disk, storage.offset, storage.storedSize, sink);
    return deliverPieces(disk, storage.offset, *pieces, sink);
}

bool readPlain(DiskBytes& disk, const EntryStorage& storage, std::uint32_t key, std::uint32_t sectorSize,
               const StoredSink& sink)
{
    if (!(storage.flags & MPQ_FILE_ENCRYPTED))
        return storedAsIs(disk, storage.offset, storage.storedSize, sink);
    if (key == 0)
        return false;
    const std::optional<std::vector<StoredPiece>> pieces = placedPieces(disk, storage, key, sectorSize);
    return pieces && deliverPieces(disk, storage.offset, *pieces, sink);
}

} // namespace sfmpq::stored
