// A patch run, step by step: the package's names, the lock, the change of
// the target, the entries, verification and the commit. How the target is
// changed is the change's own (TargetChange.h); what verification compares,
// Verification.h.

#include "PatchRun.h"

#include "ArchiveHandle.h"
#include "AppendAndSwitch.h"
#include "CopyAndRename.h"
#include "SideFiles.h"
#include "Target.h"
#include "TargetFiles.h"
#include "UndoRecord.h"
#include "Verification.h"
#include "storm.h"


#include <map>
#include <memory>
#include <optional>
#include <set>


namespace tovrane {

namespace {

// The names of the list that the package holds, each once (a name listed
// again, in any letter case, is the same entry), with their total size. An
// entry that the package holds but that cannot be opened means a damaged
// package, not a missing entry: found before anything is written.
std::vector<std::string> presentEntries(sfmpq::MPQHANDLE package, const std::vector<std::string>& names,
                                        std::uint64_t& totalBytes)
{
    std::vector<std::string> present;
    std::set<std::string> seen;
    for (const std::string& name : names) {
        if (!seen.insert(archiveKey(name)).second)
            continue;
        sfmpq::MPQFILE file = 0;
        if (sfmpq::SFileOpenFileEx(package, name.c_str(), 0, &file)) {
            present.push_back(name);
            totalBytes += sfmpq::SFileGetFileSize(file, nullptr);
            sfmpq::SFileCloseFile(file);
        } else if (sfmpq::MpqHasEntry(package, name.c_str())) {
            throw ESFileOpenFileEx(name);
        }
    }
    return present;
}

// The copies of each name a run installs, by name: the one of the language
// asked for (the neutral one unless told), and with allLocales every copy
// the target holds besides. In copies, each once, in the names' order; in
// localized, the names the target also holds in languages left alone.
std::map<std::string, std::vector<EntryName>> copiesToInstall(const std::vector<std::string>& names,
                                                             const PatchJob& job, std::vector<EntryName>& copies,
                                                             std::vector<LocalizedName>& localized,
                                                             sfmpq::MPQHANDLE archive)
{
    std::map<std::string, std::vector<EntryName>> byName;
    for (const std::string& name : names) {
        if (byName.count(archiveKey(name)))
            continue;
        std::vector<EntryName>& mine = byName[archiveKey(name)];
        mine.push_back({name, job.locale});
        OtherCopies others = otherCopies(archive, name, job.locale, job.allLocales);
        for (std::uint16_t locale : others.replaced)
            mine.push_back({name, locale});
        if (!others.left.empty())
            localized.push_back({name, std::move(others.left)});
        copies.insert(copies.end(), mine.begin(), mine.end());
    }
    return byName;
}

// The bytes of the copies beyond the first that each name is installed as.
std::uint64_t extraCopyBytes(sfmpq::MPQHANDLE package, const std::vector<std::string>& names,
                             const std::map<std::string, std::vector<EntryName>>& copiesOf)
{
    std::uint64_t bytes = 0;
    for (const std::string& name : names)
        if (const std::size_t copies = copiesOf.at(archiveKey(name)).size(); copies > 1)
            bytes += std::uint64_t(copies - 1) * StormFileSize(OpenedEntry(package, name).get());
    return bytes;
}

} // namespace

std::string workingCopyPath(const std::string& targetPath)
{
    return targetPath + ".patching";
}

std::unique_ptr<TargetChange> chooseChange(const ChangeOptions& options, const std::string& target,
                                           const platform::FileStatus& targetStat, std::size_t names,
                                           std::uint64_t bytes, Compression method, sfmpq::MPQHANDLE opened)
{
    // Our own writer compresses on every core, in place or on a copy.
    const bool appendable = method != Compression::None && AppendAndSwitch::suits(target, names, bytes, opened);
    std::unique_ptr<TargetChange> change;
    if (targetStat.size >= options.inPlaceFrom && appendable)
        change = std::make_unique<AppendAndSwitch>(target, options.targetPath, options.appendObserver, opened);
    else
        change = std::make_unique<CopyAndRename>(target, targetStat, options.targetPath, options.afterWrite,
                                                 appendable, opened);
    change->setCompression(method);
    return change;
}

void settleLeftovers(const std::string& target)
{
    recoverInterruptedChange(target);
    // A leftover copy, or a link in its place, goes; a folder there is the
    // user's and stops the run before it is written into.
    for (const std::string& copy : {workingCopyPath(target), workingCopyPath(target) + ".tmp"}) {
        deleteFile(copy);
        sideFileExists(copy);
    }
    settleRecords(target);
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
    patchList = listedNamesToInstall(package.get(), job.tempPath, job.imageEntry);
    std::uint64_t totalBytes = 0;
    const std::vector<std::string> present = presentEntries(package.get(), patchList, totalBytes);

    // The target as it is, opened once for every step that reads it before
    // the change begins: each open of an archive reads all its names.
    std::optional<ArchiveHandle> before;
    before.emplace(target.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    const sfmpq::MPQHANDLE view = before->get();
    PatchOutcome outcome;
    outcome.compression = chooseCompression(target, job.compression, job.compressionAskedBy, view);
    outcome.keptUnreached = unreachedEntries(target);
    std::vector<EntryName> copies;
    const std::map<std::string, std::vector<EntryName>> copiesOf =
        copiesToInstall(present, job, copies, outcome.localized, view);
    // A name installed as several copies is copied as often.
    if (copies.size() > copiesOf.size())
        totalBytes += extraCopyBytes(package.get(), present, copiesOf);
    const std::unique_ptr<TargetChange> changing =
        chooseChange(job, target, targetStat, copies.size(), totalBytes, outcome.compression.method, view);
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
        if (next < present.size() && present[next] == name) {
            ++next;
            progress.setStatus(name + " ...");
            for (const EntryName& copy : copiesOf.at(archiveKey(name))) {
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
