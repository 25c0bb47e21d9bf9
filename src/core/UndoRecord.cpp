#include "UndoRecord.h"

#include "ArchiveHandle.h"
#include "FileSystem.h"
#include "Paths.h"
#include "RecordFolder.h"
#include "SideFiles.h"
#include "TargetFiles.h"
#include "storm.h"

#include <cerrno>
#include <map>

namespace tovrane {

namespace {

UndoRecord readRecord(const std::string& path, std::uint64_t number)
{
    const platform::ReadFailures failures;
    UndoRecord record;
    record.number = number;
    record.path = path;
    sideFileExists(path);
    const platform::FileStatus st = platform::statusOf(path);
    record.bytes = st.size;
    const ArchiveHandle archive(path.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    if (st.kind != platform::FileKind::Regular || !archive.isOpen()
        || !StormFileExists(archive.get(), RecordMetadataEntry))
        throw ERecordUnreadable(path, failures.cause());
    std::string text;
    try {
        const OpenedEntry entry(archive.get(), RecordMetadataEntry);
        const std::uint32_t size = StormFileSize(entry.get());
        if (size > MaxRecordMetadataSize)
            throw ERecordUnreadable(path, failures.cause());
        text.resize(size);
        for (std::size_t done = 0; done < text.size();)
            done += StormReadFile(entry.get(), text.data() + done, static_cast<std::uint32_t>(text.size() - done));
    } catch (const Exception&) {
        throw ERecordUnreadable(path, failures.cause());
    }
    Parsed<RecordMetadata> metadata = parseRecordMetadata(text);
    if (!metadata)
        throw ERecordUnreadable(path, failures.cause());
    static_cast<RecordMetadata&>(record) = std::move(*metadata);
    for (std::size_t i = 0; i < record.replaced.size(); ++i)
        if (!StormFileExists(archive.get(), originalEntryName(i)))
            throw ERecordUnreadable(path, failures.cause());
    return record;
}

} // namespace

void checkOriginals(const UndoRecord& record, sfmpq::MPQHANDLE archive)
{
    const platform::ReadFailures failures;
    for (std::size_t i = 0; i < record.originalDigests.size(); ++i) {
        try {
            if (checksumOfEntry(archive, originalEntryName(i)).digest() != record.originalDigests[i])
                throw ERecordUnreadable(record.path, failures.cause());
        } catch (const Exception&) {
            throw ERecordUnreadable(record.path, failures.cause());
        }
    }
}

std::vector<UndoRecord> readRecords(const std::string& target)
{
    const std::string folder = checkedFolder(target);
    // Read as the next run will settle them, without settling anything.
    std::map<std::uint64_t, std::string> records = countingRecords(target, folder);
    if (const std::optional<std::uint64_t> undone = undoneNewest(target, folder, records))
        records.erase(*undone);
    std::vector<UndoRecord> read;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        read.push_back(readRecord(it->second, it->first));
        read.back().reversal = readState(numberedPath(folder, it->first, recordfile::Reverse));
    }
    return read;
}

void forgetRecord(const UndoRecord& record)
{
    const std::string folder = folderOf(record.path);
    if (const int error = platform::removeFile(record.path); error && error != ENOENT)
        throw ERecordForget(record.path, platform::errorCause(error));
    platform::syncFolder(folder);
    deleteFile(numberedPath(folder, record.number, recordfile::Reverse));
    platform::removeEmptyFolder(folder);
}

RecordRemoval::RecordRemoval(const UndoRecord& record)
    : folder_(folderOf(record.path)), recordPath_(record.path),
      markerPath_(numberedPath(folder_, record.number, recordfile::Undoing)),
      reversePath_(numberedPath(folder_, record.number, recordfile::Reverse))
{
}

RecordRemoval::~RecordRemoval()
{
    if (!committed_)
        deleteFile(markerPath_);
}

void RecordRemoval::atCommitPoint(const std::string& state)
{
    writeDurably(markerPath_, state, folder_);
}

std::optional<std::string> RecordRemoval::commit()
{
    committed_ = true;
    if (const int error = platform::removeFile(recordPath_); error && error != ENOENT)
        return platform::errorCause(error);
    platform::syncFolder(folder_);
    deleteFile(markerPath_);
    deleteFile(reversePath_);
    // The last record gone, the folder goes too; one that holds more stays.
    platform::removeEmptyFolder(folder_);
    return std::nullopt;
}

} // namespace tovrane
