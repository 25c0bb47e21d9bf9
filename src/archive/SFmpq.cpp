#include "SFmpq.h"

#include "ArchiveCheck.h"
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
    std::string path;
    // Entries of the block table, in use or freed, and how many new names
    // the opener asked room for and has not added yet.
    DWORD entries = 0;
    DWORD roomLeft = 0;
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

using check::DiskBytes;
using check::le32;
using tovrane::mpqcrypt::decrypt;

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

// StormLib does not grow a full table by itself: the add fails as if the
// disk were full. The table grows once, for every new name the opener asked
// room for, sized from the entries in use rather than from the table's
// current size, so that patching the same archive again and again leaves
// its table as it is. The archive's own bookkeeping entries need room too.
bool makeRoomForOneMore(const Registry& reg, MPQHANDLE id, Archive& archive)
{
    constexpr DWORD bookkeeping = 3;
    if (archive.entries + 1 + bookkeeping <= archiveInfo(archive.storm, SFileMpqMaxFileCount))
        return true;
    // Upstream reports crashes when the table is rebuilt under open entries.
    for (const auto& [file, entry] : reg.entries)
        if (entry.archive == id)
            return false;
    return SFileSetMaxFileCount(archive.storm, archive.entries + std::max<DWORD>(archive.roomLeft, 1) + bookkeeping);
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
    const check::Verdict verdict = check::inspectArchive(path);
    if (!verdict.layout)
        return 0;
    const check::Layout& layout = *verdict.layout;
    const bool readOnly = (flags & MOAU_READ_ONLY) != 0;

    // StormLib 9.22 stops on assertions inside its HET and BET parsers when
    // those tables are damaged, and they are too intricate to check here. The
    // classic tables, checked above, list the same entries, and a read-only
    // open (every package is opened so) can have StormLib use them alone.
    // Writing keeps both in step, so a writable open, of the player's own
    // archive, still parses them.
    DWORD openFlags = readOnly ? MPQ_OPEN_READ_ONLY : 0;
    if (readOnly && layout.hashedTables) {
        if (!layout.fitsFormat1)
            return 0;
        openFlags |= MPQ_OPEN_FORCE_MPQ_V1;
    }
    if (!internalEntriesSound(path, openFlags))
        return 0;

    HANDLE storm = nullptr;
    if (!SFileOpenArchive(path, 0, openFlags, &storm))
        return 0;

    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    MPQHANDLE id = reg.nextId();
    reg.archives[id] = Archive{storm, !readOnly, path, static_cast<DWORD>(layout.blocks.size()),
                               readOnly ? 0 : maxFileCount};
    return id;
}

std::string MpqDescribeRefusal(const char* path)
{
    if (!path || !isRegularFile(path))
        return {};
    return check::inspectArchive(path).refusal;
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
    Archive& target = it->second;
    // StormLib stops on an assertion when it replaces an entry whose name it
    // does not know, as in archives without a complete list file. Opening
    // the entry by its name teaches StormLib the name.
    HANDLE existing = nullptr;
    const bool replaces = ::SFileOpenFileEx(target.storm, entryName, SFILE_OPEN_FROM_MPQ, &existing);
    if (replaces)
        ::SFileCloseFile(existing);
    else if (!makeRoomForOneMore(reg, archive, target))
        return false;
    if (!SFileAddFileEx(target.storm, diskPath, entryName, stormFlags, compression, MPQ_COMPRESSION_NEXT_SAME))
        return false;
    if (!replaces) {
        ++target.entries;
        if (target.roomLeft > 0)
            --target.roomLeft;
    }
    return true;
}

bool MpqCompactArchive(MPQHANDLE archive)
{
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.archives.find(archive);
    if (it == reg.archives.end() || !it->second.writable)
        return false;
    // StormLib 9.22 compacts an archive of 4 GiB or more into a few hundred
    // bytes of wrecked tables: such an archive keeps its unused space.
    struct stat st {};
    if (::stat(it->second.path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) >= 0x100000000ull)
        return false;
    // StormLib refuses to compact while any entry's name is unknown; every
    // name added or replaced through this handle is known by now.
    return SFileCompactArchive(it->second.storm, nullptr, false);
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

// StormLib 9.22 reads the sectors of a format-1 archive with a decompressor
// that stops the program on an assertion when a sector names LZMA, which
// only later formats use: a damaged or hostile archive must not end the
// program. Its calls land here first, and such a sector is bad data.
extern "C" int SCompDecompress(void* out, int* outSize, void* in, int inSize)
{
    using Decompress = int (*)(void*, int*, void*, int);
    static const auto real = reinterpret_cast<Decompress>(::dlsym(RTLD_NEXT, "SCompDecompress"));
    // A sector as long as its output is stored as it is, whatever its first byte.
    const bool compressed = in && outSize && inSize > 0 && inSize < *outSize;
    if (!real || (compressed && *static_cast<const unsigned char*>(in) == MPQ_COMPRESSION_LZMA))
        return 0;
    return real(out, outSize, in, inSize);
}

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
