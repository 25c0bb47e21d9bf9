#pragma once

// What a run of a package into a target will do, decided before anything is
// written: the names it installs, each once and as which copies, whether
// each replaces one, the bytes it copies, its compression, and whether our
// own writer takes the target. The run carries the plan out and the dry run
// prints it; both have it from planRun, so that whatever the run would
// refuse before it writes, the dry run refuses with the same exception, and
// its counts are the run's.

#include "CompressionChoice.h"
#include "Locales.h"
#include "PatchRun.h"
#include "Verification.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tovrane {

struct PlannedEntry {
    std::string name;
    bool replaces = false;
    std::uint64_t size = 0;
    // Languages the target also holds the name in, whose players read
    // their own copy rather than the one installed.
    std::vector<std::uint16_t> otherLocales;
    // The language of the copy installed, and the languages whose copies
    // are replaced too (with every language asked for).
    std::uint16_t locale = 0;
    std::vector<std::uint16_t> alsoReplaced;
    // The list names it more than once (in any letter case): it is still
    // installed once.
    bool listedAgain = false;
};

struct RunPlan {
    // The list's names that pass the filter, as listed: a run's steps.
    std::vector<std::string> listed;
    // Each name the package holds once, in the list's order.
    std::vector<PlannedEntry> entries;
    // Every copy installed, in order, and the copies of each name, by its
    // archiveKey.
    std::vector<EntryName> copies;
    std::map<std::string, std::vector<EntryName>> copiesOf;
    std::uint64_t bytes = 0; // of every copy
    CompressionChoice compression;
    // Installed names the target also holds in languages left alone.
    std::vector<LocalizedName> localized;
    // Entries of the target that no name reaches, which the run keeps.
    std::uint32_t keptUnreached = 0;
    // Our own writer appends the change (in place or to a copy); otherwise
    // the archive library writes it through a copy.
    bool appendable = false;

    std::size_t toReplace() const;
};

// The entries of the package that a run installs, without a target: each
// once, with its size, in the order of its list (a name listed again marks
// the first). An entry the package holds but cannot open stops it, as it
// stops a run (ESFileOpenFileEx).
std::vector<PlannedEntry> packageEntries(sfmpq::MPQHANDLE package, const std::vector<std::string>& listed);
std::vector<PlannedEntry> packageEntries(const std::string& packagePath, const std::string& imageEntry);

// The plan of job's run. package is the package opened, listCopy a disk
// path to read its list through, target the target's resolved path and
// view the target opened read-only (0 where it would not open: the plan
// then raises the refusal a change would give).
RunPlan planRun(sfmpq::MPQHANDLE package, const std::string& listCopy, const std::string& target, sfmpq::MPQHANDLE view,
                const PatchJob& job);

// The dry run of job: the plan, with every check the change itself makes
// before it writes, so that it refuses all that the run would refuse.
RunPlan planPatch(const PatchJob& job);

// The same for a package and a target alone, as a run with these settings
// would install it.
std::vector<PlannedEntry> planPatch(const std::string& packagePath, const std::string& targetPath,
                                    const std::string& imageEntry, std::uint16_t locale = 0, bool allLocales = false);

} // namespace tovrane
