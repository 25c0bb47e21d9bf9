#include "SFmpq.h"

#include "MpqCrypt.h"

#include <StormLib.h>
#include <bzlib.h>
#include <dlfcn.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sfmpq {
namespace {

struct Archive {
    HANDLE storm = nullptr;
    bool writable = false;
    // Names added through this handle: compaction needs to know every name.
    std::vector<std::string> added;
    std::string path;
};

struct Entry {
    HANDLE storm = nullptr;
    MPQHANDLE archive = 0;
    // False when reading would take StormLib out of bounds: every read fails.
    bool readable = true;
};

// Handles are small numbers of ours, never StormLib pointers, so a stale or
// made-up value can only miss in these tables.
class Registry {
public:
    std::mutex mutex;
    std::unordered_map<MPQHANDLE, Archive> archives;
    std::unordered_map<MPQFILE, Entry> entries;

    std::uint32_t nextId()
    {
        if (++lastId_ == 0)
            ++lastId_;
        return lastId_;
    }

private:
    std::uint32_t lastId_ = 0;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

bool isRegularFile(const char* path)
{
    struct stat st {};
    return path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

DWORD archiveInfo(HANDLE archive, SFileInfoClass what)
{
    DWORD value = 0;
    if (!SFileGetFileInfo(archive, what, &value, sizeof(value), nullptr))
        return 0;
    return value;
}

// ---- The check an archive passes before StormLib sees it ----
//
// StormLib trusts the header and tables of an archive more than a file from
// the internet deserves: a table beyond the end of the file, an absurd sector
// size or a huge table count makes it read out of bounds or allocate without
// limit. The archive is found the way StormLib finds it, and then held to what
// sound writers produce; anything else is refused like a file that is no
// archive at all. Where StormLib would tolerate an oddity (a header of the
// wrong size, a second candidate after a broken one), the check refuses: it
// only has to agree with StormLib on archives it lets through.

constexpr std::uint32_t IdMpq = 0x1A51504D;      // "MPQ\x1A"
constexpr std::uint32_t IdUserData = 0x1B51504D; // "MPQ\x1B"
constexpr std::uint32_t IdMpk = 0x1A4B504D;      // "MPK\x1A", a fork StormLib also opens
constexpr std::uint32_t IdWar3Map = 0x57334D48;  // "HM3W": StormLib skips user data and the version
// StormLib looks for a header on 512-byte boundaries in the first 128 MiB only.
constexpr std::uint64_t HeaderSearchEnd = 0x08000000;
// 512 << 16 is 32 MiB a sector, far above the 4 KiB and 16 KiB that real
// writers use; StormLib allocates one sector per read, unchecked.
constexpr std::uint32_t MaxSectorShift = 16;
// Bounds what a compressed or lying table can make StormLib allocate.
constexpr std::uint32_t MaxTableEntries = 1u << 20;
constexpr std::uint32_t FileExists = 0x80000000;
// HashString("(block table)", MPQ_HASH_FILE_KEY), the key of every block table.
constexpr std::uint32_t BlockTableKey = 0xEC83B3A3;

// Plain descriptor reads: every entry open checks a few bytes here, so no
// stdio buffer is filled for them.
class DiskBytes {
public:
    explicit DiskBytes(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC))
    {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0)
            size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~DiskBytes()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    DiskBytes(const DiskBytes&) = delete;
    DiskBytes& operator=(const DiskBytes&) = delete;

    std::uint64_t size() const { return size_; }

    // All or nothing: a range that leaves the file reads as a failure.
    bool read(std::uint64_t offset, void* buffer, std::size_t count)
    {
        if (fd_ < 0 || offset > size_ || count > size_ - offset)
            return false;
        auto* at = static_cast<unsigned char*>(buffer);
        while (count > 0) {
            ssize_t n = ::pread(fd_, at, count, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            at += n;
            offset += static_cast<std::uint64_t>(n);
            count -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_ = 0;
};

std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint64_t le64(const unsigned char* p)
{
    return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32;
}

using tovrane::mpqcrypt::decrypt;

// Where StormLib would take the header from: the first signature on a
// 512-byte boundary decides, as StormLib stops at the first one too.
struct HeaderSpot {
    std::uint64_t pos = 0;
    bool viaUserData = false;
};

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
            case IdMpq:
                return HeaderSpot{at, false};
            case IdUserData: {
                // Warcraft III maps hide fake user data that StormLib skips;
                // which header it then finds is not worth following.
                if (war3Map)
                    return std::nullopt;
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
            case IdMpk:
                return std::nullopt;
            default:
                break;
            }
        }
    }
    return std::nullopt;
}

struct Table {
    std::uint64_t pos = 0;  // from the header; 0 when absent
    std::uint64_t size = 0; // bytes on disk
};

bool tableWithin(const Table& t, std::uint32_t headerSize, std::uint64_t archiveSize)
{
    return t.pos >= headerSize && t.pos <= archiveSize && t.size <= archiveSize - t.pos;
}

// What the opening needs to know of an archive that passed the check.
struct Shape {
    // HET and BET tables, formats 3 and 4.
    bool hashedTables = false;
    bool viaUserData = false;
    // Nothing lies 4 GiB or more from the file's start, so that the
    // format-1 reading of the header and the classic tables finds the same.
    bool fitsFormat1 = false;
};

std::optional<Shape> checkArchive(const char* path)
{
    DiskBytes disk(path);
    const std::uint64_t fileSize = disk.size();
    unsigned char first[4] = {};
    const bool war3Map = disk.read(0, first, 4) && le32(first) == IdWar3Map;
    const std::optional<HeaderSpot> found = locateHeader(disk, war3Map);
    if (!found)
        return std::nullopt;
    const std::uint64_t mpqPos = found->pos;

    unsigned char h[208] = {};
    if (!disk.read(mpqPos, h, 32))
        return std::nullopt;
    const std::uint32_t headerSize = le32(h + 4);
    const std::uint16_t version = le16(h + 12);
    const std::uint16_t sectorShift = le16(h + 14);
    const std::uint32_t hashCount = le32(h + 24);
    const std::uint32_t blockCount = le32(h + 28);

    static constexpr std::uint32_t headerSizes[] = {32, 44, 68, 208};
    if (version > 3 || (war3Map && version != 0))
        return std::nullopt;
    // A format-3 header may stop after the format-2 fields.
    if (headerSize != headerSizes[version] && !(version == 2 && headerSize == 44))
        return std::nullopt;
    if (!disk.read(mpqPos, h, headerSize))
        return std::nullopt;
    if (sectorShift == 0 || sectorShift > MaxSectorShift)
        return std::nullopt;
    if (hashCount == 0 || (hashCount & (hashCount - 1)) != 0 || hashCount > MaxTableEntries
        || blockCount > MaxTableEntries)
        return std::nullopt;

    // Format 1 counts every offset in 32 bits from the header, and StormLib
    // lets such an offset wrap around: nothing of it may reach 4 GiB.
    std::uint64_t archiveSize = fileSize - mpqPos;
    if (version == 0)
        archiveSize = std::min<std::uint64_t>(archiveSize, 0x100000000ull - mpqPos);
    else if (headerSize >= 68)
        archiveSize = le64(h + 44);
    else
        archiveSize = le32(h + 8);
    if (archiveSize > fileSize - mpqPos)
        return std::nullopt;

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

    if (version == 3) {
        // Format 4 states every table's size on disk. The classic tables must
        // be stored whole, so that the entries checked below are the ones
        // StormLib reads.
        if (le64(h + 68) != hashBytes || le64(h + 76) != blockBytes
            || le64(h + 84) != (hiBlock.pos ? hiBlock.size : 0))
            return std::nullopt;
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
                return std::nullopt;
            if (&t == &het || &t == &bet)
                t.size = next - t.pos;
            else if (next - t.pos != t.size)
                return std::nullopt;
            next = t.pos;
        }
    }
    // HET and BET tables open with a 12-byte header of their own.
    for (const Table* t : {&het, &bet})
        if (t->pos && t->size < 12)
            return std::nullopt;
    for (const Table* t : {&hash, &block, &hiBlock, &het, &bet})
        if ((t->pos || t == &hash || t == &block) && !tableWithin(*t, headerSize, archiveSize))
            return std::nullopt;

