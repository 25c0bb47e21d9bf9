#pragma once

// Writes small format-1 MPQ archives byte by byte, so that tests control what
// StormLib cannot store verbatim: the "(listfile)" content, a missing list,
// the size of the hash table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct MpqEntry {
    std::string name;
    std::string data;
};

struct MpqLayout {
    std::vector<MpqEntry> entries;
    // Stored as the entry "(listfile)" exactly as given; none when absent.
    std::optional<std::string> listfile;
    // Hash table slots (a power of two); 0 picks room for twice the entries.
    std::uint32_t hashSlots = 0;
};

// Entries are stored uncompressed and unencrypted; tables are encrypted as
// the format demands. Throws std::runtime_error when the file cannot be written.
void writeMpq(const std::string& path, const MpqLayout& layout);

// The list-file content naming the given entries, one per CR LF line.
std::string listOf(const std::vector<MpqEntry>& entries);

} // namespace testsupport
