#include "SFmpq.h"

#include <StormLib.h>

#include <sys/stat.h>

#include <mutex>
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
};

struct Entry {
    HANDLE storm = nullptr;
    MPQHANDLE archive = 0;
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
    const bool readOnly = (flags & MOAU_READ_ONLY) != 0;

    HANDLE storm = nullptr;
    if (!SFileOpenArchive(path, 0, readOnly ? MPQ_OPEN_READ_ONLY : 0, &storm))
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
    reg.archives[id] = Archive{storm, !readOnly, {}};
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
    reg.entries[id] = Entry{storm, archive};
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
        std::string("Tovrane archive layer 1.0 on StormLib ") + STORMLIB_VERSION_STRING;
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
