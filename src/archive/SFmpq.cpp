#include "SFmpq.h"

#include "ArchiveCheck.h"
#include "CheckedOpen.h"
#include "MpqCrypt.h"
#include "SectorCheck.h"
#include "SignatureMath.h"
#include "StoredBytes.h"
#include "StormEntries.h"

#include <StormLib.h>
#include <bzlib.h>
#include <dlfcn.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <algorithm>
#include <iterator>
#include <memory>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sfmpq {
namespace {

struct Entry {
    HANDLE storm = nullptr;
    // False when reading would take StormLib out of bounds: every read fails.
    bool readable = true;
    // An entry being written: the bytes still owed, its compression, and
    // whether it replaces one of the same name.
    bool writing = false;
    std::uint32_t owed = 0;
    DWORD compression = 0;
    bool replaces = false;
};

// StormLib keeps no lock of its own, but separate archives share nothing:
// each archive has its mutex, held across every StormLib call on it and its
// entries, so that two archives can be read and written at the same time.
struct Archive {
    std::mutex mutex;
    HANDLE storm = nullptr; // null once closed
    bool writable = false;
    std::string path;
    // Entries of the block table, in use or freed, and how many new names
    // the opener asked room for and has not added yet.
    DWORD entries = 0;
    DWORD roomLeft = 0;
    // An encrypted entry whose name, and so whose key, is unknown: its
    // sectors could not be checked, so StormLib must not compact them.
    bool uncheckedEntries = false;
    // Whether a compaction would reclaim anything: space or table rows
    // left unused when opened, or an entry replaced since.
    bool reclaimable = false;
    // Why the last add failed, when the reason is known.
    std::string addFailure;
    // The hash table as the archive held it when opened: StormLib writes new
    // entries over the tables on disk and the new tables only at the end.
    std::vector<std::uint32_t> openedHashes;
    std::unordered_map<MPQFILE, Entry> open;
};

// Handles are small numbers of ours, never StormLib pointers, so a stale or
// made-up value can only miss in these tables. The registry's mutex guards
// the tables alone and is never held while waiting for an archive's.
class Registry {
public:
    std::shared_ptr<Archive> archive(MPQHANDLE id)
    {
        std::lock_guard lock(mutex_);
        auto it = archives_.find(id);
        return it == archives_.end() ? nullptr : it->second;
    }

    std::shared_ptr<Archive> archiveOfEntry(MPQFILE id)
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        return it == entries_.end() ? nullptr : it->second;
    }

    MPQHANDLE addArchive(std::shared_ptr<Archive> archive)
    {
        std::lock_guard lock(mutex_);
        const MPQHANDLE id = nextId();
        archives_[id] = std::move(archive);
        return id;
    }

    MPQFILE addEntry(const std::shared_ptr<Archive>& archive)
    {
        std::lock_guard lock(mutex_);
        const MPQFILE id = nextId();
        entries_[id] = archive;
        return id;
    }

    // Forgets the archive and every entry of it; the caller closes them.
    std::shared_ptr<Archive> takeArchive(MPQHANDLE id)
    {
        std::lock_guard lock(mutex_);
        auto it = archives_.find(id);
        if (it == archives_.end())
            return nullptr;
        std::shared_ptr<Archive> archive = std::move(it->second);
        archives_.erase(it);
        for (auto e = entries_.begin(); e != entries_.end();)
            e = e->second == archive ? entries_.erase(e) : std::next(e);
        return archive;
    }

    std::shared_ptr<Archive> takeEntry(MPQFILE id)
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end())
            return nullptr;
        std::shared_ptr<Archive> archive = std::move(it->second);
        entries_.erase(it);
        return archive;
    }

private:
    std::uint32_t nextId()
    {
        // 0 means "no handle"; a number still in use is never handed out twice.
        do {
            if (++lastId_ == 0)
                ++lastId_;
        } while (archives_.count(lastId_) || entries_.count(lastId_));
        return lastId_;
    }

    std::mutex mutex_;
    std::unordered_map<MPQHANDLE, std::shared_ptr<Archive>> archives_;
    std::unordered_map<MPQFILE, std::shared_ptr<Archive>> entries_;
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

