#pragma once

// The record folder beside a target, "<target>.undo" (no game loads it),
// and the names of its files. Each run's files carry its number, decimal,
// padded with zeros to at least 8 digits ("00000001"); a name of more than
// 18 digits, or with anything but digits before its suffix, is no file of
// the tool's and is passed over.
//
//   N.record      a run's undo record, an MPQ archive (RecordMetadata.h)
//   N.originals/  while the run writes: the originals it keeps, files "0", "1", ...
//   N.pending     while the run writes: its record, under a name that does
//                 not count until N.state names the target's state
//   N.state       from the run's commit point until its record counts: the
//                 state its change leaves the target in (StateLine.h)
//   N.reverse     beside the record of a run made in place: its reversal
//                 line (Reversal.h), in a state file
//   N.undoing     while an undo takes record N out: the state the undo
//                 leaves the target in, in a state file
//
// Numbers only grow: the newest run has the highest.

#include <cstdint>
#include <optional>
#include <string>

namespace tovrane {

namespace recordfile {
inline constexpr const char* Record = ".record";
inline constexpr const char* Originals = ".originals";
inline constexpr const char* Pending = ".pending";
inline constexpr const char* State = ".state";
inline constexpr const char* Reverse = ".reverse";
inline constexpr const char* Undoing = ".undoing";
} // namespace recordfile

std::string undoFolder(const std::string& target);

// The path in folder of run number's file of that kind (recordfile::).
std::string numberedPath(const std::string& folder, std::uint64_t number, const char* suffix);
// The number a file's name carries, when it is a name of that kind.
std::optional<std::uint64_t> numberOf(const std::string& name, const std::string& suffix);

} // namespace tovrane
