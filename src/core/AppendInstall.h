#pragma once

// What both ways of changing a target do when our own writer appends to an
// archive (in place, or to the working copy): the old list and attributes
// the new ones grow from, and one package entry streamed into the writer.

#include "AppendWriter.h"
#include "SFmpq.h"
#include "Verification.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tovrane {

// Streams the package's entry from into the writer as that copy of a name.
// A failure to write names the entry and the folder that ran out of room.
InstalledEntry appendEntry(AppendWriter& writer, sfmpq::MPQHANDLE package, const std::string& from,
                           const EntryName& target, const std::function<void(std::uint32_t)>& copied,
                           const std::string& folder);

// What a failure to write the tables and header tells the player: the last
// entries' bytes are written with the tables, so a disk that fills then has
// no room for them, and the last installed entry is named; otherwise the
// target (as shown) could not be written.
[[noreturn]] void failWritingAppended(const EAppendFailed& failure, const std::string& lastInstalled,
                                      const std::string& target, const std::string& shownPath);

} // namespace tovrane