// A name that cannot be opened, although the hash table gives it a place:
// StormLib would take that place for an entry to replace, and stop on an
// assertion because the entry has no name.
bool slotWithoutEntry(const Archive& archive, const char* name)
{
    const std::optional<std::uint32_t> index = check::neutralBlockIndex(archive.openedHashes, name);
    // StormLib looks the place up in its whole file table, which may reach
    // past the block table: a deleted slot's index alone lies past both.
    const DWORD reach = std::max<DWORD>(archive.entries, archiveInfo(archive.storm, SFileMpqFileTableSize));
    return index && (*index & 0x0FFFFFFF) < reach;
}

// StormLib does not grow a full table by itself: the add fails as if the
// disk were full. The table grows once, for every new name the opener asked
// room for, sized from the entries in use rather than from the table's
// current size, so that patching the same archive again and again leaves
// its table as it is. The archive's own bookkeeping entries need room too.
bool makeRoomForOneMore(Archive& archive)
{
    constexpr DWORD bookkeeping = 3;
    if (archive.entries + 1 + bookkeeping <= archiveInfo(archive.storm, SFileMpqMaxFileCount))
        return true;
    // Upstream reports crashes when the table is rebuilt under open entries.
    if (!archive.open.empty())
        return false;
    return SFileSetMaxFileCount(archive.storm, archive.entries + std::max<DWORD>(archive.roomLeft, 1) + bookkeeping);
}

// StormLib's flags and compression for an add with ours; false for flags or
// a compression this layer does not offer.
bool stormAddFlags(std::uint32_t flags, std::uint32_t compressionType, DWORD& stormFlags, DWORD& compression)
{
    constexpr std::uint32_t known =
        MAFA_REPLACE_EXISTING | MAFA_COMPRESS | MAFA_ENCRYPT | MAFA_MODCRYPTKEY | MAFA_EXISTS;
    if ((flags & ~known) != 0)
        return false;
    stormFlags = 0;
    compression = 0;
    if (flags & MAFA_REPLACE_EXISTING)
        stormFlags |= MPQ_FILE_REPLACEEXISTING;
    if (flags & MAFA_ENCRYPT)
        stormFlags |= MPQ_FILE_ENCRYPTED;
    if (flags & MAFA_MODCRYPTKEY)
        stormFlags |= MPQ_FILE_FIX_KEY;
    if (flags & MAFA_COMPRESS) {
        switch (compressionType) {
        case MAFA_COMPRESS_DEFLATE: compression = MPQ_COMPRESSION_ZLIB; break;
        case MAFA_COMPRESS_BZIP2: compression = MPQ_COMPRESSION_BZIP2; break;
        case MAFA_COMPRESS_STANDARD: compression = MPQ_COMPRESSION_PKWARE; break;
        default: return false;
        }
        stormFlags |= MPQ_FILE_COMPRESS;
    }
    return true;
}

// Everything an add must settle before StormLib writes: whether the name
// replaces an entry, and that StormLib can take the name without stopping on
// an assertion or finding its table full. False, with the reason kept, when
// the add cannot go ahead.
bool prepareAdd(Archive& target, const char* entryName, bool& replaces)
{
    target.addFailure.clear();
    // StormLib stops on an assertion when it replaces an entry whose name it
    // does not know, as in archives without a complete list file. Opening
    // the entry by its name teaches StormLib the name.
    HANDLE existing = nullptr;
    replaces = ::SFileOpenFileEx(target.storm, entryName, SFILE_OPEN_FROM_MPQ, &existing);
    std::string holder;
    if (replaces) {
        holder = knownName(existing);
        ::SFileCloseFile(existing);
        // Only a pseudo name ("File00000012.xxx") opens an entry without
        // naming it; StormLib stores such a name as a new entry.
        replaces = !holder.empty();
    }
    if (replaces) {
        // Where a damaged table gives two names one entry, StormLib stops on
        // an assertion when it replaces that entry under the other name.
        if (!sameNameIgnoringCase(holder, entryName)) {
            target.addFailure = "the archive is damaged: " + std::string(entryName) + " shares its entry with " + holder;
            return false;
        }
        return true;
    }
    if (slotWithoutEntry(target, entryName)) {
        target.addFailure = "the archive is damaged: its hash table gives " + std::string(entryName)
            + " a place that holds no entry";
        return false;
    }
    if (!makeRoomForOneMore(target)) {
        // StormLib rebuilds the table only when it knows every entry's name.
        target.addFailure = "its table of entries is full and cannot grow while some entries' names are unknown";
        return false;
    }
    return true;
}

