#pragma once

// Taking the newest recorded run back out of a target (UndoRecord.h): the
// original content of every entry it replaced goes back, the entries it
// added go, and its record goes, all or nothing, verified and locked like a
// run. An entry the run installed that has changed since (another mod, the
// game's own patcher) stops it before anything is written.

#include "Exception.h"
#include "PatchRun.h"
#include "RecordMatch.h"
#include "UndoRecord.h"

#include <string>
#include <vector>

namespace tovrane {

class ENothingToUndo : public Exception {
public:
    explicit ENothingToUndo(const std::string& targetPath)
        : Exception("There is no recorded run to undo in the target: " + targetPath)
    {
    }
};

class EUndoConflict : public Exception {
public:
    explicit EUndoConflict(const std::vector<std::string>& names) : Exception(message(names)), names_(names) {}
    const std::vector<std::string>& names() const { return names_; }

private:
    // A screenful of names at most: a game's patcher may have changed
    // hundreds of them.
    static constexpr std::size_t NamesShown = 20;
    static std::string message(const std::vector<std::string>& names)
    {
        std::string text = "Entries the run installed have changed since, so nothing was undone:";
        for (std::size_t i = 0; i < names.size() && i < NamesShown; ++i)
            text += (i ? ", " : " ") + names[i];
        if (names.size() > NamesShown)
            text += ", and " + std::to_string(names.size() - NamesShown) + " more";
        return text;
    }
    std::vector<std::string> names_;
};

// Not one entry the newest run installed is left as installed: the target
// was replaced or restored since, and there is nothing to take out.
class ERecordStale : public Exception {
public:
    explicit ERecordStale(const std::string& targetPath)
        : Exception("The target looks replaced or restored since the last recorded run: none of the entries that "
                    "run installed are in it as the run left them, so nothing was undone: "
                    + targetPath
                    + ". Its record no longer matches the target; \"mpqtovrane-pack forget --target\" forgets "
                      "the records that no longer match.")
    {
    }
};

// The undo counted, but its record stays, marked as undone.
class ERecordLeft : public Exception {
public:
    ERecordLeft(const std::string& path, const std::string& why)
        : Exception("The entries were restored, but the undo record could not be removed: " + path + " (" + why
                    + "). It stays marked as undone; delete it by hand.")
    {
    }
};

// Reads every original the record keeps against its checksum, as an undo
// does before it writes anything; raises ERecordUnreadable.
void checkRecord(const UndoRecord& record);

// How the undo of the newest recorded run goes, decided before anything is
// written. The undo and its dry run both act on it, so that the dry run
// promises what the undo does or refuses.
struct UndoPlan {
    UndoRecord record;
    // Entries the run installed, or added, that changed since: refused.
    std::vector<std::string> changed;
    // The target goes back byte for byte and needs none of the originals.
    bool exact = false;
    // Every original the record keeps read back against its checksum.
    bool originalsChecked = false;
};

// Raises ENothingToUndo and ERecordStale naming shownPath, ERecordUnreadable
// for an undo that needs originals it cannot read, and ETargetUnreadable.
UndoPlan planUndo(const std::string& target, const std::string& shownPath);

// Undoes the newest recorded run and returns its record as it was. Every
// original the record keeps is checked against its checksum before the
// target is touched (ERecordUnreadable); ERecordLeft once the undo counted
// but its record could not be removed, ESwitchBackUnfinished
// (AppendAndSwitch.h) once it counted but its last flush or cut failed.
UndoRecord undoLastRun(const ChangeOptions& options, PatchProgress& progress);

// Deletes the records that are stale (RecordMatch.h), under the target's
// lock, and returns them, newest first.
std::vector<UndoRecord> forgetStaleRecords(const std::string& targetPath);

} // namespace tovrane
