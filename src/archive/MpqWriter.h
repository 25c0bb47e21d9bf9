#pragma once

// Writes format-1 MPQ archives with 4096-byte sectors byte by byte, which
// every reader opens: patch packages, and test archives whose "(listfile)"
// content, or lack of one, and hash table size are chosen exactly (StormLib
// cannot store a list file verbatim).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrane {

struct MpqEntry {
    std::string name;
    std::string data;
};

struct MpqLayout {
    std::vector<MpqEntry> entries;
    // Stored as the entry "(listfile)" exactly as given; none when absent.
    std::optional<std::string> listfile;
    // Hash table slots, a power of two unless a test wants the odd sizes
    // that some games wrote; 0 picks room for twice the entries.
    std::uint32_t hashSlots = 0;
};

// Entries are stored uncompressed and unencrypted; tables are encrypted as
// the format demands. Throws std::runtime_error when the file cannot be written.
void writeMpq(const std::string& path, const MpqLayout& layout);

// The list-file content naming the given entries, one per CR LF line.
std::string listOf(const std::vector<MpqEntry>& entries);

} // namespace tovrane