// Bookkeeping after an add: a replaced entry's old bytes stay behind until
// a compaction; a new one takes a row of the table.
void noteAdded(Archive& target, bool replaces)
{
    if (replaces) {
        target.reclaimable = true;
        return;
    }
    ++target.entries;
    if (target.roomLeft > 0)
        --target.roomLeft;
}

void noteAddFailure(Archive& target)
{
    // With room in the table made beforehand, no space left means the
    // disk's. A file-size limit reads the same to the player.
    const DWORD error = GetLastError();
    if (error == ERROR_DISK_FULL || error == EFBIG || error == EDQUOT)
        target.addFailure = "the disk is full";
    // Whatever StormLib wrote before it failed is left unused.
    target.reclaimable = true;
}

// An entry being written is finished even when cut short, so that StormLib
// releases it; a short one is stored as nothing.
bool closeEntry(Archive& archive, Entry& entry)
{
    if (!entry.writing)
        return ::SFileCloseFile(entry.storm);
    const bool whole = entry.owed == 0;
    const bool stored = ::SFileFinishFile(entry.storm) && whole;
    if (stored)
        noteAdded(archive, entry.replaces);
    else
        noteAddFailure(archive);
    return stored;
}

// StormLib keeps an entry's time as a Windows file time: 100 ns steps since 1601.
ULONGLONG fileTimeNow()
{
    return (static_cast<ULONGLONG>(::time(nullptr)) + 11644473600ull) * 10000000ull;
}

bool storageOf(const Archive& archive, HANDLE file, EntryStorage& storage)
{
    ULONGLONG mpqPos = 0;
    ULONGLONG entryPos = 0;
    if (!SFileGetFileInfo(archive.storm, SFileMpqHeaderOffset, &mpqPos, sizeof mpqPos, nullptr)
        || !SFileGetFileInfo(file, SFileInfoByteOffset, &entryPos, sizeof entryPos, nullptr))
        return false;
    storage.offset = mpqPos + entryPos;
    storage.storedSize = archiveInfo(file, SFileInfoCompressedSize);
    storage.size = archiveInfo(file, SFileInfoFileSize);
    storage.flags = archiveInfo(file, SFileInfoFlags);
    return true;
}

} // namespace

MPQHANDLE MpqOpenArchiveForUpdate(const char* path, std::uint32_t flags, std::uint32_t maxFileCount)
{
    // Only "open an existing archive" is offered; bit 0x01 changes nothing, as
    // StormLib keeps "(listfile)" up to date on every writable handle anyway.
    if (!(flags & MOAU_OPEN_EXISTING) || !isRegularFile(path))
        return 0;
    const bool readOnly = (flags & MOAU_READ_ONLY) != 0;
    Opened opened = openChecked(path, readOnly ? OpenMode::Read : OpenMode::Write);
    if (!opened.storm)
        return 0;
    auto archive = std::make_shared<Archive>();
    archive->storm = opened.storm;
    archive->writable = !readOnly;
    archive->path = path;
    archive->entries = opened.entries;
    archive->roomLeft = readOnly ? 0 : maxFileCount;
    archive->uncheckedEntries = opened.unchecked;
    archive->reclaimable = opened.reclaimable;
    archive->openedHashes = std::move(opened.hashes);
    return registry().addArchive(std::move(archive));
}

