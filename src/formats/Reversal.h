#pragma once

// How to give a target changed in place back byte for byte: one line, kept
// in a state file (StateLine.h) beside the record of the run that changed it,
// "N.reverse" (RecordFolderNames.h).
//
// Version 1, the only one, sealed as every state file since it first shipped:
//   "reverse" <device> <inode> <old size> <header's offset> <hex of the old header>
//             <new size> <hex of the new header>
// one space apart, decimal numbers, lower-case hex (Hex.h). The two headers
// are as long as each other and never empty; the old size lies past the
// header's offset and is no more than the new size.

#include "Journal.h"
#include "Parsed.h"

#include <cstdint>
#include <string>

namespace tovrane {

inline constexpr int ReversalVersion = 1;

struct Reversal {
    AppendJournal before; // the target as it was, as its journal held it
    std::uint64_t newSize = 0;
    std::string newHeader;
};

std::string reversalLine(const Reversal& reversal);
Parsed<Reversal> parseReversal(const std::string& line);

} // namespace tovrane
