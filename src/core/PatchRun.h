#pragma once

#include "AppendWriter.h"
#include "CompressionChoice.h"
#include "Locales.h"
#include "PatchErrors.h"
#include "PatchNames.h"
#include "FileSystem.h"
#include "TargetChange.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrane {

// What a run shows while it works; the window and a command line each
// implement it their own way.
class PatchProgress {
public:
    virtual ~PatchProgress() = default;
    // The bar's maximum, its position back to 0.
    virtual void setMaximum(int maximum) = 0;
    virtual void setStatus(const std::string& text) = 0;
    // One step of the bar; it never passes its maximum.
    virtual void step() = 0;
    // Let pending input through and repaint what changed.
    virtual void idle() = 0;
    // How many bytes of the entries to install have been copied so far, out
    // of all of them; called as the run streams them. A bar of entries alone
    // ignores it.
    virtual void copied(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
};

// Progress that nobody watches: benchmarks, fuzzing, tests that only want
// the result.
class NoProgress : public PatchProgress {
public:
    void setMaximum(int) override {}
    void setStatus(const std::string&) override {}
    void step() override {}
    void idle() override {}
};

// How a run, or an undo, changes its target.
struct ChangeOptions {
    std::string targetPath; // as the user named it
    // Called with the patched copy's path once it is written, before it is
    // verified; tests use it to damage the copy as a faulty disk would.
    std::function<void(const std::string&)> afterWrite = {};
    // Targets of at least this size are changed in place where they can
    // be (AppendAndSwitch.h); smaller ones cost less to copy than to check.
    std::uint64_t inPlaceFrom = 64u << 20;
    // Hears of every write and flush of a change in place; tests stop or
    // replay a run there.
    AppendObserver appendObserver = {};
    // The compression asked for, and by whom ("--compression"); nothing
    // follows the target (CompressionChoice.h).
    std::optional<Compression> compression = {};
    std::string compressionAskedBy = {};
};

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

// The copy a run works on, beside the target; a leftover one is cleared by the next run.
std::string workingCopyPath(const std::string& targetPath);

// In place where that suits the target and it is large enough for a copy
// to cost more than the check, otherwise through a copy: appended to by our
// own writer where it suits, else written and compacted by the library.
// Entries stored without compression go through the library's copy. opened,
// when given, is the target opened read-only; it must stay open until the
// change begins.
std::unique_ptr<TargetChange> chooseChange(const ChangeOptions& options, const std::string& target,
                                           const platform::FileStatus& targetStat, std::size_t names,
                                           std::uint64_t bytes, Compression method, sfmpq::MPQHANDLE opened = 0);

// What a killed run or undo left beside the target; under the lock, first.
void settleLeftovers(const std::string& target);

} // namespace tovrane