std::string MpqDescribeRefusal(const char* path, std::uint32_t flags)
{
    if (!path || !isRegularFile(path))
        return {};
    // Telling never writes, not even a flush of an unchanged archive.
    const Opened opened = openChecked(path, (flags & MOAU_READ_ONLY) ? OpenMode::Read : OpenMode::WriteChecks);
    if (opened.storm)
        SFileCloseArchive(opened.storm);
    return opened.refusal;
}

bool MpqHasEntry(MPQHANDLE archive, const char* entryName)
{
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!entryName || !a)
        return false;
    std::lock_guard lock(a->mutex);
    if (!a->storm)
        return false;
    if (SFileHasFile(a->storm, entryName))
        return true;
    // StormLib leaves out of its table an entry that it cannot handle, one
    // of 2 GiB or more or one whose sizes lie: the archive's own tables
    // still hold it.
    const check::Verdict verdict = check::inspectArchive(a->path.c_str());
    return verdict.layout && check::findEntry(a->path.c_str(), *verdict.layout, entryName);
}

bool MpqListEntries(MPQHANDLE archive, std::vector<std::string>& names)
{
    names.clear();
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!a)
        return false;
    std::lock_guard lock(a->mutex);
    if (!a->storm)
        return false;
    forEachEntry(a->storm, a->entries, [&](DWORD, const std::string& name, HANDLE) {
        names.push_back(name);
        return true;
    });
    return true;
}

std::string MpqDescribeAddFailure(MPQHANDLE archive)
{
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!a)
        return {};
    std::lock_guard lock(a->mutex);
    return a->addFailure;
}

bool MpqCloseUpdatedArchive(MPQHANDLE archive, std::uint32_t /*unknown*/)
{
    const std::shared_ptr<Archive> a = registry().takeArchive(archive);
    if (!a)
        return false;
    std::lock_guard lock(a->mutex);
    // StormLib must not see an entry outlive its archive.
    for (auto& [id, entry] : a->open)
        closeEntry(*a, entry);
    a->open.clear();
    const bool ok = SFileCloseArchive(a->storm);
    a->storm = nullptr;
    return ok;
}

bool MpqAddFileToArchiveEx(MPQHANDLE archive, const char* diskPath, const char* entryName,
                           std::uint32_t flags, std::uint32_t compressionType,
                           std::uint32_t /*compressionLevel*/)
{
    DWORD stormFlags = 0;
    DWORD compression = 0;
    if (!diskPath || !entryName || !stormAddFlags(flags, compressionType, stormFlags, compression))
        return false;
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!a)
        return false;
    std::lock_guard lock(a->mutex);
    if (!a->storm || !a->writable)
        return false;
    bool replaces = false;
    if (!prepareAdd(*a, entryName, replaces))
        return false;
    if (!SFileAddFileEx(a->storm, diskPath, entryName, stormFlags, compression, MPQ_COMPRESSION_NEXT_SAME)) {
        noteAddFailure(*a);
        return false;
    }
    noteAdded(*a, replaces);
    return true;
}

MPQFILE MpqCreateEntry(MPQHANDLE archive, const char* entryName, std::uint32_t size, std::uint32_t flags,
                       std::uint32_t compressionType)
{
    DWORD stormFlags = 0;
    DWORD compression = 0;
    if (!entryName || !stormAddFlags(flags, compressionType, stormFlags, compression))
        return 0;
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!a)
        return 0;
    std::lock_guard lock(a->mutex);
    if (!a->storm || !a->writable)
        return 0;
    bool replaces = false;
    if (!prepareAdd(*a, entryName, replaces))
        return 0;
    HANDLE storm = nullptr;
    if (!SFileCreateFile(a->storm, entryName, fileTimeNow(), size, 0, stormFlags, &storm)) {
        noteAddFailure(*a);
        return 0;
    }
    const MPQFILE id = registry().addEntry(a);
    a->open[id] = Entry{storm, false, true, size, compression, replaces};
    return id;
}

