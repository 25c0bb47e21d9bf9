#include "SectorCheck.h"

#include "ArchiveCheck.h"
#include "MpqCrypt.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sfmpq {
namespace {

using check::le32;

// Reads bytes of the archive's file where StormLib reads them, whole or not
// at all.
bool readArchiveFile(HANDLE archive, std::uint64_t offset, void* buffer, std::size_t count)
{
    TFileStream* const stream = static_cast<TMPQArchive*>(archive)->pStream;
    ULONGLONG at = offset;
    return stream && count <= UINT32_MAX && FileStream_Read(stream, &at, buffer, static_cast<DWORD>(count));
}
using tovrane::mpqcrypt::decrypt;

} // namespace

DWORD keyFromSectorTable(std::uint32_t first, std::uint32_t second, DWORD tableBytes, DWORD sectorSize)
{
    const auto& crypt = tovrane::mpqcrypt::cryptTable();
    const std::uint32_t keySum = (first ^ tableBytes) - 0xEEEEEEEE;
    for (std::uint32_t low = 0; low < 0x100; ++low) {
        const std::uint32_t key = keySum - crypt[0x400 + low];
        if ((key & 0xFF) != low)
            continue;
        std::vector<std::uint32_t> words{first, second};
        decrypt(words, key);
        if (words[0] == tableBytes && words[1] <= tableBytes + sectorSize)
            return key + 1;
    }
    return 0;
}

DWORD archiveInfo(HANDLE handle, SFileInfoClass what)
{
    DWORD value = 0;
    if (!SFileGetFileInfo(handle, what, &value, sizeof(value), nullptr))
        return 0;
    return value;
}

Sectors sectorTable(HANDLE archive, HANDLE file)
{
    const DWORD flags = archiveInfo(file, SFileInfoFlags);
    // A patch entry's table sits behind a header of its own; packages and
    // game archives have none.
    if (flags & MPQ_FILE_PATCH_FILE)
        return Sectors::Unsound;
    const bool checksums = (flags & MPQ_FILE_SECTOR_CRC) != 0;
    // An entry stored as it is takes as many bytes as it holds. Claiming
    // more, it has StormLib hand out bytes it never read: a single unit
    // leaves the rest of its buffer as the heap had it. Claiming fewer, its
    // sizes disagree too: a rewrite of the archive keeps only what it
    // claims, so the entry would not be stored as it was.
    if (!(flags & MPQ_FILE_COMPRESS_MASK)
        && archiveInfo(file, SFileInfoFileSize) != archiveInfo(file, SFileInfoCompressedSize))
        return Sectors::Unsound;
    if (!(flags & MPQ_FILE_COMPRESS_MASK) || (flags & MPQ_FILE_SINGLE_UNIT)) {
        // Such an entry has no sector table, and writers never give it
        // checksums; compaction stops on an assertion when one claims them.
        // StormLib reads a single unit whole into a buffer of the entry's
        // size: it is never stored longer than that.
        // It also takes the whole entry into memory at once, which a real
        // single unit, a small file, never makes large.
        constexpr DWORD MaxSingleUnit = 64u << 20;
        const bool overlong = (flags & MPQ_FILE_SINGLE_UNIT)
            && (archiveInfo(file, SFileInfoCompressedSize) > archiveInfo(file, SFileInfoFileSize)
                || archiveInfo(file, SFileInfoFileSize) > MaxSingleUnit);
        return checksums || overlong ? Sectors::Unsound : Sectors::Sound;
    }
    DWORD key = archiveInfo(file, SFileInfoEncryptionKey);
    const bool nameless = (flags & MPQ_FILE_ENCRYPTED) && key == 0;
    ULONGLONG mpqPos = 0;
    ULONGLONG entryPos = 0;
    const DWORD sectorSize = archiveInfo(archive, SFileMpqSectorSize);
    const DWORD size = archiveInfo(file, SFileInfoFileSize);
    const DWORD storedSize = archiveInfo(file, SFileInfoCompressedSize);
    if (sectorSize == 0 || !SFileGetFileInfo(archive, SFileMpqHeaderOffset, &mpqPos, sizeof mpqPos, nullptr)
        || !SFileGetFileInfo(file, SFileInfoByteOffset, &entryPos, sizeof entryPos, nullptr))
        return Sectors::Unsound;
    const std::uint64_t sectors = (std::uint64_t(size) + sectorSize - 1) / sectorSize;
    const std::uint64_t words = sectors + 1 + (checksums ? 1 : 0);
    // An empty entry, stored as nothing at all or as its table alone, is
    // never read; one that stores more holds bytes that its size disowns.
    if (size == 0)
        return storedSize <= words * 4 ? Sectors::Sound : Sectors::Unsound;
    if (words * 4 > storedSize)
        return Sectors::Unsound;
    std::vector<std::uint32_t> table(static_cast<std::size_t>(words));
    if (!readArchiveFile(archive, mpqPos + entryPos, table.data(), table.size() * 4))
        return Sectors::Unsound;
    for (std::uint32_t& w : table)
        w = le32(reinterpret_cast<const unsigned char*>(&w));
    if (nameless && table.size() >= 2)
        key = keyFromSectorTable(table[0], table[1], static_cast<DWORD>(words * 4), sectorSize);
    if (nameless && key == 0)
        return Sectors::Unsound;
    if (flags & MPQ_FILE_ENCRYPTED)
        decrypt(table, key - 1);
    if (table[0] % 4 != 0 || table[0] > storedSize)
        return Sectors::Unsound;
    // Compaction takes what lies between and after the offsets as lengths,
    // unchecked: they must rise and stay within the stored entry.
    for (std::size_t i = 0; i + 1 < table.size(); ++i)
        if (table[i] > table[i + 1])
            return Sectors::Unsound;
    if (table.back() > storedSize)
        return Sectors::Unsound;
    // Compaction copies the checksums into that buffer too, however the
    // table starts, taking their length as the last two offsets' distance.
    if (checksums && table[sectors + 1] - table[sectors] > sectors * 4)
        return Sectors::Unsound;
    return nameless ? Sectors::Unknown : Sectors::Sound;
}

} // namespace sfmpq
