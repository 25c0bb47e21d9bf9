// Reading entries through StormLib: every read guarded against what would
// take StormLib out of bounds.

#include "SFmpq.h"

#include "File.h"
#include "LibraryHooks.h"
#include "SectorCheck.h"
#include "StoredBytes.h"
#include "StormEntries.h"
#include "StormRegistry.h"

#include <StormLib.h>

#include <memory>
#include <optional>

namespace sfmpq {
namespace {

// Called under the archive's mutex. StormLib counts the entry's position from the MPQ header,
// which need not begin the file: with the header at 512 and the entry at 32, the offset is 544.
// Only the two positions can fail the call, since archiveInfo answers 0 for a number it cannot
// get.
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

bool MpqOpenEntryInLocale(MPQHANDLE archive, const char* entryName, std::uint16_t locale, MPQFILE* file)
{
    if (file)
        *file = 0;
    if (!file || !entryName)
        return false;
    const OpenArchive a(archive);
    if (!a)
        return false;
    HANDLE storm = nullptr;
    if (!openInLocale(a->storm, entryName, locale, &storm))
        return false;
    const MPQFILE id = registry().addEntry(a.shared());
    a->open[id] = Entry{storm, sectorTable(a->storm, storm) == Sectors::Sound};
    *file = id;
    return true;
}

bool SFileOpenFileEx(MPQHANDLE archive, const char* entryName, std::uint32_t scope, MPQFILE* file)
{
    // A nonzero scope never reaches MpqOpenEntryInLocale, so the handle is cleared here as well.
    if (file)
        *file = 0;
    // The neutral copy, the one every name has unless it is localized.
    return scope == 0 && MpqOpenEntryInLocale(archive, entryName, 0, file);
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
    // The result is kept because the entry leaves the map even when closeEntry fails; a failed
    // close cannot be repeated.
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

bool SFileReadFile(MPQFILE file, void* buffer, std::uint32_t toRead, std::uint32_t* read, void* /*overlapped*/)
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

std::string MpqPathOfEntry(MPQFILE file)
{
    const std::shared_ptr<Archive> a = registry().archiveOfEntry(file);
    return a ? a->path : std::string();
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

namespace {

// Where an entry opened for reading is stored, under which key, in an
// archive of which sector size; the archive's file is then read outside the
// archive's lock.
struct StoredPlace {
    std::shared_ptr<Archive> archive;
    std::shared_ptr<const tovrane::platform::File> file;
    EntryStorage storage;
    DWORD key = 0;
    DWORD sectorSize = 0;
};

std::optional<StoredPlace> storedPlace(MPQFILE file)
{
    StoredPlace place;
    place.archive = registry().archiveOfEntry(file);
    if (!place.archive)
        return std::nullopt;
    Archive& a = *place.archive;
    std::lock_guard lock(a.mutex);
    auto it = a.open.find(file);
    if (it == a.open.end() || it->second.writing || !storageOf(a, it->second.storm, place.storage))
        return std::nullopt;
    place.key = archiveInfo(it->second.storm, SFileInfoEncryptionKey);
    place.sectorSize = archiveInfo(a.storm, SFileMpqSectorSize);
    if (!a.storedReader) {
        auto reader = std::make_shared<tovrane::platform::File>(a.path, tovrane::platform::File::Mode::Read);
        // A file that does not open now is tried again at the next read.
        if (!reader->isOpen())
            return std::nullopt;
        a.storedReader = std::move(reader);
    }
    place.file = a.storedReader;
    return place;
}

} // namespace

bool MpqReadStoredEntry(MPQFILE file, const StoredSink& sink)
{
    const std::optional<StoredPlace> place = sink ? storedPlace(file) : std::nullopt;
    if (!place)
        return false;
    check::DiskBytes disk(*place->file);
    return stored::readStored(disk, place->storage, place->key, place->sectorSize, sink);
}

bool MpqReadPlainStoredEntry(MPQFILE file, PlainStorage* plain, const StoredSink& sink)
{
    const std::optional<StoredPlace> place = plain && sink ? storedPlace(file) : std::nullopt;
    if (!place)
        return false;
    const EntryStorage& storage = place->storage;
    const DWORD key = place->key;
    const DWORD sectorSize = place->sectorSize;
    constexpr std::uint32_t understood = MPQ_FILE_EXISTS | MPQ_FILE_COMPRESS_MASK | MPQ_FILE_ENCRYPTED
        | MPQ_FILE_FIX_KEY | MPQ_FILE_SINGLE_UNIT | MPQ_FILE_SECTOR_CRC;
    if ((storage.flags & ~understood) != 0 || !(storage.flags & MPQ_FILE_EXISTS) || sectorSize == 0)
        return false;
    *plain = {storage.flags & ~(MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY), storage.size, storage.storedSize, sectorSize};
    std::uint64_t delivered = 0;
    check::DiskBytes disk(*place->file);
    return stored::readPlain(disk, storage, key, sectorSize,
                             [&](const unsigned char* data, std::size_t count) {
                                 delivered += count;
                                 return sink(data, count);
                             })
        && delivered == storage.storedSize;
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
    // Seeking to the very end is allowed: of 100 bytes, position 100 passes and 101 does not. The
    // call on the left sets high, so it must come first; a nonzero high puts the end beyond any
    // 32-bit position.
    if (::SFileGetFileSize(it->second.storm, &high) < position && high == 0)
        return false;
    return ::SFileSetFilePointer(it->second.storm, static_cast<LONG>(position), nullptr, FILE_BEGIN) == position;
}

} // namespace sfmpq

TOVRANE_PLAIN_ORIGINAL_OF(bool, FileStream_Read, (TFileStream*, ULONGLONG*, void*, DWORD))

// Every read StormLib makes of an archive's file lands here first: a read
// the system refused is heard by the watches of this thread
// (platform::ReadFailures), so that a failing disk is told from a damaged
// archive. A read that finds the file ending first is no such failure.
extern "C" bool TOVRANE_REPLACEMENT(FileStream_Read)(TFileStream* stream, ULONGLONG* offset, void* buffer, DWORD count)
{
    static const auto real = TOVRANE_ORIGINAL(FileStream_Read);
    if (!real)
        return false;
    const bool ok = real(stream, offset, buffer, count);
    if (!ok) {
        const DWORD error = GetLastError();
        if (error != ERROR_HANDLE_EOF && error != ERROR_SUCCESS)
            tovrane::platform::heardReadFailure(tovrane::platform::errorOfSystem(error));
    }
    return ok;
}