bool MpqWriteEntry(MPQFILE file, const void* data, std::uint32_t count)
{
    const std::shared_ptr<Archive> a = registry().archiveOfEntry(file);
    if (!a || (!data && count > 0))
        return false;
    std::lock_guard lock(a->mutex);
    auto it = a->open.find(file);
    // StormLib stops on an assertion when given more bytes than announced.
    if (it == a->open.end() || !it->second.writing || count > it->second.owed)
        return false;
    if (count == 0)
        return true;
    if (!::SFileWriteFile(it->second.storm, data, count, it->second.compression)) {
        noteAddFailure(*a);
        return false;
    }
    it->second.owed -= count;
    return true;
}

bool MpqFinishEntry(MPQFILE file)
{
    const std::shared_ptr<Archive> a = registry().takeEntry(file);
    if (!a)
        return false;
    std::lock_guard lock(a->mutex);
    auto it = a->open.find(file);
    if (it == a->open.end() || !it->second.writing)
        return false;
    const bool ok = closeEntry(*a, it->second);
    a->open.erase(it);
    return ok;
}

bool MpqCompactArchive(MPQHANDLE archive)
{
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!a)
        return false;
    std::lock_guard lock(a->mutex);
    if (!a->storm || !a->writable)
        return false;
    // An archive that holds nothing unused is as compact as a compaction
    // would make it; rewriting it whole would only cost time.
    if (!a->reclaimable)
        return true;
    // StormLib 9.22 compacts an archive of 4 GiB or more into a few hundred
    // bytes of wrecked tables: such an archive keeps its unused space.
    struct stat st {};
    if (::stat(a->path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) >= 0x100000000ull)
        return false;
    if (a->uncheckedEntries)
        return false;
    // StormLib refuses to compact while any entry's name is unknown; every
    // name added or replaced through this handle is known by now.
    if (!SFileCompactArchive(a->storm, nullptr, false))
        return false;
    a->reclaimable = false;
    return true;
}

bool SFileOpenFileEx(MPQHANDLE archive, const char* entryName, std::uint32_t scope, MPQFILE* file)
{
    if (file)
        *file = 0;
    if (!file || !entryName || scope != 0)
        return false;
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!a)
        return false;
    std::lock_guard lock(a->mutex);
    if (!a->storm)
        return false;
    HANDLE storm = nullptr;
    if (!::SFileOpenFileEx(a->storm, entryName, SFILE_OPEN_FROM_MPQ, &storm))
        return false;
    const MPQFILE id = registry().addEntry(a);
    a->open[id] = Entry{storm, sectorTable(a->storm, storm, a->path) == Sectors::Sound};
    *file = id;
    return true;
}

bool SFileCloseFile(MPQFILE file)
{
    const std::shared_ptr<Archive> a = registry().takeEntry(file);
    if (!a)
        return false;
    std::lock_guard lock(a->mutex);
    auto it = a->open.find(file);
    if (it == a->open.end())
        return false;
    const bool ok = closeEntry(*a, it->second);
    a->open.erase(it);
    return ok;
}

