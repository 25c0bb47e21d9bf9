#pragma once

// Which state a target is in, as one line of text: files kept beside the
// target (an undo record, a record being taken out) are written before a
// change becomes the target's, and count only once the target is in the
// state they name. A run killed between the two is settled by the next one.
//
// A change through a copy leaves the target as another file; a change in
// place leaves the same file with another header. The line's layout is
// StateLine.h's.

#include "FileSystem.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tovrane {

// The state of the file that takes the target's name.
std::string fileState(const platform::FileStatus& file);
// The state of the target's own file once its header at headerPos reads header.
std::string headerState(const platform::FileStatus& file, std::uint64_t headerPos, const std::string& header);

// Whether the target is in that state now; false for a state it cannot read.
bool targetIsIn(const std::string& target, const std::string& state);

} // namespace tovrane
