// Adding entries to an archive through StormLib, and compacting it: what
// StormLib must be spared before it writes, and the bookkeeping after.

#include "SFmpq.h"

#include "ArchiveCheck.h"
#include "File.h"
#include "LibraryHooks.h"
#include "SectorCheck.h"
#include "StormEntries.h"
#include "StormRegistry.h"

#include <StormLib.h>

#include <cerrno>
#include <chrono>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sfmpq {
namespace {

// The error of StormLib's last failed swap of a compacted file for the
// archive's own on this thread (FileStream_Replace, below).
thread_local DWORD replaceError = ERROR_SUCCESS;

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
// StormLib gives a new entry a row that holds none before it grows the
// table, so rows preallocated or freed are room, names known or not.
constexpr DWORD bookkeeping = 3;
const char* const TableFull = "its table of entries is full and cannot grow while some entries' names are unknown";

bool makeRoomForOneMore(Archive& archive)
{
    if (std::max(archive.inUse, archive.slotsInUse) + 1 + bookkeeping <= archiveInfo(archive.storm, SFileMpqMaxFileCount))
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
    constexpr std::uint32_t known = MAFA_REPLACE_EXISTING | MAFA_COMPRESS | MAFA_IMPLODE | MAFA_ENCRYPT
        | MAFA_MODCRYPTKEY | MAFA_EXISTS;
    if ((flags & ~known) != 0 || ((flags & MAFA_COMPRESS) && (flags & MAFA_IMPLODE)))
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
    if (flags & MAFA_IMPLODE)
        stormFlags |= MPQ_FILE_IMPLODE;
    return true;
}

// Everything an add must settle before StormLib writes: whether the name
// replaces an entry, and that StormLib can take the name without stopping on
// an assertion or finding its table full. False, with the reason kept, when
// the add cannot go ahead.
bool prepareAdd(Archive& target, const char* entryName, bool& replaces, std::uint16_t locale = 0)
{
    target.addFailure.clear();
    target.addFailedOnDisk = false;
    // StormLib stops on an assertion when it replaces an entry whose name it
    // does not know, as in archives without a complete list file. Opening
    // the entry by its name teaches StormLib the name.
    HANDLE existing = nullptr;
    replaces = openInLocale(target.storm, entryName, locale, &existing);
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
        target.addFailure = TableFull;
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
    if (target.inUse >= target.entries)
        ++target.entries;
    ++target.inUse;
    ++target.slotsInUse;
    if (target.roomLeft > 0)
        --target.roomLeft;
}

void noteAddFailure(Archive& target)
{
    // With room in the table made beforehand, no space left means the
    // disk's. A file-size limit reads the same to the player.
    const DWORD error = GetLastError();
    const int code = tovrane::platform::errorOfSystem(error);
    if (tovrane::platform::isDiskFullSystemError(error) && !tovrane::platform::isQuotaFull(code))
        target.addFailure = "the disk is full";
    else if (error)
        target.addFailure = tovrane::platform::errorCause(code);
    target.addFailedOnDisk = error != 0;
    // Whatever StormLib wrote before it failed is left unused.
    target.reclaimable = true;
}

// StormLib keeps an entry's time as a Windows file time: 100 ns steps since
// 1601. Taken from the clock itself: msvcrt's time() looks up the time zone
// on every call, for each entry of a run.
ULONGLONG fileTimeNow()
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return (static_cast<ULONGLONG>(seconds.count()) + 11644473600ull) * 10000000ull;
}

} // namespace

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

std::string MpqDescribeAddFailure(MPQHANDLE archive)
{
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!a)
        return {};
    std::lock_guard lock(a->mutex);
    return a->addFailure;
}

bool MpqAddFailedOnDisk(MPQHANDLE archive)
{
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!a)
        return false;
    std::lock_guard lock(a->mutex);
    return a->addFailedOnDisk;
}

bool MpqAddFileToArchiveEx(MPQHANDLE archive, const char* diskPath, const char* entryName, std::uint32_t flags,
                           std::uint32_t compressionType, std::uint32_t /*compressionLevel*/)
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
    if (!inLocale(LANG_NEUTRAL, [&] {
            return SFileAddFileEx(a->storm, diskPath, entryName, stormFlags, compression, MPQ_COMPRESSION_NEXT_SAME);
        })) {
        noteAddFailure(*a);
        return false;
    }
    noteAdded(*a, replaces);
    return true;
}