    // Every existing entry's stored bytes must lie within the archive.
    std::vector<std::uint32_t> blocks(std::size_t(blockCount) * 4);
    if (blockCount && !disk.read(mpqPos + block.pos, blocks.data(), blockBytes))
        return std::nullopt;
    std::vector<unsigned char> hiWords;
    if (hiBlock.pos) {
        hiWords.resize(std::size_t(blockCount) * 2);
        if (blockCount && !disk.read(mpqPos + hiBlock.pos, hiWords.data(), hiWords.size()))
            return std::nullopt;
    }
    for (std::uint32_t& w : blocks)
        w = le32(reinterpret_cast<const unsigned char*>(&w));
    decrypt(blocks, BlockTableKey);
    std::uint64_t farthest = std::max(hash.pos + hash.size, block.pos + block.size);
    for (std::uint32_t i = 0; i < blockCount; ++i) {
        const std::uint32_t* entry = &blocks[std::size_t(i) * 4];
        if (!(entry[3] & FileExists))
            continue;
        std::uint64_t pos = entry[0];
        if (!hiWords.empty())
            pos |= std::uint64_t(le16(&hiWords[std::size_t(i) * 2])) << 32;
        if (pos > archiveSize || entry[1] > archiveSize - pos)
            return std::nullopt;
        farthest = std::max(farthest, pos + entry[1]);
    }
    return Shape{het.pos != 0 || bet.pos != 0, found->viaUserData, mpqPos + farthest < 0x100000000ull};
}

// StormLib 9.22 reads an entry's sector offset table into a buffer of whole
// offsets, but the length it reads is the table's first offset, taken as
// is: a first offset that is no multiple of four makes it write up to three
// bytes past the buffer. The first offset is read here first, the way
// StormLib will read it.
bool sectorTableSound(HANDLE archive, HANDLE file, const std::string& archivePath)
{
    const DWORD flags = archiveInfo(file, SFileInfoFlags);
    // A patch entry's table sits behind a header of its own; packages and
    // game archives have none.
    if (flags & MPQ_FILE_PATCH_FILE)
        return false;
    if (!(flags & MPQ_FILE_COMPRESS_MASK) || (flags & MPQ_FILE_SINGLE_UNIT))
        return true;
    ULONGLONG mpqPos = 0;
    ULONGLONG entryPos = 0;
    if (!SFileGetFileInfo(archive, SFileMpqHeaderOffset, &mpqPos, sizeof mpqPos, nullptr)
        || !SFileGetFileInfo(file, SFileInfoByteOffset, &entryPos, sizeof entryPos, nullptr))
        return false;
    DiskBytes disk(archivePath.c_str());
    unsigned char raw[4];
    if (!disk.read(mpqPos + entryPos, raw, sizeof raw))
        return false;
    std::vector<std::uint32_t> first{le32(raw)};
    if (flags & MPQ_FILE_ENCRYPTED)
        decrypt(first, archiveInfo(file, SFileInfoEncryptionKey) - 1);
    return first[0] % 4 == 0;
}

// StormLib reads "(listfile)" and "(attributes)" inside SFileOpenArchive,
// before any entry check of ours could run: a first open that leaves them
// alone lets their tables be checked.
bool internalEntriesSound(const char* path, DWORD openFlags)
{
    HANDLE storm = nullptr;
    if (!SFileOpenArchive(path, 0, openFlags | MPQ_OPEN_READ_ONLY | MPQ_OPEN_NO_LISTFILE | MPQ_OPEN_NO_ATTRIBUTES,
                          &storm))
        return false;
    bool sound = true;
    for (const char* name : {"(listfile)", "(attributes)"}) {
        HANDLE file = nullptr;
        if (::SFileOpenFileEx(storm, name, SFILE_OPEN_FROM_MPQ, &file)) {
            sound = sound && sectorTableSound(storm, file, path);
            ::SFileCloseFile(file);
        }
    }
    SFileCloseArchive(storm);
    return sound;
}

bool closeEntryLocked(Registry& reg, MPQFILE file)
{
    auto it = reg.entries.find(file);
    if (it == reg.entries.end())
        return false;
    bool ok = ::SFileCloseFile(it->second.storm);
    reg.entries.erase(it);
    return ok;
}

} // namespace

