#pragma once

#include "Exception.h"
#include "ListFile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovrane {

inline constexpr std::size_t PatchListSlots = 2048;

// Reading the list file failed; the message follows the system's error code.
class EInOutError : public Exception {
public:
    explicit EInOutError(int errorCode);
    int errorCode() const { return code_; }

private:
    int code_;
};

class ETooManyFiles : public Exception {
public:
    ETooManyFiles()
        : Exception("Too many files to install: the list names more than "
                    + std::to_string(PatchListSlots)) {}
};

class ETargetOpen : public Exception {
public:
    // reason, when known, says what is wrong with the file itself.
    explicit ETargetOpen(const std::string& targetPath, const std::string& reason = {})
        : Exception("Unable to open the target for update: " + targetPath
                    + (reason.empty() ? std::string() : " (" + reason + ")")) {}
};

class EAddFile : public Exception {
public:
    // reason, when known, says why; a full disk names the target's folder.
    explicit EAddFile(const std::string& entryName, const std::string& reason = {}, const std::string& folder = {})
        : Exception("Unable to add file to the target: " + entryName
                    + (reason.empty() ? std::string()
                                      : " (" + reason + (reason == "the disk is full" ? " in " + folder : std::string())
                                            + ")")) {}
};

class EDiskFull : public Exception {
public:
    explicit EDiskFull(const std::string& folder)
        : Exception("The disk is full: there is no room for a working copy of the target in " + folder) {}
};

class EFolderNotWritable : public Exception {
public:
    explicit EFolderNotWritable(const std::string& folder)
        : Exception("The target's folder cannot be written, and the tool works on a copy there: " + folder) {}
};

class ETargetBusy : public Exception {
public:
    explicit ETargetBusy(const std::string& targetPath)
        : Exception(targetPath + " is being patched by another run") {}
};

class ETargetChanged : public Exception {
public:
    explicit ETargetChanged(const std::string& targetPath)
        : Exception("Another program changed the target during the run, so it was left as it is: " + targetPath) {}
};

class ETargetWrite : public Exception {
public:
    explicit ETargetWrite(const std::string& targetPath)
        : Exception("Unable to write the target: " + targetPath) {}
};

class ETargetIsPackage : public Exception {
public:
    explicit ETargetIsPackage(const std::string& targetPath)
        : Exception("The target is the patch package itself: " + targetPath) {}
};

class EVerifyFailed : public Exception {
public:
    explicit EVerifyFailed(const std::string& entryName)
        : Exception("The patched target did not read back correctly, so it was left as it was: " + entryName) {}
};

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

struct PatchJob {
    std::string packagePath;
    std::string targetPath;
    std::string imageEntry;
    std::string tempPath; // the program's path with "temp" appended
    // Read every installed entry back from the patched copy before it
    // replaces the target. Only a benchmark turns this off, to weigh it.
    bool verify = true;
    // Called with the patched copy's path once it is written, before it is
    // verified; tests use it to damage the copy as a faulty disk would.
    std::function<void(const std::string&)> afterWrite = {};
};

// What a successful run has to tell beside "Done !".
struct PatchOutcome {
    // The target carried a strong signature, which only its maker can renew.
    bool strongSignatureLost = false;
    std::size_t added = 0;    // entries the target did not hold
    std::size_t replaced = 0; // entries that took the place of the target's own
    std::uint64_t bytes = 0;  // the installed entries' sizes
};

// What the player must know beside "Done !"; empty when nothing.
std::string outcomeNote(const PatchOutcome& outcome);

// The words that end a successful run in the window: "Done !" and the note.
std::string doneText(const PatchOutcome& outcome);

// The names of the list file that are installed, in file order: the list's
// own bookkeeping entries, the settings file and the banner picture are not.
// Raises ETooManyFiles rather than keep more names than the table holds.
std::vector<std::string> namesToInstall(const std::vector<std::string>& listed, const std::string& imageEntry);

// Reads the list file at path piece by piece, handing each name to take
// until it returns false; raises EInOutError when the file cannot be read.
void readListedNames(const std::string& path, const ListFileSplitter::Take& take);

// The names of a package's "(listfile)" to install, read through a disk copy
// at diskPath. Reading stops, and ETooManyFiles is raised, as soon as more
// names pass than the table holds, however long the list; dropped, when
// given, receives each special name the list holds, once.
std::vector<std::string> listedNamesToInstall(std::uint32_t package, const std::string& diskPath,
                                              const std::string& imageEntry,
                                              std::vector<std::string>* dropped = nullptr);

// Installs every listed entry of the package into the target. The work is
// done on a copy beside the target that replaces it in one step at the end,
// so a run that fails, or is killed at any moment, leaves the target as it
// was. patchList receives the names that passed the filter.
PatchOutcome runPatch(const PatchJob& job, std::vector<std::string>& patchList, PatchProgress& progress);

// The copy a run works on, beside the target; a leftover one is cleared by the next run.
std::string workingCopyPath(const std::string& targetPath);

} // namespace tovrane
