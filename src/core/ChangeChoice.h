#pragma once

// The way a run or an undo changes its target (TargetChange.h), and what a
// killed one left beside it.

#include "ChangeOptions.h"
#include "FileSystem.h"
#include "TargetChange.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tovrane {

// The copy a run works on, beside the target; a leftover one is cleared by the next run.
std::string workingCopyPath(const std::string& targetPath);

// Whether our own writer takes a change of names copies of bytes in all,
// compressed with method: entries stored without compression go through
// the library's copy. opened, when given, is the target opened read-only.
bool appendableChange(const std::string& target, std::size_t names, std::uint64_t bytes, Compression method,
                      sfmpq::MPQHANDLE opened = 0);

// In place where our own writer takes the change (appendable) and the target
// is large enough for a copy to cost more than the check, otherwise through
// a copy: appended to by our own writer where it takes the change, else
// written and compacted by the library. opened, when given, is the target
// opened read-only; it must stay open until the change begins.
std::unique_ptr<TargetChange> chooseChange(const ChangeOptions& options, const std::string& target,
                                           const platform::FileStatus& targetStat, bool appendable, Compression method,
                                           sfmpq::MPQHANDLE opened = 0);

// What a killed run or undo left beside the target; under the lock, first.
void settleLeftovers(const std::string& target);

} // namespace tovrane
