#pragma once

// A patch run: what it is asked (the job), what it reports (the outcome),
// and the run itself.

#include "ChangeOptions.h"
#include "CompressionChoice.h"
#include "Locales.h"
#include "PatchErrors.h"
#include "PatchNames.h"
#include "PatchProgress.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrane {

// Who a run's undo record names (UndoRecord.h).
struct RecordedPackage {
    std::string title;
    std::string package; // the package's file name
};

struct PatchJob : ChangeOptions {
    PatchJob(std::string package, std::string target, std::string image, std::string temp)
        : ChangeOptions{std::move(target)}, packagePath(std::move(package)), imageEntry(std::move(image)),
          tempPath(std::move(temp))
    {
    }
    std::string packagePath;
    std::string imageEntry;
    std::string tempPath; // the program's path with "temp" appended
    // Read every installed entry back from the patched copy before it
    // replaces the target. Only a benchmark turns this off, to weigh it.
    bool verify = true;
    // Keep what the run replaces and adds, so that it can be undone.
    std::optional<RecordedPackage> undoRecord;
    // The language each entry is installed in (0: the neutral copy, which
    // players of a language the target holds its own copy for never read),
    // and whether each also replaces the name's copy in every language the
    // target holds it in.
    std::uint16_t locale = 0;
    bool allLocales = false;
};

// What a successful run has to tell beside "Done !".
struct PatchOutcome {
    // The target carried a strong signature, which only its maker can renew.
    bool strongSignatureLost = false;
    std::size_t added = 0;    // entries the target did not hold
    std::size_t replaced = 0; // entries that took the place of the target's own
    std::uint64_t bytes = 0;  // the installed entries' sizes
    CompressionChoice compression;
    // Installed names the target also holds in other languages.
    std::vector<LocalizedName> localized;
    // Entries of the target that no name reaches, kept as they were.
    std::uint32_t keptUnreached = 0;
};

// What the player must know beside "Done !"; empty when nothing.
std::string outcomeNote(const PatchOutcome& outcome);

// The words that end a successful run in the window: "Done !" and the note.
std::string doneText(const PatchOutcome& outcome);

// Installs every listed entry of the package into the target. The work is
// done on a copy beside the target that replaces it in one step at the end,
// so a run that fails, or is killed at any moment, leaves the target as it
// was. patchList receives the names that passed the filter.
PatchOutcome runPatch(const PatchJob& job, std::vector<std::string>& patchList, PatchProgress& progress);

} // namespace tovrane
