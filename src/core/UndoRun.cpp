#include "UndoRun.h"

#include "ArchiveHandle.h"
#include "TargetFiles.h"
#include "Verification.h"
#include "storm.h"

#include <sys/stat.h>

namespace tovrane {

namespace {

bool sameAsInstalled(sfmpq::MPQHANDLE archive, const RecordedEntry& entry)
{
    if (!StormFileExists(archive, entry.name, entry.locale))
        return false;
    try {
        for (std::size_t i = 0; i < entry.digests.size(); ++i) {
            std::uint32_t size = 0;
            const Checksum sum = checksumOfEntry(archive, entry.name, static_cast<std::uint32_t>(i * SegmentSize),
                                                 SegmentSize, &size, entry.locale);
            if (size != entry.size || sum.digest() != entry.digests[i])
                return false;
        }
        // A grown entry has more segments than were recorded.
        return entry.digests.size() == std::max<std::size_t>(1, (entry.size + SegmentSize - 1) / SegmentSize);
    } catch (const Exception&) {
        return false;
    }
}

} // namespace

std::vector<std::string> changedSince(const std::string& targetPath, const UndoRecord& record)
{
    const ArchiveHandle archive(targetPath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    if (!archive.isOpen())
        throw ETargetOpen(targetPath, sfmpq::MpqDescribeRefusal(targetPath.c_str(), sfmpq::MOAU_OPEN_EXISTING));
    std::vector<std::string> changed;
    for (const RecordedEntry& entry : record.installed)
        if (!sameAsInstalled(archive.get(), entry))
            changed.push_back(entry.name);
    return changed;
}

void checkRecord(const UndoRecord& record)
{
    const ArchiveHandle archive(record.path.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    if (!archive.isOpen())
        throw ERecordUnreadable(record.path);
    checkOriginals(record, archive.get());
}

UndoRecord undoLastRun(const ChangeOptions& options, PatchProgress& progress)
{
    struct stat targetStat {};
    const std::string target = resolveTarget(options.targetPath, targetStat);
    TargetLock lock(target);
    settleLeftovers(target);
    const std::vector<UndoRecord> records = readRecords(target);
    if (records.empty())
        throw ENothingToUndo(options.targetPath);
    const UndoRecord& record = records.front();
    if (const std::vector<std::string> changed = changedSince(target, record); !changed.empty())
        throw EUndoConflict(changed);

    ArchiveHandle originals(record.path.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    if (!originals.isOpen())
        throw ERecordUnreadable(record.path);
    checkOriginals(record, originals.get());
    std::vector<EntryName> names = record.replaced;
    names.insert(names.end(), record.added.begin(), record.added.end());
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < record.replaced.size(); ++i)
        bytes += StormFileSize(OpenedEntry(originals.get(), originalEntryName(i)).get());

    // The originals go back the way the target stores its entries now.
    const CompressionChoice compression = chooseCompression(target, options.compression, options.compressionAskedBy);
    const std::unique_ptr<TargetChange> changing =
        chooseChange(options, target, targetStat, names.size(), bytes, compression.method);
    TargetChange& change = *changing;
    change.begin(names, true);
    progress.setMaximum(static_cast<int>(names.size()) + 1);
    ExpectedEntries expected;
    std::uint64_t copiedBytes = 0;
    const auto copied = [&](std::uint32_t count) {
        copiedBytes += count;
        progress.copied(copiedBytes, bytes);
    };
    for (std::size_t i = 0; i < record.replaced.size(); ++i) {
        const EntryName& copy = record.replaced[i];
        progress.setStatus(copy.name + " ...");
        expected[archiveKey(copy)] = change.install(originals.get(), originalEntryName(i), copy, copied);
        progress.step();
        progress.idle();
    }
    originals.close();
    for (const EntryName& copy : record.added) {
        progress.setStatus(copy.name + " ...");
        change.remove(copy);
        expected[archiveKey(copy)] = InstalledEntry{copy.name, 0, {}, true, copy.locale};
        progress.step();
        progress.idle();
    }

    change.compact();
    progress.setStatus("Finalizing MPQ archive...");
    progress.idle();
    RecordRemoval removal(record);
    change.setCommitHook([&](const std::string& state) { removal.atCommitPoint(state); });
    change.write();
    change.verify(expected);
    change.commit();
    if (const std::optional<std::string> why = removal.commit())
        throw ERecordLeft(record.path, *why);
    progress.step();
    return record;
}

} // namespace tovrane
