#pragma once

// Maps laid out as map makers and map protectors leave them: tables that
// claim more than the file holds, a block that no name reaches, sounds in
// the wave codecs, and a map header over a decoy user-data header over a
// malformed archive. Written byte by byte or by StormLib (an independent
// writer), without a toolkit, so that the Windows tests use them too.

#include "MpqWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Makes the header of the format-1 archive at the start of path claim
// slots hash slots, whatever its table holds. Readers keep the low 28 bits
// of the count: a map protector's 0x10000400 reads as 1,024.
void claimHashSlots(const std::string& path, std::uint32_t slots);

constexpr const char* ScenarioName = "staredit\\scenario.chk";

// A StarCraft map of 1,024 slots and 2 block rows: row 0 ScenarioName,
// stored with PKWARE, and row 1 an old list file, compressed and
// encrypted under the key fixed to its offset, whose slot has been
// cleared to never used, so that no name reaches it: its key is found only
// from its sector offset table.
struct OrphanMap {
    std::string scenario;                 // what ScenarioName reads as
    std::vector<std::uint32_t> orphanRow; // row 1, decrypted: position, stored size, size, flags
    std::string orphanBytes;              // the bytes that row 1 stores, as the file holds them
};
OrphanMap writeMapWithOrphan(const std::string& path);

// A sound of a WarCraft III map: every sector of it compressed with
// compression (0x41 Huffman and mono ADPCM, 0x81 Huffman and stereo ADPCM,
// 0x48 PKWARE and mono ADPCM), as the maps' own sounds are stored.
struct Sound {
    std::string name;
    std::uint32_t compression;
    std::size_t size; // odd sizes end in half a sample
    int channels = 1;
};

// 16-bit PCM behind a wave header, size bytes in all: a tone that the
// wave codecs shrink, as they shrink real sounds.
std::string waveData(std::size_t size, int channels, unsigned seed);

// A WarCraft III map (format 1, a list, the 512-byte map header) holding
// the sounds beside "war3map.j" in zlib.
void writeSoundMap(const std::string& path, const std::vector<Sound>& sounds);

// A protected WarCraft III map: the 512-byte map header, then a decoy
// user-data header at 512 pointing at a format-2 archive at 1024 whose
// header-size field is garbage and whose block table claims
// ProtectedClaimedRows rows where the file holds one per entry and its list.
// Readers of WarCraft III maps skip the user data and take the archive as
// format 1.
constexpr std::uint32_t ProtectedClaimedRows = 86529;
constexpr std::uint32_t ProtectedArchiveAt = 1024;
void writeProtectedMap(const std::string& path, const std::vector<tovrane::MpqEntry>& entries);

} // namespace testsupport
