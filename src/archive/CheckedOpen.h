#pragma once

// How an archive reaches StormLib: only once it has passed every check, the
// archive check of its header and tables first, then, with StormLib's own
// reading, its list of names, its attributes and, for a writable open, every
// entry's sector table. The adapter (SFmpq.cpp) only ever opens through here.

#include <StormLib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sfmpq {

struct Opened {
    HANDLE storm = nullptr;
    DWORD entries = 0;   // of the block table, in use or freed
    DWORD inUse = 0;     // of those, the rows that hold an entry
    DWORD unreached = 0; // of those, the rows that no name reaches
    bool unchecked = false;
    std::vector<std::uint32_t> hashes; // for a writable open
    bool reclaimable = false;
    // For a read-only open: the archive lists names that readNames has not
    // read into the handle yet.
    bool namesPending = false;
    // For a read-only open: "(listfile)" and "(attributes)" as the check
    // read them, where they are there and small enough to keep.
    std::optional<std::string> list, attributes;
    // Why the archive was refused, when the file is to blame.
    std::string refusal;
    // The error of a read the system refused, which stopped the open: the
    // file itself may be sound.
    int readError = 0;
};

// Hands the archive at path to StormLib once it has passed every check.
// Read: for reading only, with the fewest tables parsed. Write: for
// updating, every entry walked first. WriteChecks: every check of Write, on
// a handle that cannot write, to tell whether a run would be refused.
enum class OpenMode { Read, Write, WriteChecks };

Opened openChecked(const char* path, OpenMode mode);

// Reads the archive's checked list of names into a handle whose open left
// them pending, as StormLib's own open would have.
void readNames(HANDLE storm);

} // namespace sfmpq
