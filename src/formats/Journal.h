#pragma once

// The journal of a change in place, "<target>.patching.journal": it exists
// only while a change is under way, and lets the next run cut off what a
// killed change appended before the target's header was switched.
//
// Version 2, sealed (Seal.h):
//   "mpqtovrane journal 2\n"
//   <device> " " <inode> " " <old size> " " <header's offset> " " <hex of the old header> "\n"
//   "check " <checksum of the two lines above> "\n"
// decimal numbers, the header in lower-case hex (Hex.h): 32 bytes for a
// format-1 archive, 44 for format 2.
//
// Version 1 wrote the same two lines without the seal. It wrote its journal
// before appending anything, so one that does not parse was cut short while
// it was written and names no change. The very first version-1 journals held
// no device and inode ("<old size> <header's offset> <hex>"): they read as
// cut short too.
//
// Written under "<journal>.new" and renamed into place (writeSideFileAtomically).

#include "Parsed.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tovrane {

inline constexpr int JournalVersion = 2;
// Far more than any journal holds: a larger file is damage.
inline constexpr std::size_t MaxJournalBytes = 1u << 16;

// What a change in place keeps of the target as it was, in its journal.
struct AppendJournal {
    // The target's file, so that a file put in its place since is left alone.
    std::uint64_t device = 0, inode = 0;
    std::uint64_t oldSize = 0;
    std::uint64_t headerPos = 0;
    std::string oldHeader;
};

// The journal of a change in place; it exists only while one is under way.
std::string journalPath(const std::string& target);

std::string journalText(const AppendJournal& journal);
// The journal, or nothing for an earlier version's journal cut short; a
// refusal for one that fails its seal or holds what no version writes.
Parsed<std::optional<AppendJournal>> parseJournal(const std::string& text);

} // namespace tovrane
