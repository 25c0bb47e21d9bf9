#pragma once

// Changing a target in place, at the cost of the change: the new entries and
// tables are appended behind the archive and flushed, then its header is
// switched to them and flushed. Until the switch the target reads as it was;
// after it, as changed. A journal beside the target (the old length and
// header, Journal.h) lets the next run finish what a killed one left: before the
// switch it cuts the appended bytes off, after it there is nothing to undo.
// A failed verification switches the header back and cuts the file.
//
// Only for format-1 and format-2 archives that AppendWriter takes; the run
// chooses (PatchRun.cpp).

#include "AppendWriter.h"
#include "Exception.h"
#include "File.h"
#include "Journal.h"
#include "TargetChange.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovrane {

// switchBack wrote the old header, so the target reads as before the change,
// but what had to follow failed: the header's flush, the cut of what the
// change appended, or the last flush. The journal stays, and the next run
// cuts the file; what hangs on the switch is settled by the target's state.
class ESwitchBackUnfinished : public Exception {
public:
    enum class Step { HeaderFlush, Cut, LastFlush };
    ESwitchBackUnfinished(const std::string& targetPath, Step step, int error)
        : Exception(message(targetPath, step, error))
    {
    }

private:
    static std::string message(const std::string& targetPath, Step step, int error)
    {
        return "The run's entries are back as they were, but the target could not be "
            + std::string(step == Step::Cut ? "cut to its old length" : "flushed to the disk") + ": " + targetPath
            + " (" + platform::errorCause(error) + "). "
            + (step == Step::LastFlush ? "Its undo record is kept until the next run or undo settles it."
                                       : "It stays longer than it was, and its undo record is kept, until the "
                                         "next run or undo settles both.");
    }
};

// Finishes what a killed change in place left at target, under the run's
// lock: the appended bytes go when the header was never switched.
void recoverInterruptedChange(const std::string& target);

// Gives the target back byte for byte as it was before the change that
// reversal (TargetChange::reversal) describes: its old header, and its old
// length, which cuts off what the change appended. Only while the target is
// still exactly as that change left it (the same file, length and header);
// otherwise returns false and changes nothing. atCommitPoint hears the
// state the target is left in before its header goes back; a switch killed
// after that is finished by the next run, like a killed change in place,
// and so is one that fails after the header's write (ESwitchBackUnfinished).
// observer hears of the header's write and of the cut, as AppendWriter's does.
bool switchBack(const std::string& target, const std::string& reversal,
                const std::function<void(const std::string& state)>& atCommitPoint, const AppendObserver& observer = {});
// Whether switchBack would give the target back now, decided as it decides,
// without writing anything.
bool canSwitchBack(const std::string& target, const std::string& reversal);

class AppendAndSwitch : public TargetChange {
public:
    // Whether this way suits the target, for names more entries of about
    // bytes of content: an archive AppendWriter takes, whose attributes carry
    // over and whose unused space is still below a quarter of the file.
    // Past that share, a copy's compaction gets the space back, so repeated
    // runs never let it grow without bound.
    // opened, when given, is the target opened read-only, to read it through.
    static bool suits(const std::string& target, std::size_t names, std::uint64_t bytes, sfmpq::MPQHANDLE opened = 0);

    // begin() reads the target through opened, the target opened read-only,
    // when given; it must stay open until then.
    AppendAndSwitch(std::string target, std::string shownPath, AppendObserver observer = {}, sfmpq::MPQHANDLE opened = 0);
    ~AppendAndSwitch() override;

    void begin(const std::vector<EntryName>& names, bool verify) override;
    bool hasStrongSignature() override { return false; }
    bool holds(const EntryName& entry) override;
    InstalledEntry install(sfmpq::MPQHANDLE package, const std::string& from, const EntryName& entry,
                           const std::function<void(std::uint32_t)>& copied) override;
    void remove(const EntryName& entry) override;
    void compact() override {}
    void write() override;
    void verify(const ExpectedEntries& installed) override;
    void commit() override;
    std::optional<std::string> reversal() const override;

private:
    std::string target_;
    std::string shownPath_;
    AppendObserver observer_;
    sfmpq::MPQHANDLE opened_ = 0;
    std::optional<std::string> list_, attributes_;
    std::unique_ptr<AppendWriter> writer_;
    bool committed_ = false;
    std::string lastInstalled_;
    bool othersChangedIt_ = false;
    AppendJournal journal_;
    std::optional<std::string> reversal_;
};

} // namespace tovrane
