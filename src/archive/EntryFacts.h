#pragma once

// Every entry of an archive as its block table stores it: its name where
// the archive knows one, its language, sizes, flags and how its sectors are
// compressed. Nothing of an entry is decompressed to tell it.

#include "SFmpq.h"
#include "SectorMethods.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sfmpq {

struct EntryFacts {
    std::uint32_t row = 0; // in the block table
    std::string name;      // empty where the archive lists no name for it
    std::uint16_t locale = 0;
    std::uint64_t offset = 0; // from the file's start
    std::uint32_t size = 0, storedSize = 0, flags = 0;
    SectorMethods methods;
    // An encrypted entry whose key neither its name nor its sector table
    // gives: how it is compressed cannot be told.
    bool keyKnown = true;
    // Whether a slot of the hash table names the row: one no slot names is
    // never read by the game.
    bool reached = true;
};

// Every row of the block table that holds an entry, in the table's order.
// False for a handle that is not open.
bool MpqEntryFacts(MPQHANDLE archive, std::vector<EntryFacts>& entries);

// How the entry is compressed, as authors name it: "none", "implode",
// "zlib", "Huffman+ADPCM mono", or the methods of each kind of sector where
// they differ ("zlib, PKWARE").
std::string compressionText(const EntryFacts& entry);

// The flags beside the compression, as authors name them: "encrypted",
// "fix-key", "single unit", "sector CRC", "deleted marker", "patch".
std::vector<std::string> flagNames(std::uint32_t flags);

} // namespace sfmpq
