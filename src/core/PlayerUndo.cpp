#include "PlayerUndo.h"

#include "AppendAndSwitch.h"
#include "ProgressRelay.h"
#include "RecordMatch.h"
#include "RunName.h"
#include "Target.h"
#include "UndoRun.h"

namespace tovrane {

std::string takesOutText(const UndoRecord& record)
{
    return "Takes out " + runName(record);
}

void PlayerUndo::start()
{
    runToUndo_ = false;
    view_.showRun({});
    view_.showStatus({});
    view_.enableUndo(false);
    view_.enableBrowse(true);
}

void PlayerUndo::picked(const std::optional<std::string>& target)
{
    view_.showStatus({});
    if (!target) {
        runToUndo_ = false;
        view_.showRun({});
        view_.enableUndo(false);
        return;
    }
    target_ = *target;
    describe();
}

void PlayerUndo::describe()
{
    // Until the records are read, nothing can be taken out; a failure to
    // read them leaves it so.
    runToUndo_ = false;
    view_.showRun({});
    view_.enableUndo(false);
    // A mistyped name has no records either, and is no archive without any.
    requireReadableTarget(target_);
    const std::vector<UndoRecord> records = readRecords(target_);
    if (records.empty()) {
        view_.showRun(NothingToUndoText);
        return;
    }
    const UndoRecord& newest = records.front();
    if (looksStale(newest, changedSince(target_, newest))) {
        view_.showRun(StaleRecordText);
        return;
    }
    // A run some of whose entries changed since is still named: its undo is
    // refused with the names of those entries, which says more than a line.
    runToUndo_ = true;
    view_.showRun(takesOutText(newest));
    view_.enableUndo(true);
}

void PlayerUndo::undo(PatchProgress& progress)
{
    view_.enableBrowse(false);
    view_.enableUndo(false);
    view_.showStatus({});
    // The undo counted and its record no longer does: the line moves on to
    // the run before it, and the message that the record stays is the one
    // shown, not a later failure to read the others.
    const auto counted = [&] {
        view_.enableBrowse(true);
        try {
            describe();
        } catch (...) {
        }
    };
    try {
        ShownProgress shown(progress);
        undoLastRun(ChangeOptions{target_}, shown);
    } catch (const ERecordLeft&) {
        counted();
        throw;
    } catch (const ESwitchBackUnfinished&) {
        counted();
        throw;
    } catch (...) {
        view_.enableBrowse(true);
        view_.enableUndo(runToUndo_);
        throw;
    }
    view_.enableBrowse(true);
    view_.showStatus(UndoneText);
    // Records stack: the run before it, if any, is next.
    describe();
}

} // namespace tovrane
