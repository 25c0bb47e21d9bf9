#pragma once

// Changing a target through a copy: the run works on a copy beside the
// target, and the copy replaces the target in one rename once verified. It
// costs the target's size in time and disk space, whatever the change, and
// works for every archive the library can write. Where our own writer takes
// the archive (AppendAndSwitch::suits), it appends the change to the copy,
// compressing on every core; otherwise the library writes the copy.

#include "AppendWriter.h"
#include "ArchiveHandle.h"
#include "FileSystem.h"
#include "Paths.h"
#include "TargetChange.h"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace tovrane {

class CopyAndRename : public TargetChange {
public:
    // target: the resolved path, as it was when the run began; shownPath:
    // as the user named it. afterWrite, when set, hears of the copy's path
    // once it is written (tests damage it there). The run has cleared an
    // earlier run's leftovers beside the target.
    // append says that our own writer takes the target: the change is
    // appended to the copy. appendTo, when given, is the target opened
    // read-only; otherwise the change opens it so itself.
    CopyAndRename(std::string target, const platform::FileStatus& targetStat, std::string shownPath,
                  std::function<void(const std::string&)> afterWrite, bool append = false, sfmpq::MPQHANDLE appendTo = 0);

    ~CopyAndRename() override;

    // Why the archive library's way of writing must not take the target:
    // it would drop the entries that no name reaches, which every change
    // keeps as they are. Empty when it holds none.
    static std::string libraryRefusal(const std::string& target);

    void begin(const std::vector<EntryName>& names, bool verify) override;
    bool hasStrongSignature() override;
    bool holds(const EntryName& entry) override;
    InstalledEntry install(sfmpq::MPQHANDLE package, const std::string& from, const EntryName& entry,
                           const std::function<void(std::uint32_t)>& copied) override;
    void remove(const EntryName& entry) override;
    void compact() override;
    void write() override;
    void verify(const ExpectedEntries& installed) override;
    void commit() override;

private:
    std::string target_;
    platform::FileStatus targetStat_;
    std::string shownPath_;
    std::function<void(const std::string&)> afterWrite_;
    FileRemover work_;
    FileRemover compactionLeftover_;
    std::unique_ptr<ArchiveHandle> archive_;
    // Appending instead: the target as opened, then the writer on the copy
    // with the list and attributes the new ones grow from.
    bool append_ = false;
    sfmpq::MPQHANDLE appendTo_ = 0;
    std::unique_ptr<AppendWriter> writer_;
    std::optional<std::string> list_, attributes_;
    std::string lastInstalled_;
    std::future<int> synced_; // 0, or the error of the flush
    // The target's own entries, read from the target itself (which must
    // still be unchanged at the end) on a second thread while the entries
    // are installed.
    std::atomic<bool> stopReading_{false};
    std::future<OwnEntries> own_;
};

} // namespace tovrane
