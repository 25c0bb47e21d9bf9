#include "PatchRun.h"

#include "ArchiveHandle.h"
#include "ListFile.h"
#include "Paths.h"
#include "storm.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace tovrane {

namespace {

constexpr std::uint32_t AddFlags = sfmpq::MAFA_EXISTS | sfmpq::MAFA_ENCRYPT | sfmpq::MAFA_COMPRESS
    | sfmpq::MAFA_REPLACE_EXISTING; // 0x80010201
// How much of an entry is read and written at a time: a few sectors.
constexpr std::uint32_t CopyPiece = 1u << 16;

// The archive's own bookkeeping entries: never installed, never held to
// reading back unchanged, as every change rewrites them.
const char* const bookkeepingNames[] = {"(listfile)", "(attributes)", "(signature)"};

std::string inOutMessage(int code)
{
    switch (code) {
    case ENOENT: return "File not found";
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return "Invalid filename";
    case EMFILE:
    case ENFILE: return "Too many open files";
    case EACCES:
    case EPERM: return "File access denied";
    default: return "I/O error " + std::to_string(code);
    }
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    // Returns 0, or the error code of a failed close.
    int close()
    {
        int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

// The folder holding path, without a trailing "/": messages end in a full
// stop, which must not read as part of the name.
std::string folderOf(const std::string& path)
{
    std::string name = fileNameOf(path);
    std::string folder = path.substr(0, path.size() - name.size());
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder.empty() ? "." : folder;
}

bool syncPath(const std::string& path, int flags)
{
    FileDescriptor fd(::open(path.c_str(), flags | O_CLOEXEC));
    return fd.get() >= 0 && ::fsync(fd.get()) == 0 && fd.close() == 0;
}

// Copies the target beside itself; returns 0, or the error code when the
// copy cannot be made whole (no space, a folder that cannot be written).
int copyFile(const std::string& from, const std::string& to)
{
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return errno;
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return errno;
    for (;;) {
        ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
        if (n == 0)
            break;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return errno;
        // No kernel copy here: copy through a buffer from where it stopped.
        char buffer[1 << 16];
        for (;;) {
            ssize_t got = ::read(in.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return errno;
            if (got == 0)
                break;
            for (ssize_t done = 0; done < got;) {
                ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return w < 0 ? errno : ENOSPC;
                done += w;
            }
        }
        break;
    }
    return out.close();
}

// The target as a regular file that may be replaced: links are followed so
// that the replacement lands where the user's archive really is.
std::string resolveTarget(const std::string& targetPath, struct stat& st)
{
    char resolved[PATH_MAX];
    if (!::realpath(targetPath.c_str(), resolved) || ::stat(resolved, &st) != 0)
        throw ETargetOpen(targetPath, unreadableBecause(targetPath));
    if (!S_ISREG(st.st_mode))
        throw ETargetOpen(targetPath, S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file");
    // A file without write permission is the user's way of protecting it.
    if ((st.st_mode & 0222) == 0 || ::access(resolved, W_OK) != 0)
        throw ETargetOpen(targetPath, "permission denied: the file is read-only");
    return resolved;
}

// Only one run at a time may work on a target: two would clear and rewrite
// each other's working copy. The lock file beside the target is removed at
// the end while still held; a run that locked a file already removed tries
// again on the new one.
class TargetLock {
public:
    explicit TargetLock(const std::string& target) : path_(target + ".patching.lock")
    {
        for (int attempt = 0; attempt < 16; ++attempt) {
            FileDescriptor fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            if (fd.get() < 0)
                throw EFolderNotWritable(folderOf(target));
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
                throw ETargetBusy(target);
            struct stat held {};
            struct stat named {};
            if (::fstat(fd.get(), &held) == 0 && ::stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev
                && held.st_ino == named.st_ino) {
                fd_ = fd.release();
                return;
            }
        }
        throw ETargetBusy(target);
    }
    ~TargetLock()
    {
        ::unlink(path_.c_str());
        ::close(fd_);
    }
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

private:
    std::string path_;
    int fd_ = -1;
};

// A failure to write beside the target, in words that say why.
[[noreturn]] void failWriting(int error, const std::string& target)
{
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        throw EDiskFull(folderOf(target));
    if (error == EACCES || error == EPERM || error == EROFS)
        throw EFolderNotWritable(folderOf(target));
    throw ETargetOpen(target);
}

void closeInBackground(int fd)
{
    if (fd < 0)
        return;
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
    }
}

// The same file, unchanged since it was copied.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
        && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Hands a disk file to sink piece by piece until sink returns false; a
// failure to open, read or close raises the input/output error of its code.
template <class Sink>
void readInPieces(const std::string& path, Sink&& sink)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw EInOutError(errno);
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EInOutError(errno);
        if (n == 0 || !sink(buffer, static_cast<std::size_t>(n)))
            break;
    }
    if (int error = fd.close())
        throw EInOutError(error);
}

// What verification compares: an entry's size and a hash of its bytes,
// taken in a stream so that no entry is held whole. The hash takes 32 bytes
// at a time into four independent 64-bit lanes, which the processor works
// on side by side: a gigabyte of stored bytes is hashed in a fraction of a
// second. A partial block is carried from one piece to the next, so that
// how the bytes are cut into pieces does not matter.
class Checksum {
public:
    void add(const unsigned char* data, std::size_t count)
    {
        size_ += count;
        if (pendingBytes_ > 0) {
            const std::size_t take = std::min(count, Block - pendingBytes_);
            std::memcpy(pending_ + pendingBytes_, data, take);
            pendingBytes_ += take;
            data += take;
            count -= take;
            if (pendingBytes_ < Block)
                return;
            mix(pending_);
            pendingBytes_ = 0;
        }
        for (; count >= Block; data += Block, count -= Block)
            mix(data);
        std::memcpy(pending_, data, count);
        pendingBytes_ = count;
    }

    bool operator==(const Checksum& other) const
    {
        return size_ == other.size_ && pendingBytes_ == other.pendingBytes_
            && std::memcmp(pending_, other.pending_, pendingBytes_) == 0
            && std::equal(std::begin(lanes_), std::end(lanes_), std::begin(other.lanes_));
    }

private:
    static constexpr std::size_t Block = 32;

    void mix(const unsigned char* block)
    {
        for (int lane = 0; lane < 4; ++lane) {
            std::uint64_t word;
            std::memcpy(&word, block + 8 * lane, 8);
            std::uint64_t h = (lanes_[lane] ^ word) * 0x9E3779B97F4A7C15ull;
            lanes_[lane] = h ^ (h >> 29);
        }
    }

    std::uint64_t size_ = 0;
    std::uint64_t lanes_[4] = {14695981039346656037ull, 1099511628211ull, 0x243F6A8885A308D3ull,
                               0x13198A2E03707344ull};
    unsigned char pending_[Block] = {};
    std::size_t pendingBytes_ = 0;
};

// The checksum of length bytes of an entry from start, and the entry's size.
Checksum checksumOfEntry(sfmpq::MPQHANDLE archive, const std::string& name, std::uint32_t start = 0,
                         std::uint32_t length = UINT32_MAX, std::uint32_t* size = nullptr)
{
    const OpenedEntry entry(archive, name);
    const sfmpq::MPQFILE file = entry.get();
    const std::uint32_t total = StormFileSize(file);
    if (size)
        *size = total;
    if (start > total || (start > 0 && !sfmpq::MpqSeekEntry(file, start)))
        throw ESFileReadFile();
    Checksum sum;
    std::uint32_t remaining = std::min(length, total - start);
    std::vector<unsigned char> buffer(CopyPiece);
    while (remaining > 0) {
        const std::uint32_t got = StormReadFile(file, buffer.data(), std::min<std::uint32_t>(remaining, CopyPiece));
        sum.add(buffer.data(), got);
        remaining -= got;
    }
    return sum;
}

// The archive format ignores ASCII letter case in names: a later entry
// "A" replaces an earlier "a".
std::string archiveKey(std::string name)
{
    for (char& c : name) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

// An installed entry is checked in segments, each on its own: two threads
// share the reading back of a single huge entry.
constexpr std::uint32_t SegmentSize = 16u << 20;

struct InstalledEntry {
    std::string name;
    std::uint32_t size = 0;
    std::vector<Checksum> segments; // one for an empty entry
};
// Installed entries by the archive's own, case-blind key: a later one of
// the same name replaces an earlier one.
using ExpectedEntries = std::map<std::string, InstalledEntry>;

bool isBookkeeping(const std::string& name)
{
    return std::any_of(std::begin(bookkeepingNames), std::end(bookkeepingNames),
                       [&](const char* b) { return archiveKey(name) == archiveKey(b); });
}

// One of the target's own entries as the run found it: how it is stored,
// and a checksum of its stored bytes, with any encryption that follows the
// entry's place taken off. Every own entry is held to those bytes, wherever
// a compaction moves it: nothing is decompressed, however large the target,
// and an entry that cannot be decoded is checked all the same.
struct OwnEntry {
    std::string name;
    sfmpq::EntryStorage storage;
    std::optional<Checksum> stored; // none when its bytes cannot be read
};
using OwnEntries = std::vector<OwnEntry>;

// The entry as it is stored now; nothing when the archive holds no such entry.
std::optional<OwnEntry> storedEntry(sfmpq::MPQHANDLE archive, const std::string& name)
{
    sfmpq::MPQFILE file = 0;
    if (!sfmpq::SFileOpenFileEx(archive, name.c_str(), 0, &file))
        return std::nullopt;
    OwnEntry entry{name, {}, Checksum()};
    const bool known = sfmpq::MpqGetEntryStorage(file, &entry.storage);
    if (known && !sfmpq::MpqReadStoredEntry(file, [&](const unsigned char* data, std::size_t count) {
            entry.stored->add(data, count);
            return true;
        }))
        entry.stored.reset();
    sfmpq::SFileCloseFile(file);
    return known ? std::optional(std::move(entry)) : std::nullopt;
}

// The target's own entries before the run, those it replaces and its
// bookkeeping aside. An entry that cannot be found now is not held to
// reading back later. Reading stops early, with what it has, once stop is set.
OwnEntries ownEntries(const std::string& archivePath, const std::vector<std::string>& replaced,
                      const std::atomic<bool>& stop)
{
    ArchiveHandle archive(archivePath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    std::set<std::string> skip;
    for (const std::string& name : replaced) {
        skip.insert(archiveKey(name));
        // Looking a name up teaches the archive that name: an entry the run
        // replaces is then listed by it, never under a pseudo name.
        StormFileExists(archive.get(), name);
    }
    for (const char* bookkeeping : bookkeepingNames)
        StormFileExists(archive.get(), bookkeeping);
    std::vector<std::string> names;
    sfmpq::MpqListEntries(archive.get(), names);
    OwnEntries own;
    for (const std::string& name : names) {
        if (stop)
            break;
        if (isBookkeeping(name) || skip.count(archiveKey(name)))
            continue;
        if (std::optional<OwnEntry> entry = storedEntry(archive.get(), name))
            own.push_back(std::move(*entry));
    }
    return own;
}

// Runs work on this thread and, where the system allows, on one more:
// reading entries back is bound by decompression, and a second core halves it.
template <class Work>
void onTwoThreads(Work&& work)
{
    std::optional<std::thread> helper;
    try {
        helper.emplace(work);
    } catch (const std::system_error&) {
        // One thread does it all.
    }
    work();
    if (helper)
        helper->join();
}

// What one thread reads the patched copy through.
class CopyReader {
public:
    explicit CopyReader(const std::string& work) : copy_(work.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY) {}

    bool segmentSame(const InstalledEntry& entry, std::size_t segment) const
    {
        std::uint32_t size = 0;
        const Checksum sum = checksumOfEntry(copy_.get(), entry.name, static_cast<std::uint32_t>(segment * SegmentSize),
                                             SegmentSize, &size);
        return size == entry.size && sum == entry.segments[segment];
    }

    bool ownSame(const OwnEntry& was) const
    {
        const std::optional<OwnEntry> now = storedEntry(copy_.get(), was.name);
        return now && was.stored && now->stored && now->storage.storedSize == was.storage.storedSize
            && now->storage.size == was.storage.size && now->storage.flags == was.storage.flags
            && *now->stored == *was.stored;
    }

private:
    ArchiveHandle copy_;
};

void verifyCopy(const std::string& work, const ExpectedEntries& installed, const OwnEntries& own)
{
    std::vector<std::pair<const InstalledEntry*, std::size_t>> segments;
    for (const auto& [key, entry] : installed)
        for (std::size_t i = 0; i < entry.segments.size(); ++i)
            segments.emplace_back(&entry, i);
    const std::size_t count = segments.size() + own.size();
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::optional<std::size_t> failure; // the first piece found to differ
    onTwoThreads([&] {
        const CopyReader reader(work);
        for (std::size_t i = next++; i < count; i = next++) {
            bool same = false;
            try {
                same = i < segments.size() ? reader.segmentSame(*segments[i].first, segments[i].second)
                                           : reader.ownSame(own[i - segments.size()]);
            } catch (const Exception&) {
                same = false;
            }
            if (!same) {
                std::lock_guard lock(failureMutex);
                failure = std::min(failure.value_or(i), i);
                next = count;
            }
        }
    });
    if (failure)
        throw EVerifyFailed(*failure < segments.size() ? segments[*failure].first->name
                                                       : own[*failure - segments.size()].name);
}

// An entry of the working copy being written; one left unfinished by an
// error is ended without being stored.
class WritingEntry {
public:
    explicit WritingEntry(sfmpq::MPQFILE file) : file_(file) {}
    ~WritingEntry()
    {
        if (file_)
            sfmpq::MpqFinishEntry(file_);
    }
    WritingEntry(const WritingEntry&) = delete;
    WritingEntry& operator=(const WritingEntry&) = delete;
    sfmpq::MPQFILE get() const { return file_; }
    bool finish() { return sfmpq::MpqFinishEntry(std::exchange(file_, 0)); }

private:
    sfmpq::MPQFILE file_;
};

// Copies one package entry into the working copy as it reads it, without a
// disk file between them, and returns the checksums of the bytes it copied.
InstalledEntry copyEntry(sfmpq::MPQHANDLE package, sfmpq::MPQHANDLE archive, const std::string& name,
                         const std::string& folder, const std::function<void(std::uint32_t)>& copied)
{
    const OpenedEntry in(package, name);
    InstalledEntry entry{name, StormFileSize(in.get()), {Checksum()}};
    WritingEntry out(sfmpq::MpqCreateEntry(archive, name.c_str(), entry.size, AddFlags, sfmpq::MAFA_COMPRESS_DEFLATE));
    const auto failed = [&] { return EAddFile(name, sfmpq::MpqDescribeAddFailure(archive), folder); };
    if (!out.get())
        throw failed();
    std::vector<unsigned char> buffer(CopyPiece);
    std::uint32_t done = 0;
    while (done < entry.size) {
        // Pieces never straddle a segment's end.
        const std::uint32_t segmentLeft = SegmentSize - done % SegmentSize;
        const std::uint32_t ask = std::min({entry.size - done, CopyPiece, segmentLeft});
        const std::uint32_t got = StormReadFile(in.get(), buffer.data(), ask);
        entry.segments.back().add(buffer.data(), got);
        if (!sfmpq::MpqWriteEntry(out.get(), buffer.data(), got))
            throw failed();
        done += got;
        if (done % SegmentSize == 0 && done < entry.size)
            entry.segments.emplace_back();
        copied(got);
    }
    if (!out.finish())
        throw failed();
    return entry;
}

} // namespace

EInOutError::EInOutError(int errorCode) : Exception(inOutMessage(errorCode)), code_(errorCode) {}

namespace {

bool isSpecialName(const std::string& name, const std::string& imageEntry)
{
    for (const char* special : bookkeepingNames)
        if (name == special)
            return true;
    return name == "mpqtovrane.ini" || name == imageEntry;
}

// Keeps the names that pass the filter, and each special name once.
class NameFilter {
public:
    NameFilter(const std::string& imageEntry, std::vector<std::string>* dropped)
        : imageEntry_(imageEntry), dropped_(dropped) {}

    bool take(std::string&& name)
    {
        if (isSpecialName(name, imageEntry_)) {
            if (dropped_ && std::find(dropped_->begin(), dropped_->end(), name) == dropped_->end())
                dropped_->push_back(std::move(name));
            return true;
        }
        if (names.size() == PatchListSlots) {
            tooMany = true;
            return false;
        }
        names.push_back(std::move(name));
        return true;
    }

    std::vector<std::string> names;
    bool tooMany = false;

private:
    const std::string& imageEntry_;
    std::vector<std::string>* dropped_;
};

} // namespace

std::vector<std::string> namesToInstall(const std::vector<std::string>& listed, const std::string& imageEntry)
{
    NameFilter filter(imageEntry, nullptr);
    for (const std::string& name : listed)
        if (!filter.take(std::string(name)))
            throw ETooManyFiles();
    return std::move(filter.names);
}

void readListedNames(const std::string& path, const ListFileSplitter::Take& take)
{
    ListFileSplitter splitter;
    readInPieces(path, [&](const char* data, std::size_t count) {
        splitter.feed(data, count, take);
        return !splitter.ended();
    });
    splitter.finish(take);
}

std::vector<std::string> listedNamesToInstall(std::uint32_t package, const std::string& diskPath,
                                              const std::string& imageEntry, std::vector<std::string>* dropped)
{
    StormExtractFile(package, "(listfile)", diskPath, 0);
    NameFilter filter(imageEntry, dropped);
    readListedNames(diskPath, [&](std::string&& name) { return filter.take(std::move(name)); });
    if (filter.tooMany)
        throw ETooManyFiles();
    return std::move(filter.names);
}

std::string workingCopyPath(const std::string& targetPath)
{
    return targetPath + ".patching";
}

std::string outcomeNote(const PatchOutcome& outcome)
{
    return outcome.strongSignatureLost ? "Its strong signature no longer holds." : "";
}

std::string doneText(const PatchOutcome& outcome)
{
    const std::string note = outcomeNote(outcome);
    return note.empty() ? "Done !" : "Done ! " + note;
}

PatchOutcome runPatch(const PatchJob& job, std::vector<std::string>& patchList, PatchProgress& progress)
{
    ArchiveHandle package(job.packagePath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);

    // The target itself is only ever replaced whole, by a rename at the end.
    struct stat targetStat {};
    const std::string target = resolveTarget(job.targetPath, targetStat);
    struct stat packageStat {};
    if (::stat(job.packagePath.c_str(), &packageStat) == 0 && packageStat.st_dev == targetStat.st_dev
        && packageStat.st_ino == targetStat.st_ino)
        throw ETargetIsPackage(job.targetPath);
    // Held until every file of the run beside the target is gone.
    TargetLock lock(target);
    const std::string work = workingCopyPath(target);
    const std::string compactionLeftover = work + ".tmp";
    deleteFile(work);
    deleteFile(compactionLeftover);
    FileRemover workRemover(work);
    FileRemover compactionRemover(compactionLeftover);

    FileRemover tempRemover(job.tempPath);
    patchList = listedNamesToInstall(package.get(), job.tempPath, job.imageEntry);
    // An entry that the package holds but that cannot be opened means a
    // damaged package, not a missing entry: found before anything is written.
    std::vector<std::string> present;
    std::uint64_t totalBytes = 0;
    for (const std::string& name : patchList) {
        sfmpq::MPQFILE file = 0;
        if (sfmpq::SFileOpenFileEx(package.get(), name.c_str(), 0, &file)) {
            present.push_back(name);
            totalBytes += sfmpq::SFileGetFileSize(file, nullptr);
            sfmpq::SFileCloseFile(file);
        } else if (sfmpq::MpqHasEntry(package.get(), name.c_str())) {
            throw ESFileOpenFileEx(name);
        }
    }

    if (int error = copyFile(target, work))
        failWriting(error, job.targetPath);
    // The target's own entries are read from the target itself, which the
    // copy equals byte for byte and which must still be unchanged at the
    // end, on a second thread while the entries are installed.
    std::atomic<bool> stopReading{false};
    std::future<OwnEntries> ownFuture;
    if (job.verify)
        ownFuture = std::async(std::launch::async, ownEntries, target, std::cref(present), std::cref(stopReading));
    struct StopReading {
        std::atomic<bool>& stop;
        ~StopReading() { stop = true; }
    } stopOnError{stopReading};

    // Room for exactly the names to install: a table sized from anything
    // larger would grow with every run on the same target.
    ArchiveHandle archive(work.c_str(), sfmpq::MOAU_OPEN_EXISTING, static_cast<std::uint32_t>(present.size()));
    if (!archive.isOpen())
        throw ETargetOpen(job.targetPath, sfmpq::MpqDescribeRefusal(work.c_str(), sfmpq::MOAU_OPEN_EXISTING));
    PatchOutcome outcome;
    outcome.strongSignatureLost = sfmpq::MpqHasStrongSignature(archive.get());

    ExpectedEntries installed;
    progress.setMaximum(static_cast<int>(patchList.size()) + 1);
    std::uint64_t copiedBytes = 0;
    const auto copied = [&](std::uint32_t count) {
        copiedBytes += count;
        progress.copied(copiedBytes, totalBytes);
    };
    std::size_t next = 0;
    for (const std::string& name : patchList) {
        if (next < present.size() && present[next] == name) {
            ++next;
            progress.setStatus(name + " ...");
            ++(StormFileExists(archive.get(), name) ? outcome.replaced : outcome.added);
            InstalledEntry entry = copyEntry(package.get(), archive.get(), name, folderOf(target), copied);
            outcome.bytes += entry.size;
            if (job.verify)
                installed[archiveKey(name)] = std::move(entry);
        }
        progress.step();
        progress.idle();
    }
    package.close();

    // A refused compaction (names the archive does not list) leaves every
    // entry in place; only the reclaimed space is lost.
    sfmpq::MpqCompactArchive(archive.get());
    progress.setStatus("Finalizing MPQ archive...");
    progress.idle();
    if (!archive.close())
        throw ETargetWrite(job.targetPath);
    if (job.afterWrite)
        job.afterWrite(work);

    // The copy must be on disk before it takes the target's place, and keep
    // the target's permissions and, where allowed, its owner. Writing it out
    // waits on the disk while reading it back works from memory: both at once.
    ::chmod(work.c_str(), targetStat.st_mode & 07777);
    if (::geteuid() == 0 && ::chown(work.c_str(), targetStat.st_uid, targetStat.st_gid) != 0) {
        // The owner cannot always be kept; the content and mode matter more.
    }
    std::future<bool> synced = std::async(std::launch::async, syncPath, std::cref(work), O_RDONLY);
    if (job.verify)
        verifyCopy(work, installed, ownFuture.get());
    if (!synced.get())
        throw ETargetWrite(job.targetPath);
    // Another program may have replaced or changed the target meanwhile:
    // its version wins over a copy of what was there before.
    struct stat now {};
    if (::stat(target.c_str(), &now) != 0 || !sameFile(now, targetStat))
        throw ETargetChanged(job.targetPath);
    // The file system frees the replaced archive's space when its last
    // descriptor closes, which for a large archive takes a noticeable
    // moment: that happens behind the run, not before "Done".
    FileDescriptor replaced(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    if (::rename(work.c_str(), target.c_str()) != 0)
        throw ETargetWrite(job.targetPath);
    workRemover.keep();
    syncPath(folderOf(target), O_RDONLY | O_DIRECTORY);
    closeInBackground(replaced.release());

    progress.step();
    return outcome;
}

} // namespace tovrane
