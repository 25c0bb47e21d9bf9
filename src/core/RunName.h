#pragma once

// How a recorded run is named to a person, the same in every front end:
// "My Mod 1.2" (mymod.mpq, 2026-12-15 21:04:11).

#include "UndoRecord.h"

#include <cstdint>
#include <string>

namespace tovrane {

// Seconds since 1970 as the local date and time, "2026-12-15 21:04:11".
std::string localTime(std::int64_t seconds);

// The run's title and package file name as the window shows them (control
// characters escaped, visibleText), and when it was written.
std::string runName(const UndoRecord& record);

} // namespace tovrane