std::uint32_t SFileGetFileSize(MPQFILE file, std::uint32_t* sizeHigh)
{
    if (sizeHigh)
        *sizeHigh = 0;
    const std::shared_ptr<Archive> a = registry().archiveOfEntry(file);
    if (!a)
        return SFILE_INVALID_SIZE;
    std::lock_guard lock(a->mutex);
    auto it = a->open.find(file);
    if (it == a->open.end() || it->second.writing)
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
    const std::shared_ptr<Archive> a = registry().archiveOfEntry(file);
    if (!a)
        return false;
    std::lock_guard lock(a->mutex);
    auto it = a->open.find(file);
    if (it == a->open.end() || it->second.writing)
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

bool MpqGetEntryStorage(MPQFILE file, EntryStorage* storage)
{
    const std::shared_ptr<Archive> a = registry().archiveOfEntry(file);
    if (!a || !storage)
        return false;
    std::lock_guard lock(a->mutex);
    auto it = a->open.find(file);
    return it != a->open.end() && !it->second.writing && storageOf(*a, it->second.storm, *storage);
}

bool MpqReadStoredEntry(MPQFILE file, const StoredSink& sink)
{
    const std::shared_ptr<Archive> a = registry().archiveOfEntry(file);
    if (!a || !sink)
        return false;
    EntryStorage storage;
    DWORD key = 0;
    DWORD sectorSize = 0;
    {
        std::lock_guard lock(a->mutex);
        auto it = a->open.find(file);
        if (it == a->open.end() || it->second.writing || !storageOf(*a, it->second.storm, storage))
            return false;
        key = archiveInfo(it->second.storm, SFileInfoEncryptionKey);
        sectorSize = archiveInfo(a->storm, SFileMpqSectorSize);
    }
    // The archive's file is only read, by a descriptor of this call's own.
    return stored::readStored(a->path.c_str(), storage, key, sectorSize, sink);
}

bool MpqSeekEntry(MPQFILE file, std::uint32_t position)
{
    const std::shared_ptr<Archive> a = registry().archiveOfEntry(file);
    if (!a)
        return false;
    std::lock_guard lock(a->mutex);
    auto it = a->open.find(file);
    if (it == a->open.end() || it->second.writing)
        return false;
    DWORD high = 0;
    if (::SFileGetFileSize(it->second.storm, &high) < position && high == 0)
        return false;
    return ::SFileSetFilePointer(it->second.storm, static_cast<LONG>(position), nullptr, FILE_BEGIN) == position;
}

const char* MpqGetVersionString()
{
    static const std::string version =
        std::string("Tovrane 1.0, StormLib ") + STORMLIB_VERSION_STRING;
    return version.c_str();
}

std::uint32_t MpqGetChunkSize(MPQHANDLE archive)
{
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!a)
        return 0;
    std::lock_guard lock(a->mutex);
    return a->storm ? archiveInfo(a->storm, SFileMpqSectorSize) : 0;
}

bool MpqHasStrongSignature(MPQHANDLE archive)
{
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!a)
        return false;
    std::lock_guard lock(a->mutex);
    return a->storm && (archiveInfo(a->storm, SFileMpqSignatures) & SIGNATURE_TYPE_STRONG) != 0;
}

} // namespace sfmpq

// These land in this file because every program of the layer links it: in
// a file of their own, a static library would leave them out, as no code of
// ours names them.
namespace {

// A damaged or hostile archive must not end the program inside StormLib
// 9.22's decompressors, so their calls land here first and these sectors
// count as bad data:
// - the format-1 decompressor stops on an assertion when a sector names
//   LZMA, which only later formats use;
// - the Huffman decoder, used only for wave audio, crashes on damaged data.
//   Such entries stay in a target untouched; they are just not read.
using SectorDecompress = int (*)(void*, int*, void*, int);

int decompressSafely(SectorDecompress real, bool lzmaAllowed, void* out, int* outSize, void* in, int inSize)
{
    // A sector as long as its output is stored as it is, whatever its first byte.
    const bool compressed = in && outSize && inSize > 0 && inSize < *outSize;
    if (!real)
        return 0;
    if (compressed) {
        const unsigned char methods = *static_cast<const unsigned char*>(in);
        const bool lzma = methods == MPQ_COMPRESSION_LZMA;
        if ((lzma && !lzmaAllowed) || (!lzma && (methods & MPQ_COMPRESSION_HUFFMANN)))
            return 0;
    }
    // StormLib always asks for exactly the bytes a sector holds, and hands
    // on the whole buffer when the call succeeds: a sector that decompresses
    // to fewer bytes would pass on the rest of the buffer as the heap had it.
    const int wanted = outSize ? *outSize : 0;
    const int result = real(out, outSize, in, inSize);
    if (result && compressed && *outSize != wanted)
        return 0;
    return result;
}

} // namespace

extern "C" int SCompDecompress(void* out, int* outSize, void* in, int inSize)
{
    static const auto real = reinterpret_cast<SectorDecompress>(::dlsym(RTLD_NEXT, "SCompDecompress"));
    return decompressSafely(real, false, out, outSize, in, inSize);
}

extern "C" int SCompDecompress2(void* out, int* outSize, void* in, int inSize)
{
    static const auto real = reinterpret_cast<SectorDecompress>(::dlsym(RTLD_NEXT, "SCompDecompress2"));
    return decompressSafely(real, true, out, outSize, in, inSize);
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
