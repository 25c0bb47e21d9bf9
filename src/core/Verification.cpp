#include "Verification.h"

#include "ArchiveHandle.h"
#include "File.h"
#include "ListFile.h"
#include "PatchErrors.h"
#include "Process.h"
#include "Target.h"
#include "storm.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace tovrane {

Checksum checksumOfEntry(sfmpq::MPQHANDLE archive, const std::string& name, std::uint32_t start, std::uint32_t length,
                         std::uint32_t* size, std::uint16_t locale)
{
    const OpenedEntry entry(archive, name, locale);
    const sfmpq::MPQFILE file = entry.get();
    const std::uint32_t total = StormFileSize(file);
    if (size)
        *size = total;
    // A start equal to the size is allowed and gives the checksum of no bytes, which is how an
    // empty entry's single segment compares. The test also keeps total - start below from wrapping
    // around.
    if (start > total || (start > 0 && !sfmpq::MpqSeekEntry(file, start)))
        throw ESFileReadFile();
    Checksum sum;
    // Cuts the length to what the entry holds: from 32 MiB into a 40 MiB entry, a 16 MiB segment
    // reads 8 MiB.
    std::uint32_t remaining = std::min(length, total - start);
    std::vector<unsigned char> buffer(CopyPiece);
    while (remaining > 0) {
        const std::uint32_t got = StormReadFile(file, buffer.data(), std::min<std::uint32_t>(remaining, CopyPiece));
        sum.add(buffer.data(), got);
        remaining -= got;
    }
    return sum;
}

