#pragma once

// How much of a recorded run the target still shows. Another program may
// have changed some entries a run installed (another mod, the game's
// patcher): undoing the run would then overwrite its work, so undo stops.
// Or the target may have been replaced behind the tool's back (a player
// restores a backup, a launcher repairs its files): then none of the
// run's entries are left, and its record no longer describes the target.
// Such a record is stale: undo has nothing to take out, its entries are no
// conflict for a new run, and it can be forgotten. A target that cannot be
// read tells neither: both judgements then raise ETargetUnreadable
// (Target.h) rather than take an entry that failed to read for changed.

#include "UndoRecord.h"

#include <string>
#include <vector>

namespace tovrane {

// The entries the record's run installed that the target no longer holds
// as installed, in the record's order.
std::vector<std::string> changedSince(const std::string& targetPath, const UndoRecord& record);

// Which of names the target holds no copy of, in their order.
std::vector<std::string> absentFrom(const std::string& targetPath, const std::vector<EntryName>& names);

// Whether a record whose changed entries are changed is stale: it installed
// entries, and not one is left as installed.
bool looksStale(const UndoRecord& record, const std::vector<std::string>& changed);

// For records, newest first as readRecords gives them: which are stale.
// An entry that a newer record, one that still matches, installed again is
// that record's to judge, not this one's.
std::vector<bool> staleRecords(const std::string& targetPath, const std::vector<UndoRecord>& records);

} // namespace tovrane