MPQHANDLE MpqOpenArchiveForUpdate(const char* path, std::uint32_t flags, std::uint32_t maxFileCount)
{
    // Only "open an existing archive" is offered; bit 0x01 changes nothing, as
    // StormLib keeps "(listfile)" up to date on every writable handle anyway.
    if (!(flags & MOAU_OPEN_EXISTING) || !isRegularFile(path))
        return 0;
    const std::optional<Shape> shape = checkArchive(path);
    if (!shape)
        return 0;
    const bool readOnly = (flags & MOAU_READ_ONLY) != 0;

    // StormLib 9.22 stops on assertions inside its HET and BET parsers when
    // those tables are damaged, and they are too intricate to check here. The
    // classic tables, checked above, list the same entries, and a read-only
    // open (every package is opened so) can have StormLib use them alone.
    // Writing keeps both in step, so a writable open, of the player's own
    // archive, still parses them.
    DWORD openFlags = readOnly ? MPQ_OPEN_READ_ONLY : 0;
    if (readOnly && shape->hashedTables) {
        // The format-1 reading skips user data and high offset words.
        if (shape->viaUserData || !shape->fitsFormat1)
            return 0;
        openFlags |= MPQ_OPEN_FORCE_MPQ_V1;
    }
    if (!internalEntriesSound(path, openFlags))
        return 0;

    HANDLE storm = nullptr;
    if (!SFileOpenArchive(path, 0, openFlags, &storm))
        return 0;

    if (!readOnly) {
        // StormLib does not grow a small table by itself, and a full table
        // makes every further add fail as if the disk were full. Make room for
        // maxFileCount new names beside the entries already there and the
        // archive's own bookkeeping entries.
        constexpr DWORD bookkeeping = 3;
        DWORD needed = archiveInfo(storm, SFileMpqFileTableSize) + maxFileCount + bookkeeping;
        if (needed > archiveInfo(storm, SFileMpqMaxFileCount))
            SFileSetMaxFileCount(storm, needed);
    }

    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    MPQHANDLE id = reg.nextId();
    reg.archives[id] = Archive{storm, !readOnly, {}, path};
    return id;
}

