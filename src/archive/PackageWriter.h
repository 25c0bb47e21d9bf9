#pragma once

// Writes patch packages as mod authors ship them: every entry streamed from
// disk in pieces, compressed with zlib on every core and written in order,
// so that a mod of any size takes a few MiB of memory.
//
// Layout, for StormLib and every reader built on it:
// - 1 MiB sectors (512 << 11), unless told otherwise. Deflate restarts at each sector, so the
//   sector decides how close an entry comes to one deflate stream over the
//   whole file: on text, 1 MiB sectors come out 0.3% larger than 4 MiB ones,
//   256 KiB ones 1%, 64 KiB ones 5%. A reader holds one sector in memory,
//   which costs a player nothing.
// - A file of at most one sector is one single-unit entry: one deflate
//   stream, no sector table. Larger files have a sector offset table.
// - A sector, or single unit, that compression does not shrink is stored as
//   it is; an entry that is stored whole is not flagged compressed at all.
//   Compressed data starts with the method byte 0x02 (zlib).
// - Nothing is encrypted; a package's content is no secret.
// - Format 1 while every offset fits in 32 bits; a package of 4 GiB or more
//   is written in format 2, with the high 16 bits of each entry's offset in
//   the extra block table. StormLib drops entries of 2 GiB or more from its
//   table, so no such entry is ever written.

#include "Exception.h"
#include "File.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovrane {

class EUnreadableFile : public Exception {
public:
    // reason, when given, says why ("no such file").
    explicit EUnreadableFile(const std::string& path, const std::string& reason = {})
        : Exception("Unable to read file: " + path + (reason.empty() ? std::string() : " (" + reason + ")"))
    {
    }
};

class EFileChanged : public Exception {
public:
    explicit EFileChanged(const std::string& entryName)
        : Exception("A file changed while the package was being built: " + entryName)
    {
    }
};

class EPackageWrite : public Exception {
public:
    // reason, when known, says why ("the disk is full"); errorCode is the
    // system's error number where a write failed.
    explicit EPackageWrite(const std::string& path, const std::string& reason = {}, int errorCode = 0)
        : Exception("Unable to write the package: " + path + (reason.empty() ? std::string() : " (" + reason + ")")),
          code_(errorCode)
    {
    }
    int errorCode() const { return code_; }

private:
    int code_;
};

inline constexpr std::uint32_t PackageSectorShift = 11;
inline constexpr std::uint32_t PackageSectorSize = 512u << PackageSectorShift;
// StormLib 9.22 leaves any entry of 2 GiB or more out of its table.
inline constexpr std::uint64_t MaxPackageEntrySize = 0x7FFFFFFF;

// An entry already in the form an archive stores it (another archive's
// entry, its encryption taken off): written as it is, with these flags.
struct StoredForm {
    std::uint32_t flags = 0; // without the flag that marks an entry as present
    std::uint32_t size = 0;  // of the content
};

struct PackageSource {
    std::string name;     // the entry's name
    std::string diskPath; // read from here; empty: bytes is the content
    std::string bytes;
    // The disk file's size when it was listed; a file that has grown or
    // shrunk by the time it is read raises EFileChanged.
    std::uint64_t size = 0;
    // When set, the file holds the entry's stored bytes, not its content,
    // and size counts them.
    std::optional<StoredForm> stored = {};
};

struct PackageOptions {
    bool compress = true;
    unsigned threads = 0; // compressing threads; 0: one per core
    // The archive's sectors: 512 << sectorShift bytes. Stored forms taken
    // from another archive need that archive's.
    std::uint32_t sectorShift = PackageSectorShift;
};

// What was read of each entry while it was written, to be compared with
// what the finished package gives back.
struct PackedEntry {
    std::uint64_t size = 0;
    std::uint32_t crc = 0; // zlib's CRC-32
};

// zlib's CRC-32 of count more bytes, starting from 0.
std::uint32_t updateCrc(std::uint32_t crc, const void* data, std::size_t count);

// Called after each piece written: entries completed and bytes of content
// written so far.
using PackProgress = std::function<void(std::size_t entries, std::uint64_t bytes)>;

// Writes the package into file, empty and opened for reading and writing;
// path only names it in messages. Sources keep their order; the hash table
// has room for twice the entries. Nothing is synced to disk.
std::vector<PackedEntry> writePackage(platform::File& file, const std::string& path,
                                      const std::vector<PackageSource>& sources, const PackageOptions& options,
                                      const PackProgress& progress = {});

} // namespace tovrane