std::string archiveKey(std::string name)
{
    // A plain range test, not toupper: bytes outside a to z, such as those of accented letters,
    // stay as they are whatever the C locale.
    for (char& c : name) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

std::string archiveKey(const EntryName& entry)
{
    // The neutral copy's key is the bare name, so it equals archiveKey(name); "Readme.txt" in
    // German (0x407) becomes "README.TXT|1031". Copies in different languages therefore never
    // displace one another in ExpectedEntries.
    return archiveKey(entry.name) + (entry.locale ? "|" + std::to_string(entry.locale) : std::string());
}

bool isBookkeeping(const std::string& name)
{
    return std::any_of(std::begin(bookkeepingNames), std::end(bookkeepingNames),
                       [&](const char* b) { return archiveKey(name) == archiveKey(b); });
}

std::optional<OwnEntry> storedEntry(sfmpq::MPQHANDLE archive, const std::string& name, std::uint16_t locale)
{
    sfmpq::MPQFILE file = 0;
    if (locale == 0 ? !sfmpq::SFileOpenFileEx(archive, name.c_str(), 0, &file)
                    : !sfmpq::MpqOpenEntryInLocale(archive, name.c_str(), locale, &file))
        return std::nullopt;
    OwnEntry entry{name, locale, {}, Checksum(), {}};
    // Two failures are told apart: without storage details there is no entry to return, while
    // unreadable bytes drop only the checksum and the entry is still returned.
    const bool known = sfmpq::MpqGetEntryStorage(file, &entry.storage);
    if (known && !sfmpq::MpqReadStoredEntry(file, [&](const unsigned char* data, std::size_t count) {
            entry.stored->add(data, count);
            return true;
        }))
        entry.stored.reset();
    sfmpq::SFileCloseFile(file);
    return known ? std::optional(std::move(entry)) : std::nullopt;
}

namespace {

// The row a pseudo name ("File00000012.xxx") stands for.
std::optional<std::uint32_t> pseudoNameRow(const std::string& name)
{
    // The last x is read with %c because sscanf does not report a mismatch in text after its last
    // conversion. A count of 2 thus proves that ".xx" matched too, and the length test rules out
    // shorter numbers and longer tails. "File00000012.xxx" gives 12.
    unsigned row = 0;
    char tail = 0;
    if (name.size() == 16 && std::sscanf(name.c_str(), "File%8u.xx%c", &row, &tail) == 2 && tail == 'x')
        return row;
    return std::nullopt;
}

std::string pseudoName(std::uint32_t row)
{
    // Has to stay the reverse of pseudoNameRow: row 12 is padded to eight digits,
    // "File00000012.xxx".
    char name[32];
    std::snprintf(name, sizeof name, "File%08u.xxx", static_cast<unsigned>(row));
    return name;
}

OwnEntries ownEntriesRead(const std::string& archivePath, const std::vector<EntryName>& replaced,
                          const std::atomic<bool>& stop)
{
    ArchiveHandle archive(archivePath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    std::set<std::string> skip;
    for (const EntryName& entry : replaced) {
        skip.insert(archiveKey(entry));
        // Looking a name up teaches the archive that name: an entry the run
        // replaces is then listed by it, never under a pseudo name.
        StormFileExists(archive.get(), entry.name, entry.locale);
    }
    for (const char* bookkeeping : bookkeepingNames)
        StormFileExists(archive.get(), bookkeeping);
    std::vector<std::string> names;
    std::vector<std::uint16_t> locales;
    sfmpq::MpqListEntries(archive.get(), names, &locales);
    OwnEntries own;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (stop)
            break;
        if (isBookkeeping(names[i]) || skip.count(archiveKey(EntryName{names[i], locales[i]})))
            continue;
        std::optional<OwnEntry> entry = storedEntry(archive.get(), names[i], locales[i]);
        if (!entry)
            continue;
        if (const std::optional<std::uint32_t> row = pseudoNameRow(names[i])) {
            entry->unnamed = sfmpq::MpqNameHashes(archivePath.c_str(), *row);
            if (!entry->unnamed)
                continue; // no slot names it: nothing can find it, nor hold it to anything
        }
        own.push_back(std::move(*entry));
    }
    // StormLib lists a row that several slots name once, under one name:
    // the other copies of its bytes are held to them too.
    std::set<std::string> held = skip;
    for (const OwnEntry& entry : own)
        held.insert(archiveKey(EntryName{entry.name, entry.locale}));
    const auto candidates = [&] {
        std::vector<std::string> known = names;
        if (const std::optional<std::string> list = ownEntryContent(archive.get(), "(listfile)")) {
            const std::vector<std::string> listed = splitListFile(*list);
            known.insert(known.end(), listed.begin(), listed.end());
        }
        return known;
    };
    for (const auto& [name, locale] : sfmpq::MpqCopiesOnSharedRows(archivePath.c_str(), candidates)) {
        if (stop || isBookkeeping(name) || !held.insert(archiveKey(EntryName{name, locale})).second)
            continue;
        if (std::optional<OwnEntry> entry = storedEntry(archive.get(), name, locale))
            own.push_back(std::move(*entry));
    }
    return own;
}

} // namespace

OwnEntries ownEntries(const std::string& archivePath, const std::vector<EntryName>& replaced,
                      const std::atomic<bool>& stop)
{
    // What a refused read leaves out would never be held to anything. A
    // read that failed once is tried again; one that fails again stops the
    // run, naming the cause.
    for (int attempt = 0;; ++attempt) {
        const platform::ReadFailures failures;
        OwnEntries own = ownEntriesRead(archivePath, replaced, stop);
        if (!failures.error())
            return own;
        if (attempt == 1)
            throw ETargetUnreadable(archivePath, platform::errorCause(failures.error()));
    }
}

InstalledEntry streamEntry(sfmpq::MPQHANDLE package, const std::string& from, const std::string& name,
                           const std::function<void(std::uint32_t size)>& begin,
                           const std::function<void(const unsigned char*, std::uint32_t)>& sink,
                           const std::function<void(std::uint32_t)>& copied)
{
    const OpenedEntry in(package, from);
    // Starts with one checksum, so that an empty entry still has a segment and is read back like
    // the others.
    InstalledEntry entry{name, StormFileSize(in.get()), {Checksum()}};
    begin(entry.size);
    std::vector<unsigned char> buffer(CopyPiece);
    std::uint32_t done = 0;
    while (done < entry.size) {
        // Ends a piece at the segment's end even when reads came back short: with 10 bytes left in
        // the segment, only 10 are asked for. The segments then start where segmentSame will look
        // for them.
        const std::uint32_t segmentLeft = SegmentSize - done % SegmentSize;
        const std::uint32_t ask = std::min({entry.size - done, CopyPiece, segmentLeft});
        const std::uint32_t got = StormReadFile(in.get(), buffer.data(), ask);
        entry.segments.back().add(buffer.data(), got);
        sink(buffer.data(), got);
        done += got;
        // A new segment is opened only when bytes follow, so an entry of exactly 32 MiB has two
        // segments and no empty third.
        if (done % SegmentSize == 0 && done < entry.size)
            entry.segments.emplace_back();
        copied(got);
    }
    return entry;
}

namespace {

// How much a reader reads back before one more pays: each opens the
// archive, which reads its tables, list and attributes, and closing them
// at once contends where the tables are large. A small change of a large
// archive is read back by one reader; a large entry on every usable core.
constexpr std::uint64_t BytesPerReader = 8u << 20;

// Runs work on this thread and, for much work and where the system allows,
// on more: reading entries back is bound by decompression.
template <class Work> void onReaders(Work&& work, std::uint64_t bytes)
{
    const std::uint64_t wanted = std::min<std::uint64_t>(bytes / BytesPerReader + 1, platform::usableCores());
    std::vector<std::thread> helpers;
    try {
        while (helpers.size() + 1 < wanted)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // The threads there are do it all.
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
}

// What one thread reads the changed archive through.
class CopyReader {
public:
    explicit CopyReader(const std::string& path)
        : path_(path), copy_(path.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY)
    {
    }

    bool isOpen() const { return copy_.isOpen(); }

    bool segmentSame(const InstalledEntry& entry, std::size_t segment) const
    {
        std::uint32_t size = 0;
        // The cast loses nothing: a segment after the first exists only where its start lies below
        // the entry's 32-bit size.
        const Checksum sum = checksumOfEntry(copy_.get(), entry.name, static_cast<std::uint32_t>(segment * SegmentSize),
                                             SegmentSize, &size, entry.locale);
        // The whole entry's size is compared with each segment; otherwise an entry with extra
        // bytes after its last full segment could pass.
        return size == entry.size && sum == entry.segments[segment];
    }

    bool ownSame(const OwnEntry& was) const
    {
        std::string name = was.name;
        // The old pseudo name is of no use once rows have moved. The hashes find the present row,
        // and the name is built anew: what was File00000012.xxx may now be File00000007.xxx.
        if (was.unnamed) {
            const std::optional<std::uint32_t> row = sfmpq::MpqRowOfNameHashes(path_.c_str(), *was.unnamed);
            if (!row)
                return false;
            name = pseudoName(*row);
        }
        const std::optional<OwnEntry> now = storedEntry(copy_.get(), name, was.locale);
        // Stricter than equal content: an entry compressed anew, or with other flags, counts as
        // different. So does one whose checksum is missing on either side.
        return now && was.stored && now->stored && now->storage.storedSize == was.storage.storedSize
            && now->storage.size == was.storage.size && now->storage.flags == was.storage.flags
            && *now->stored == *was.stored;
    }

private:
    std::string path_;
    ArchiveHandle copy_;
};

} // namespace

void verifyResult(const std::string& path, const ExpectedEntries& installed, const OwnEntries& own)
{
    std::vector<std::pair<const InstalledEntry*, std::size_t>> segments;
    std::optional<ArchiveHandle> changed;
    for (const auto& [key, entry] : installed) {
        if (entry.removed) {
            const platform::ReadFailures failures;
            if (!changed)
                changed.emplace(path.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
            // Copies of other languages stay; an entry the library leaves
            // out of its own table still counts for the neutral copy.
            if (!changed->isOpen() || StormFileExists(changed->get(), entry.name, entry.locale)
                || (entry.locale == 0 && sfmpq::MpqLocalesOf(changed->get(), entry.name.c_str()).empty()
                    && sfmpq::MpqHasEntry(changed->get(), entry.name.c_str()))) {
                if (failures.error())
                    throw EVerifyUnreadable(path, platform::errorCause(failures.error()));
                throw EVerifyFailed(entry.name);
            }
            continue;
        }
        for (std::size_t i = 0; i < entry.segments.size(); ++i)
            segments.emplace_back(&entry, i);
    }
    const std::size_t count = segments.size() + own.size();
    std::uint64_t bytes = 0;
    for (const auto& [entry, segment] : segments)
        bytes += std::min<std::uint64_t>(SegmentSize, entry->size - segment * SegmentSize);
    for (const OwnEntry& was : own)
        bytes += was.storage.storedSize;
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::optional<std::size_t> failure; // the first piece found to differ
    int readError = 0;                  // of a read the system refused, where one stopped a piece
    onReaders(
        [&] {
            // A piece that fails after the disk refused a read of it proves
            // nothing about its bytes: it is read once more, and a read that
            // fails again is a read error, not a difference.
            std::optional<CopyReader> reader;
            int openError = 0;
            for (int attempt = 0; attempt < 2 && !(reader && reader->isOpen()); ++attempt) {
                const platform::ReadFailures failures;
                reader.emplace(path);
                openError = failures.error();
            }
            for (std::size_t i = next++; i < count; i = next++) {
                bool same = false;
                int error = reader->isOpen() ? 0 : openError;
                for (int attempt = 0; attempt < 2 && reader->isOpen(); ++attempt) {
                    const platform::ReadFailures failures;
                    try {
                        same = i < segments.size() ? reader->segmentSame(*segments[i].first, segments[i].second)
                                                   : reader->ownSame(own[i - segments.size()]);
                    } catch (const Exception&) {
                        same = false;
                    }
                    error = same ? 0 : failures.error();
                    if (same || !error)
                        break;
                }
                if (!same) {
                    std::lock_guard lock(failureMutex);
                    if (error)
                        readError = readError ? readError : error;
                    else
                        failure = std::min(failure.value_or(i), i);
                    next = count;
                }
            }
        },
        bytes);
    if (readError)
        throw EVerifyUnreadable(path, platform::errorCause(readError));
    if (failure)
        throw EVerifyFailed(*failure < segments.size() ? segments[*failure].first->name
                                                       : own[*failure - segments.size()].name);
}

} // namespace tovrane
