#pragma once

// The record folder's protocol, shared by reading records and writing them:
// which of its files count, how a state file is written and read, and how a
// killed run's or undo's leftovers are settled. The files' names are
// RecordFolderNames.h's, a state file's bytes StateLine.h's.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tovrane {

// The folder of records beside the target, once it is known to be a real
// folder of the user's: what the run deletes in it must never be elsewhere.
std::string checkedFolder(const std::string& target);

// The folder's files of one kind (recordfile::), by number.
std::map<std::uint64_t, std::string> filesOf(const std::string& folder, const std::string& suffix);

// The line the state file at path keeps; nothing where there is none, or
// where it was cut short while it was written.
std::optional<std::string> readState(const std::string& path);
// Writes a state file whole and flushes it and its folder before anything
// that depends on it. Raises ERecordWrite, and leaves no file then.
void writeDurably(const std::string& path, const std::string& state, const std::string& folder);

// A run's records count from its commit point: the ones renamed, and the
// pending ones whose target is in the state they name.
std::map<std::uint64_t, std::string> countingRecords(const std::string& target, const std::string& folder);

// The newest record's number, when an undo of it reached its commit point.
std::optional<std::uint64_t> undoneNewest(const std::string& target, const std::string& folder,
                                          const std::map<std::uint64_t, std::string>& records);

} // namespace tovrane
