#pragma once

// Which state a target is in, as one line, and the small file that keeps
// such a line beside the target until the change it belongs to counts.
//
// The line, decimal numbers and lower-case hex (Hex.h), one space apart:
//   "file" <device> <index>
//       the file that takes the target's name, by its identity (a change
//       through a copy leaves the target as another file);
//   "header" <device> <index> <header's offset> <hex of the header's bytes>
//       the target's own file once its header at that offset reads those
//       bytes (a change in place leaves the same file with another header).
// Words after a "file" line's three are ignored, as every version did.
//
// The state file (N.state, N.undoing and N.reverse in the record folder,
// RecordFolderNames.h), version 2: the line and "\n", sealed (Seal.h).
// Version 1 wrote the line and "\n" alone; one cut short while it was
// written names no state. A state file's line is never empty and holds no
// "\n".

#include "Parsed.h"

#include <cstdint>
#include <string>

namespace tovrane {

inline constexpr int StateFileVersion = 2;

struct StateLine {
    enum class Kind { File, Header };
    Kind kind = Kind::File;
    std::uint64_t device = 0, index = 0;
    std::uint64_t headerPos = 0; // a header's only
    std::string header;          // a header's only: never empty
};

std::string stateLine(const StateLine& state);
Parsed<StateLine> parseStateLine(const std::string& line);

// The state file that keeps line.
std::string stateFileText(const std::string& line);
// The line a state file keeps, of this version or an earlier one.
Parsed<std::string> parseStateFile(const std::string& text);

} // namespace tovrane