MPQFILE MpqCreateEntry(MPQHANDLE archive, const char* entryName, std::uint32_t size, std::uint32_t flags,
                       std::uint32_t compressionType, std::uint16_t locale)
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
    if (!prepareAdd(*a, entryName, replaces, locale))
        return 0;
    HANDLE storm = nullptr;
    if (!SFileCreateFile(a->storm, entryName, fileTimeNow(), size, locale, stormFlags, &storm)) {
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

bool MpqRemoveEntry(MPQHANDLE archive, const char* entryName, std::uint16_t locale)
{
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!a || !entryName)
        return false;
    std::lock_guard lock(a->mutex);
    if (!a->storm || !a->writable)
        return false;
    a->addFailure.clear();
    a->addFailedOnDisk = false;
    // Opening the entry by its name teaches StormLib the name, which it
    // needs to remove it from its list.
    HANDLE existing = nullptr;
    if (!openInLocale(a->storm, entryName, locale, &existing))
        return false;
    const std::string holder = knownName(existing);
    ::SFileCloseFile(existing);
    if (holder.empty() || !sameNameIgnoringCase(holder, entryName)) {
        a->addFailure = "the archive is damaged: " + std::string(entryName) + " shares its entry with another name";
        return false;
    }
    if (!inLocale(locale, [&] { return ::SFileRemoveFile(a->storm, entryName, 0); }))
        return false;
    a->reclaimable = true;
    return true;
}

std::string MpqRoomRefusal(MPQHANDLE archive, const std::vector<std::string>& names, std::uint16_t locale,
                           std::string* stoppedAt)
{
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!a)
        return {};
    std::lock_guard lock(a->mutex);
    HANDLE storm = a->listing();
    const std::optional<check::Layout> layout = check::inspectArchive(a->path.c_str()).layout;
    if (!storm || !layout)
        return {};
    // As an add through a writable handle counts them.
    DWORD used = a->inUse;
    DWORD slots = 0;
    const std::vector<std::uint32_t> hashes = check::readHashTable(a->path.c_str(), *layout);
    for (std::size_t i = 3; i < hashes.size(); i += 4)
        slots += hashes[i] < 0xFFFFFFFE;
    used = std::max(used, slots);
    const DWORD room = archiveInfo(storm, SFileMpqMaxFileCount);
    std::vector<bool> unknown(a->entries);
    std::size_t unknowns = 0;
    forEachEntry(storm, a->entries, [&](DWORD row, const std::string&, HANDLE file) {
        if (knownName(file).empty() && row < unknown.size()) {
            unknown[row] = true;
            ++unknowns;
        }
        return true;
    });
    // In the order the run adds them: a name replaced teaches the library
    // that name before the names after it.
    for (const std::string& name : names) {
        HANDLE existing = nullptr;
        if (openInLocale(storm, name.c_str(), locale, &existing)) {
            const DWORD row = rowOf(existing);
            const bool named = !knownName(existing).empty();
            ::SFileCloseFile(existing);
            if (named) {
                if (row < unknown.size() && unknown[row]) {
                    unknown[row] = false;
                    --unknowns;
                }
                continue;
            }
        }
        if (used + 1 + bookkeeping <= room) {
            ++used;
            continue;
        }
        // The table grows once, for every name still to come.
        if (unknowns == 0)
            return {};
        if (stoppedAt)
            *stoppedAt = name;
        return TableFull;
    }
    return {};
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
    const std::optional<std::uint64_t> size = tovrane::platform::File(a->path, tovrane::platform::File::Mode::Read).size();
    if (!size || *size >= 0x100000000ull)
        return false;
    if (a->uncheckedEntries)
        return false;
    // StormLib refuses to compact while any entry's name is unknown; every
    // name added or replaced through this handle is known by now.
    replaceError = ERROR_SUCCESS;
    if (!SFileCompactArchive(a->storm, nullptr, false)) {
        a->compactionError = replaceError != ERROR_SUCCESS ? replaceError : GetLastError();
        return false;
    }
    a->reclaimable = false;
    return true;
}

} // namespace sfmpq

TOVRANE_PLAIN_ORIGINAL_OF(bool, FileStream_Replace, (TFileStream*, TFileStream*))

// StormLib's compaction puts its new file in the archive's place through
// this call, and reports any failure of it as ERROR_CAN_NOT_COMPLETE: the
// system's own error is kept first, to be given as the cause.
extern "C" bool TOVRANE_REPLACEMENT(FileStream_Replace)(TFileStream* stream, TFileStream* replacement)
{
    static const auto real = TOVRANE_ORIGINAL(FileStream_Replace);
    if (!real)
        return false;
    const bool ok = real(stream, replacement);
    if (!ok)
        sfmpq::replaceError = GetLastError();
    return ok;
}