bool MpqCloseUpdatedArchive(MPQHANDLE archive, std::uint32_t /*unknown*/)
{
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.archives.find(archive);
    if (it == reg.archives.end())
        return false;
    // StormLib must not see an entry outlive its archive.
    for (auto e = reg.entries.begin(); e != reg.entries.end();) {
        if (e->second.archive == archive) {
            ::SFileCloseFile(e->second.storm);
            e = reg.entries.erase(e);
        } else {
            ++e;
        }
    }
    bool ok = SFileCloseArchive(it->second.storm);
    reg.archives.erase(it);
    return ok;
}

bool MpqAddFileToArchiveEx(MPQHANDLE archive, const char* diskPath, const char* entryName,
                           std::uint32_t flags, std::uint32_t compressionType,
                           std::uint32_t /*compressionLevel*/)
{
    constexpr std::uint32_t known =
        MAFA_REPLACE_EXISTING | MAFA_COMPRESS | MAFA_ENCRYPT | MAFA_MODCRYPTKEY | MAFA_EXISTS;
    if ((flags & ~known) != 0 || !diskPath || !entryName)
        return false;

    DWORD stormFlags = 0;
    if (flags & MAFA_REPLACE_EXISTING)
        stormFlags |= MPQ_FILE_REPLACEEXISTING;
    if (flags & MAFA_ENCRYPT)
        stormFlags |= MPQ_FILE_ENCRYPTED;
    if (flags & MAFA_MODCRYPTKEY)
        stormFlags |= MPQ_FILE_FIX_KEY;

    DWORD compression = 0;
    if (flags & MAFA_COMPRESS) {
        switch (compressionType) {
        case MAFA_COMPRESS_DEFLATE: compression = MPQ_COMPRESSION_ZLIB; break;
        case MAFA_COMPRESS_BZIP2: compression = MPQ_COMPRESSION_BZIP2; break;
        case MAFA_COMPRESS_STANDARD: compression = MPQ_COMPRESSION_PKWARE; break;
        default: return false;
        }
        stormFlags |= MPQ_FILE_COMPRESS;
    }

    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.archives.find(archive);
    if (it == reg.archives.end() || !it->second.writable)
        return false;
    if (!SFileAddFileEx(it->second.storm, diskPath, entryName, stormFlags, compression,
                        MPQ_COMPRESSION_NEXT_SAME))
        return false;
    it->second.added.emplace_back(entryName);
    return true;
}

