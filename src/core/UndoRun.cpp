#include "UndoRun.h"

#include "ChangeChoice.h"

#include "AppendAndSwitch.h"
#include "ArchiveHandle.h"
#include "RecordMatch.h"
#include "TargetFiles.h"
#include "Verification.h"
#include "storm.h"

namespace tovrane {

namespace {

// A run made in place, with nothing else changed since, is taken out by
// giving the target back byte for byte: its old header and length. The
// entries' file times, the tables' order and the space they took are then
// as they were, which putting the originals back cannot give.
bool undoExactly(const std::string& target, const UndoRecord& record, const ChangeOptions& options,
                 PatchProgress& progress)
{
    progress.setMaximum(1);
    progress.setStatus("Finalizing MPQ archive...");
    progress.idle();
    RecordRemoval removal(record);
    try {
        if (!switchBack(
                target, *record.reversal, [&](const std::string& state) { removal.atCommitPoint(state); },
                options.appendObserver))
            return false;
    } catch (const ESwitchBackUnfinished&) {
        removal.leaveToSettle();
        throw;
    }
    if (const std::optional<std::string> why = removal.commit())
        throw ERecordLeft(record.path, *why);
    progress.step();
    return true;
}

} // namespace

void checkRecord(const UndoRecord& record)
{
    const platform::ReadFailures failures;
    const ArchiveHandle archive(record.path.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    if (!archive.isOpen())
        throw ERecordUnreadable(record.path, failures.cause());
    checkOriginals(record, archive.get());
}

UndoPlan planUndo(const std::string& target, const std::string& shownPath)
{
    const std::vector<UndoRecord> records = readRecords(target);
    if (records.empty())
        throw ENothingToUndo(shownPath);
    UndoPlan plan{records.front(), {}};
    const UndoRecord& record = plan.record;
    plan.changed = changedSince(target, record);
    if (looksStale(record, plan.changed))
        throw ERecordStale(shownPath);
    if (!plan.changed.empty())
        return plan;
    // Given back byte for byte, the target needs none of the originals.
    plan.exact = record.reversal && canSwitchBack(target, *record.reversal);
    if (plan.exact)
        return plan;
    checkRecord(record);
    plan.originalsChecked = true;
    // An added entry gone since cannot be taken out: one the record holds
    // no checksum of (a record of an earlier version, or one written by
    // hand) is judged by its name alone.
    plan.changed = absentFrom(target, record.added);
    return plan;
}

UndoRecord undoLastRun(const ChangeOptions& options, PatchProgress& progress)
{
    platform::FileStatus targetStat;
    const std::string target = resolveTarget(options.targetPath, targetStat);
    TargetLock lock(target);
    settleLeftovers(target);
    const UndoPlan plan = planUndo(target, options.targetPath);
    const UndoRecord& record = plan.record;
    if (!plan.changed.empty())
        throw EUndoConflict(plan.changed);

    if (plan.exact && undoExactly(target, record, options, progress))
        return record;

    const platform::ReadFailures failures;
    ArchiveHandle originals(record.path.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    if (!originals.isOpen())
        throw ERecordUnreadable(record.path, failures.cause());
    if (!plan.originalsChecked)
        checkOriginals(record, originals.get());
    std::vector<EntryName> names = record.replaced;
    names.insert(names.end(), record.added.begin(), record.added.end());
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < record.replaced.size(); ++i)
        bytes += StormFileSize(OpenedEntry(originals.get(), originalEntryName(i)).get());

    // The originals go back the way the target stores its entries now.
    const CompressionChoice compression = chooseCompression(target, options.compression, options.compressionAskedBy);
    const std::unique_ptr<TargetChange> changing = chooseChange(
        options, target, targetStat, appendableChange(target, names.size(), bytes, compression.method),
        compression.method);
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

std::vector<UndoRecord> forgetStaleRecords(const std::string& targetPath)
{
    platform::FileStatus targetStat;
    const std::string target = resolveTarget(targetPath, targetStat);
    TargetLock lock(target);
    settleLeftovers(target);
    const std::vector<UndoRecord> records = readRecords(target);
    const std::vector<bool> stale = staleRecords(target, records);
    std::vector<UndoRecord> forgotten;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!stale[i])
            continue;
        forgetRecord(records[i]);
        forgotten.push_back(records[i]);
    }
    return forgotten;
}

} // namespace tovrane
