#pragma once

// The layer's own handles for StormLib's archives and entries, shared by the
// units that open, add to and read archives.

#include "File.h"
#include "SFmpq.h"

#include <StormLib.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sfmpq {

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
    // Rows that hold an entry, and hash slots that hold a name: the other
    // rows, preallocated as Diablo's are or freed, take new entries first.
    DWORD inUse = 0;
    DWORD slotsInUse = 0;
    // An encrypted entry whose name, and so whose key, is unknown: its
    // sectors could not be checked, so StormLib must not compact them.
    bool uncheckedEntries = false;
    // Whether a compaction would reclaim anything: space or table rows
    // left unused when opened, or an entry replaced since.
    bool reclaimable = false;
    // Names of the archive's list not read yet: read before entries are
    // listed, as nothing else needs them.
    bool namesPending = false;
    // The list and the attributes as the open's check read them, if kept.
    std::optional<std::string> keptList, keptAttributes;
    // Why the last add failed, when the reason is known, and whether the
    // disk refused it (rather than the archive's own state).
    std::string addFailure;
    bool addFailedOnDisk = false;
    // The error of a compaction that failed: one whose new file could not
    // take the archive's name leaves StormLib's handle on no file, and every
    // later write then fails for want of one, which is no cause to report.
    DWORD compactionError = ERROR_SUCCESS;
    // The hash table as the archive held it when opened: StormLib writes new
    // entries over the tables on disk and the new tables only at the end.
    std::vector<std::uint32_t> openedHashes;
    std::unordered_map<MPQFILE, Entry> open;
    // The archive's file as stored bytes are read from it, opened at the
    // first such read and shared by every thread: an open for each entry
    // cost a round trip to the wine server on Windows. Positional reads
    // leave it as it is, so it needs no lock of its own.
    std::shared_ptr<const tovrane::platform::File> storedReader;

    // The handle, with the archive's names read in, for a caller that
    // lists entries; held under mutex.
    HANDLE listing();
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

Registry& registry();

// An entry being written is finished even when cut short, so that StormLib
// releases it; a short one is stored as nothing. False when it was not
// stored or StormLib failed to close it.
bool closeEntry(Archive& archive, Entry& entry);

// An archive the library opened, held under its mutex for as long as this
// lives; false for a handle that names no open archive.
class OpenArchive {
public:
    explicit OpenArchive(MPQHANDLE id) : archive_(registry().archive(id))
    {
        if (archive_)
            lock_ = std::unique_lock(archive_->mutex);
    }
    explicit operator bool() const { return archive_ && archive_->storm; }
    Archive* operator->() const { return archive_.get(); }
    Archive& operator*() const { return *archive_; }
    const std::shared_ptr<Archive>& shared() const { return archive_; }

private:
    std::shared_ptr<Archive> archive_;
    std::unique_lock<std::mutex> lock_;
};

} // namespace sfmpq