bool MpqCompactArchive(MPQHANDLE archive)
{
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.archives.find(archive);
    if (it == reg.archives.end() || !it->second.writable)
        return false;
    HANDLE storm = it->second.storm;
    // StormLib refuses to compact while any entry's name is unknown. Teach it
    // every name we can: the archive's own list and each name added here
    // (looking a name up is what makes StormLib remember it).
    SFileAddListFile(storm, nullptr);
    for (const std::string& name : it->second.added)
        SFileHasFile(storm, name.c_str());
    return SFileCompactArchive(storm, nullptr, false);
}

bool SFileOpenFileEx(MPQHANDLE archive, const char* entryName, std::uint32_t scope, MPQFILE* file)
{
    if (file)
        *file = 0;
    if (!file || !entryName || scope != 0)
        return false;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.archives.find(archive);
    if (it == reg.archives.end())
        return false;
    HANDLE storm = nullptr;
    if (!::SFileOpenFileEx(it->second.storm, entryName, SFILE_OPEN_FROM_MPQ, &storm))
        return false;
    MPQFILE id = reg.nextId();
    reg.entries[id] = Entry{storm, archive, sectorTableSound(it->second.storm, storm, it->second.path)};
    *file = id;
    return true;
}

bool SFileCloseFile(MPQFILE file)
{
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    return closeEntryLocked(reg, file);
}

std::uint32_t SFileGetFileSize(MPQFILE file, std::uint32_t* sizeHigh)
{
    if (sizeHigh)
        *sizeHigh = 0;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.entries.find(file);
    if (it == reg.entries.end())
        return SFILE_INVALID_SIZE;
    DWORD high = 0;
    DWORD low = ::SFileGetFileSize(it->second.storm, &high);
    if (sizeHigh)
        *sizeHigh = high;
    return low;
}

bool SFileReadFile(MPQFILE file, void* buffer, std::uint32_t toRead, std::uint32_t* read,
                   void* /*overlapped*/)
{
    if (read)
        *read = 0;
    if (!buffer && toRead > 0)
        return false;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.entries.find(file);
    if (it == reg.entries.end())
        return false;
    if (toRead == 0)
        return true;
    if (!it->second.readable)
        return false;
    DWORD got = 0;
    bool ok = ::SFileReadFile(it->second.storm, buffer, toRead, &got, nullptr);
    // StormLib answers false (end of file) to a read that asks for more than
    // is left even though it delivered the rest; that is a good short read.
    // A read that delivers nothing is always a failure, so that no caller
    // can loop on it.
    if (!ok && GetLastError() == ERROR_HANDLE_EOF && got > 0)
        ok = true;
    if (got == 0)
        ok = false;
    if (read)
        *read = got;
    return ok;
}

const char* MpqGetVersionString()
{
    static const std::string version =
        std::string("Tovrane 1.0, StormLib ") + STORMLIB_VERSION_STRING;
    return version.c_str();
}

std::uint32_t MpqGetChunkSize(MPQHANDLE archive)
{
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.archives.find(archive);
    if (it == reg.archives.end())
        return 0;
    return archiveInfo(it->second.storm, SFileMpqSectorSize);
}

} // namespace sfmpq

// StormLib 9.22 decompresses a bzip2 sector by calling BZ2_bzDecompress
// until the stream ends, without ever giving it more input or room: a
// sector whose stream is cut short or longer than the sector spins forever
// inside SFileReadFile (and inside SFileOpenArchive, which reads the list
// file). No check of ours before the call can see this without decompressing
// every sector itself, so the library's call lands here first: a call that
// moves no byte either way can never finish and is reported as bad data,
// which makes StormLib's loop end and the read fail.
extern "C" int BZ2_bzDecompress(bz_stream* stream)
{
    using Decompress = int (*)(bz_stream*);
    static const auto real = reinterpret_cast<Decompress>(::dlsym(RTLD_NEXT, "BZ2_bzDecompress"));
    if (!real)
        return BZ_PARAM_ERROR;
    const char* in = stream ? stream->next_in : nullptr;
    const char* out = stream ? stream->next_out : nullptr;
    const int result = real(stream);
    if (result == BZ_OK && stream && stream->next_in == in && stream->next_out == out)
        return BZ_DATA_ERROR;
    return result;
}
