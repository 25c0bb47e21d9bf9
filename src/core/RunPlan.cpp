/*
 * Decides what a run will install before anything is written. planPatch opens the package and the
 * target read-only and hands both to planRun, which reads the package's list, reduces it to unique
 * entries and then asks the target, entry by entry, which copies each would replace or leave. The
 * totals gathered on the way settle whether the change can be appended. Each refusal leaves as an
 * exception, so a plan that is returned has passed these checks.
 */
#include "RunPlan.h"

#include "ArchiveHandle.h"
#include "ChangeChoice.h"
#include "CopyAndRename.h"
#include "PackageCheck.h"
#include "PatchErrors.h"
#include "PatchNames.h"
#include "ScratchDir.h"
#include "Target.h"
#include "TargetFiles.h"
#include "storm.h"

namespace tovrane {

std::size_t RunPlan::toReplace() const
{
    // Counts copies rather than names: an entry that replaces its own copy and two in other
    // languages adds 3.
    std::size_t replaced = 0;
    for (const PlannedEntry& e : entries)
        replaced += (e.replaces ? 1 : 0) + e.alsoReplaced.size();
    return replaced;
}

std::vector<PlannedEntry> packageEntries(sfmpq::MPQHANDLE package, const std::vector<std::string>& listed)
{
    std::vector<PlannedEntry> entries;
    // Maps each name's key to its index in entries, or to SIZE_MAX for a name already looked up
    // and not found.
    std::map<std::string, std::size_t> byKey;
    for (const std::string& name : listed) {
        if (const auto earlier = byKey.find(archiveKey(name)); earlier != byKey.end()) {
            // SIZE_MAX is never below the size, so a repeated name that the package lacks marks
            // nothing. With a list of a, b, a, the third name finds index 0 and marks that entry.
            if (earlier->second < entries.size())
                entries[earlier->second].listedAgain = true;
            continue;
        }
        // A name the package lacks is left out, however often it is listed.
        byKey[archiveKey(name)] = SIZE_MAX;
        sfmpq::MPQFILE file = 0;
        if (!sfmpq::SFileOpenFileEx(package, name.c_str(), 0, &file)) {
            // An entry that the package holds but that cannot be opened
            // means a damaged package, not a missing entry.
            if (sfmpq::MpqHasEntry(package, name.c_str()))
                throw ESFileOpenFileEx(name);
            continue;
        }
        PlannedEntry entry;
        entry.name = name;
        entry.size = sfmpq::SFileGetFileSize(file, nullptr);
        sfmpq::SFileCloseFile(file);
        // Taken before the push, so the size is the index the new entry is about to get; this also
        // overwrites the SIZE_MAX set above.
        byKey[archiveKey(name)] = entries.size();
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<PlannedEntry> packageEntries(const std::string& packagePath, const std::string& imageEntry)
{
    ArchiveHandle package(packagePath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    requireArchive(package, packagePath);
    ScratchDir scratch;
    return packageEntries(package.get(), listedNamesToInstall(package.get(), scratch.file("list"), imageEntry));
}

RunPlan planRun(sfmpq::MPQHANDLE package, const std::string& listCopy, const std::string& target, sfmpq::MPQHANDLE view,
                const PatchJob& job)
{
    RunPlan plan;
    plan.listed = listedNamesToInstall(package, listCopy, job.imageEntry);
    plan.entries = packageEntries(package, plan.listed);
    // A target that does not open is refused in the words a change's own
    // open gives.
    if (!view)
        throw ETargetOpen(job.targetPath, sfmpq::MpqDescribeRefusal(target.c_str(), sfmpq::MOAU_OPEN_EXISTING));
    plan.compression = chooseCompression(target, job.compression, job.compressionAskedBy, view);
    plan.keptUnreached = unreachedEntries(target);
    std::vector<std::string> names;
    for (PlannedEntry& entry : plan.entries) {
        entry.locale = job.locale;
        entry.replaces = StormFileExists(view, entry.name, job.locale);
        OtherCopies others = otherCopies(view, entry.name, job.locale, job.allLocales);
        // One list serves as the count, the byte total and the lookup by name; the copy in the
        // job's language comes first, then those replaced in other languages.
        std::vector<EntryName>& mine = plan.copiesOf[archiveKey(entry.name)];
        mine.push_back({entry.name, job.locale});
        for (std::uint16_t locale : others.replaced)
            mine.push_back({entry.name, locale});
        if (!others.left.empty())
            plan.localized.push_back({entry.name, others.left});
        // The moves empty others, so they come after the last reads of its two lists.
        entry.alsoReplaced = std::move(others.replaced);
        entry.otherLocales = std::move(others.left);
        plan.copies.insert(plan.copies.end(), mine.begin(), mine.end());
        // Each copy is counted with its full size: an entry of 1000 bytes that also replaces two
        // other languages adds 3000.
        plan.bytes += entry.size * mine.size();
        names.push_back(entry.name);
    }
    // Needs the final number of copies and bytes, so it waits until the loop has gone through
    // every entry.
    plan.appendable = appendableChange(target, plan.copies.size(), plan.bytes, plan.compression.method, view);
    // The archive library's way refuses what it could not add or keep.
    if (!plan.appendable) {
        if (const std::string why = CopyAndRename::libraryRefusal(target); !why.empty())
            throw ETargetOpen(job.targetPath, why);
        std::string stoppedAt;
        if (const std::string why = sfmpq::MpqRoomRefusal(view, names, job.locale, &stoppedAt); !why.empty())
            throw EAddFile(stoppedAt, why);
    }
    return plan;
}

RunPlan planPatch(const PatchJob& job)
{
    ArchiveHandle package(job.packagePath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    requireArchive(package, job.packagePath);
    platform::FileStatus targetStat;
    const std::string target = resolveTarget(job.targetPath, targetStat);
    const ArchiveHandle view(target.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    ScratchDir scratch;
    // view may be empty here, since planRun raises the refusal itself.
    RunPlan plan = planRun(package.get(), scratch.file("list"), target, view.get(), job);
    // What every change checks as it begins, before it writes.
    if (const std::string refusal = sfmpq::MpqDescribeRefusal(target.c_str(), sfmpq::MOAU_OPEN_EXISTING);
        !refusal.empty())
        throw ETargetOpen(job.targetPath, refusal);
    return plan;
}

std::vector<PlannedEntry> planPatch(const std::string& packagePath, const std::string& targetPath,
                                    const std::string& imageEntry, std::uint16_t locale, bool allLocales)
{
    PatchJob job{packagePath, targetPath, imageEntry, ""};
    job.locale = locale;
    job.allLocales = allLocales;
    return planPatch(job).entries;
}

} // namespace tovrane
