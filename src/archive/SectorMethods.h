#pragma once

// How an entry's sectors are compressed, read from the archive's file: the
// implode flag stands for PKWARE in every sector, and under the compress
// flag each sector that shrank starts with a byte naming its methods.

#include "ArchiveCheck.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sfmpq {

// The words at offset, decrypted under key where encrypted; ok says
// whether the file held them.
std::vector<std::uint32_t> wordsAt(check::DiskBytes& disk, std::uint64_t offset, std::size_t count, bool encrypted,
                                   std::uint32_t key, bool& ok);

// The key of the entry stored in b under name, its place mixed in where
// the entry's flags say so.
std::uint32_t keyOfEntry(const std::string& name, const check::Block& b);

// The key of an encrypted entry whose name is not known, from its sector
// offset table, as readers find it.
std::optional<std::uint32_t> keyFromTable(check::DiskBytes& disk, const check::Layout& layout, const check::Block& b);

// The compression byte of the entry's first compressed sector; nothing when
// its first sector is stored as it is or cannot be read.
std::optional<unsigned char> compressionByte(check::DiskBytes& disk, const check::Layout& layout, const check::Block& b,
                                             std::uint32_t key);

// Every distinct compression byte of the entry's sectors, in the order
// they first appear; readable is false where the sector table does not
// hold together (damage, or a wrong key), and stored counts the sectors
// kept as they are, which shrank too little to be compressed.
struct SectorMethods {
    std::vector<unsigned char> bytes;
    std::uint32_t stored = 0;
    bool readable = true;
};
SectorMethods sectorMethods(check::DiskBytes& disk, const check::Layout& layout, const check::Block& b,
                            std::uint32_t key);

// The methods of one compression byte, as authors name them: "zlib",
// "Huffman+ADPCM mono", "LZMA".
std::string methodsName(unsigned char methods);

} // namespace sfmpq
