// A patch run, step by step: the package's names, the lock, the plan
// (RunPlan.h), the change of the target, the entries, verification and the
// commit. How the target is
// changed is the change's own (TargetChange.h); what verification compares,
// Verification.h.

#include "PatchRun.h"

#include "ArchiveHandle.h"
#include "ChangeChoice.h"
#include "Paths.h"
#include "RunPlan.h"
#include "TargetFiles.h"
#include "UndoRecord.h"
#include "Verification.h"

#include <memory>
#include <optional>

namespace tovrane {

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

    platform::FileStatus targetStat;
    const std::string target = resolveTarget(job.targetPath, targetStat);
    if (platform::identityOf(job.packagePath) == targetStat.identity)
        throw ETargetIsPackage(job.targetPath);
    // Held until every file of the run beside the target is gone.
    TargetLock lock(target);
    // What a killed run left beside the target goes first, whichever way
    // this run takes.
    settleLeftovers(target);

    FileRemover tempRemover(job.tempPath);
    // The target as it is, opened once for every step that reads it before
    // the change begins: each open of an archive reads all its names.
    std::optional<ArchiveHandle> before;
    before.emplace(target.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    const sfmpq::MPQHANDLE view = before->get();
    const RunPlan plan = planRun(package.get(), job.tempPath, target, view, job);
    patchList = plan.listed;
    PatchOutcome outcome;
    outcome.compression = plan.compression;
    outcome.keptUnreached = plan.keptUnreached;
    outcome.localized = plan.localized;
    const std::vector<EntryName>& copies = plan.copies;
    const std::uint64_t totalBytes = plan.bytes;
    const std::unique_ptr<TargetChange> changing = chooseChange(job, target, targetStat, plan.appendable,
                                                                plan.compression.method, view);
    TargetChange& change = *changing;
    change.begin(copies, job.verify);
    before.reset();

    // A record keeps what the run adds and replaces, each copy once, as the
    // target is now.
    std::vector<EntryName> added, replaced;
    std::optional<RecordWriter> record;
    if (job.undoRecord) {
        for (const EntryName& copy : copies)
            (change.holds(copy) ? replaced : added).push_back(copy);
        record.emplace(target, job.undoRecord->title, job.undoRecord->package);
        record->keepOriginals(target, replaced);
    }

    outcome.strongSignatureLost = change.hasStrongSignature();
    ExpectedEntries installed;
    progress.setMaximum(static_cast<int>(patchList.size()) + 1);
    std::uint64_t copiedBytes = 0;
    const auto copied = [&](std::uint32_t count) {
        copiedBytes += count;
        progress.copied(copiedBytes, totalBytes);
    };
    std::size_t next = 0;
    for (const std::string& name : patchList) {
        if (next < plan.entries.size() && plan.entries[next].name == name) {
            ++next;
            progress.setStatus(name + " ...");
            for (const EntryName& copy : plan.copiesOf.at(archiveKey(name))) {
                ++(change.holds(copy) ? outcome.replaced : outcome.added);
                InstalledEntry entry = change.install(package.get(), name, copy, copied);
                outcome.bytes += entry.size;
                if (job.verify || record)
                    installed[archiveKey(copy)] = std::move(entry);
            }
        }
        progress.step();
        progress.idle();
    }
    package.close();

    change.compact();
    progress.setStatus("Finalizing MPQ archive...");
    progress.idle();
    if (record) {
        record->write(added, installed);
        change.setCommitHook([&](const std::string& state) { record->atCommitPoint(state); });
    }
    change.write();
    if (job.verify)
        change.verify(installed);
    change.commit();
    if (record)
        record->commit(change.reversal());

    progress.step();
    return outcome;
}

} // namespace tovrane
