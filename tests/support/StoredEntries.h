#pragma once

// A second reader of archive entries, ours rather than StormLib's: it finds
// an entry through the archive's own tables and takes the archive's
// encryption off its stored bytes, without decompressing them. Two readings
// that agree hold the same content, however the entry was compressed.

#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

struct StoredEntry {
    std::uint32_t flags = 0;
    std::uint32_t size = 0;
    std::string bytes; // as stored, decrypted

    bool operator==(const StoredEntry&) const = default;
};

std::optional<StoredEntry> readStored(const std::string& archivePath, const std::string& name);

// Where the archive's header lies in the file: the bytes before it belong to
// whoever put them there (a replay's user data, a map's header).
std::optional<std::uint64_t> headerOffset(const std::string& archivePath);

} // namespace testsupport
