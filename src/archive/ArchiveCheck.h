#pragma once

// The check an archive passes before StormLib sees it, and the reading of an
// archive's header and tables that it rests on.
//
// StormLib trusts the header and tables of an archive more than a file from
// the internet deserves: a table beyond the end of the file, an absurd sector
// size or a huge table count makes it read out of bounds or allocate without
// limit. The archive is found the way StormLib finds it and then held to what
// StormLib itself would read safely. Everything StormLib and the games write
// passes; a refusal names its reason in words a player understands.

#include "DiskBytes.h"
#include "LittleEndian.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sfmpq::check {

// Bounds what a compressed or lying table can make StormLib allocate.
constexpr std::uint32_t MaxTableEntries = 1u << 20;

using tovrane::le32;

struct Block {
    std::uint64_t pos = 0; // from the archive's header
    std::uint32_t storedSize = 0;
    std::uint32_t size = 0;
    std::uint32_t flags = 0;
    // Whether some slot of the hash table names the row: one no slot names
    // is never read by the game.
    bool named = false;
};

struct Layout {
    std::uint64_t mpqPos = 0;  // where the header lies in the file
    std::uint16_t version = 0; // 0 for format 1
    std::uint32_t sectorSize = 0;
    std::uint64_t hashPos = 0; // from the archive's header
    std::uint32_t hashSlots = 0;
    std::vector<Block> blocks; // decrypted
    // HET and BET tables, formats 3 and 4: where they lie from the header
    // and how many bytes they take on disk; a position of 0 when absent.
    bool hashedTables = false;
    std::uint64_t hetPos = 0, hetSize = 0, betPos = 0, betSize = 0;
    // The format-1 reading of the header and the classic tables finds the
    // same: the header is the first one on a 512-byte boundary even when
    // user data is not followed, and nothing lies 4 GiB or more from the
    // file's start.
    bool fitsFormat1 = false;
    // Bytes of the archive that neither its header, its tables nor an
    // existing entry occupy, and rows of the block table that hold no entry:
    // what a compaction could reclaim.
    std::uint64_t unusedBytes = 0;
    std::uint32_t freedBlocks = 0;
    // Rows of entries that no slot of the hash table names: the game never
    // reads them, and every change keeps them as they are.
    std::uint32_t unreachedBlocks = 0;
    // Whether the tables follow every entry: new entries are written behind
    // the last one, so tables in between would be left as unused space.
    bool tablesLast = true;
    // Where the last byte that the header, a table or an entry uses ends,
    // from the file's start: what cutting the file must never reach into.
    std::uint64_t end = 0;
};

struct Verdict {
    std::optional<Layout> layout;
    // Why an MPQ archive is refused, for example "the archive is damaged:
    // ..."; empty when the file is no MPQ archive at all.
    std::string refusal;
};

Verdict inspectArchive(const char* path);

// The refusal of an archive laid out so that StormLib opens it only to
// read (StormLib calls it malformed): map protectors' tricks.
std::string protectedLayout();

// The refusal of an archive whose file the system would not read (error,
// an errno value): it says so, and claims no damage.
std::string unreadable(int error);

// The verdict on the archive at path as it would be cut to size, with
// header written at headerPos.
Verdict inspectArchiveAs(const char* path, std::uint64_t size, std::uint64_t headerPos, const std::string& header);

// Why StormLib must not parse the archive's HET and BET tables: it stops on
// assertions or reads past its buffers where they are damaged. Empty when
// they are sound or absent.
std::string hashedTablesRefusal(const char* path, const Layout& layout);

// The archive's hash table, decrypted: four words a slot.
std::vector<std::uint32_t> readHashTable(const char* path, const Layout& layout);

// The block index that the hash table gives name under the neutral locale,
// whatever that block holds; nothing when no slot names it.
std::optional<std::uint32_t> neutralBlockIndex(const std::vector<std::uint32_t>& hashes, const std::string& name);

// The block-table row that the hash table gives name under the neutral
// locale, the way the archive library looks a name up: nothing when no slot
// names it (a slot marked deleted or empty names nothing), a row of no
// entry (flags 0) when the slot points past the block table.
std::optional<Block> neutralBlock(const char* path, const Layout& layout, const std::string& name);

// Whether a row holds no entry the archive library can open: freed, or
// claiming 2 GiB or more.
bool holdsNoEntry(const Block& block);

// The block of the entry that the archive's hash table gives for name, found
// the way the format defines it and whatever StormLib makes of it; nothing
// when the archive is refused or holds no such entry.
std::optional<Block> findEntry(const char* path, const Layout& layout, const std::string& name);

} // namespace sfmpq::check
