// How an archive's entries are compressed, read from the archive's file: an
// entry's flags tell the implode flag from the compress flag, and under the
// compress flag the first byte of a compressed sector names the methods.

#include "ArchiveCheck.h"
#include "MpqCrypt.h"
#include "SFmpq.h"
#include "SectorCheck.h"
#include "StormEntries.h"
#include "StormRegistry.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace sfmpq {

namespace {

constexpr std::uint32_t FileImplode = 0x00000100;
constexpr std::uint32_t FileCompress = 0x00000200;
constexpr std::uint32_t FileEncrypted = 0x00010000;
constexpr std::uint32_t FileFixKey = 0x00020000;
constexpr std::uint32_t FileSingleUnit = 0x01000000;
constexpr std::uint32_t FileSectorCrc = 0x04000000;
constexpr std::uint32_t FileExists = 0x80000000;

std::vector<std::uint32_t> wordsAt(check::DiskBytes& disk, std::uint64_t offset, std::size_t count, bool encrypted,
                                   std::uint32_t key, bool& ok)
{
    std::vector<std::uint32_t> words(count);
    ok = disk.read(offset, words.data(), count * 4);
    for (std::uint32_t& w : words)
        w = check::le32(reinterpret_cast<const unsigned char*>(&w));
    if (ok && encrypted)
        tovrane::mpqcrypt::decrypt(words, key);
    return words;
}

// The compression byte of the entry's first compressed sector; nothing when
// its first sector is stored as it is or cannot be read.
std::optional<unsigned char> compressionByte(check::DiskBytes& disk, const check::Layout& layout, const check::Block& b,
                                             std::uint32_t key)
{
    const bool encrypted = (b.flags & FileEncrypted) != 0;
    const std::uint64_t at = layout.mpqPos + b.pos;
    bool ok = false;
    std::uint64_t sector = at;
    if (b.flags & FileSingleUnit) {
        if (b.storedSize >= b.size || b.storedSize < 4)
            return std::nullopt;
    } else {
        const std::vector<std::uint32_t> table = wordsAt(disk, at, 2, encrypted, key - 1, ok);
        const std::uint32_t rawSize = std::min(b.size, layout.sectorSize);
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

// The key of an encrypted entry whose name is not known, from its sector
// offset table, as readers find it.
std::optional<std::uint32_t> keyFromTable(check::DiskBytes& disk, const check::Layout& layout, const check::Block& b)
{
    if (b.flags & FileSingleUnit)
        return std::nullopt;
    const std::uint32_t sectors = (b.size + layout.sectorSize - 1) / layout.sectorSize;
    const std::uint32_t tableSize = (sectors + 1 + ((b.flags & FileSectorCrc) ? 1 : 0)) * 4;
    bool ok = false;
    const std::vector<std::uint32_t> raw = wordsAt(disk, layout.mpqPos + b.pos, 2, false, 0, ok);
    const DWORD key = ok ? keyFromSectorTable(raw[0], raw[1], tableSize, layout.sectorSize) : 0;
    return key ? std::optional<std::uint32_t>(key) : std::nullopt;
}

void count(CompressionSeen& seen, unsigned char mask)
{
    if (mask == MPQ_COMPRESSION_LZMA)
        ++seen.other;
    else if (mask & MPQ_COMPRESSION_ZLIB)
        ++seen.zlib;
    else if (mask & MPQ_COMPRESSION_PKWARE)
        ++seen.pkware;
    else if ((mask & (MPQ_COMPRESSION_BZIP2 | MPQ_COMPRESSION_SPARSE)) == 0 && mask != 0)
        ++seen.wave;
    else
        ++seen.other;
}

} // namespace

bool MpqSurveyCompression(MPQHANDLE archive, CompressionSeen& seen, bool firstZlib)
{
    seen = {};
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!a)
        return false;
    std::lock_guard lock(a->mutex);
    if (!a->storm)
        return false;
    const check::Verdict verdict = check::inspectArchive(a->path.c_str());
    if (!verdict.layout)
        return false;
    const check::Layout& layout = *verdict.layout;
    check::DiskBytes disk(a->path.c_str());
    const auto counts = [](const check::Block& b) { return (b.flags & FileExists) && b.size > 0 && b.storedSize > 0; };

    // An entry that is not encrypted needs no key, and so no name: its flags
    // and first sector are read from the file alone, which costs nothing per
    // entry beside what StormLib's opening of each one by name would. Only
    // the archive's own entries are told by name, through its hash table.
    // The encrypted ones are visited through StormLib afterwards, and only
    // when they can still change the answer.
    std::vector<bool> visited(layout.blocks.size());
    const std::vector<std::uint32_t> hashes = check::readHashTable(a->path.c_str(), layout);
    if (!hashes.empty()) {
        for (const char* internal : {"(listfile)", "(attributes)", "(signature)"})
            if (const std::optional<std::uint32_t> i = check::neutralBlockIndex(hashes, internal);
                i && *i < visited.size())
                visited[*i] = true;
        for (std::size_t index = 0; index < layout.blocks.size(); ++index) {
            const check::Block& b = layout.blocks[index];
            if (visited[index] || !counts(b) || ((b.flags & FileEncrypted) && !(b.flags & FileImplode)))
                continue;
            visited[index] = true;
            if (b.flags & FileImplode)
                ++seen.implode;
            else if (b.flags & FileCompress) {
                if (const std::optional<unsigned char> mask = compressionByte(disk, layout, b, 0))
                    count(seen, *mask);
                else
                    ++seen.untold;
            }
            if (firstZlib && seen.zlib > 0)
                return true;
        }
    }
    // The archive's own entries, encrypted as writers store the list, were
    // left out above and stay out: they say nothing of how games compress.
    bool encryptedLeft = false;
    for (std::size_t index = 0; index < layout.blocks.size() && !encryptedLeft; ++index) {
        const check::Block& b = layout.blocks[index];
        encryptedLeft = !visited[index] && counts(b) && (b.flags & FileCompress) && (b.flags & FileEncrypted)
            && !(b.flags & FileImplode);
    }
    if (!hashes.empty() && !encryptedLeft)
        return true;
    forEachEntry(a->listing(), static_cast<DWORD>(layout.blocks.size()), [&](DWORD index, const std::string& name, HANDLE) {
        const check::Block& b = layout.blocks[index];
        if (visited[index] || !counts(b) || name == "(listfile)" || name == "(attributes)" || name == "(signature)")
            return true;
        if (b.flags & FileImplode) {
            ++seen.implode;
            return true;
        }
        if (!(b.flags & FileCompress))
            return true;
        // A name the archive does not list gives no key: the table tells it.
        char pseudo[32];
        std::snprintf(pseudo, sizeof pseudo, "File%08u.xxx", static_cast<unsigned>(index));
        std::uint32_t key = tovrane::mpqcrypt::entryKey(name);
        if (b.flags & FileFixKey)
            key = (key + static_cast<std::uint32_t>(b.pos)) ^ b.size;
        if ((b.flags & FileEncrypted) && name == pseudo) {
            const std::optional<std::uint32_t> found = keyFromTable(disk, layout, b);
            if (!found) {
                ++seen.untold;
                return true;
            }
            key = *found;
        }
        const std::optional<unsigned char> mask = compressionByte(disk, layout, b, key);
        if (mask)
            count(seen, *mask);
        else
            ++seen.untold;
        return !(firstZlib && seen.zlib > 0);
    });
    return true;
}

} // namespace sfmpq
