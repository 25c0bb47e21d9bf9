#pragma once

// The check every entry passes before StormLib reads it, or walks it while
// it rewrites or compacts the archive.

#include <StormLib.h>

#include <cstdint>
#include <string>

namespace sfmpq {

// A number StormLib states about an archive or an entry; 0 when it has none.
DWORD archiveInfo(HANDLE handle, SFileInfoClass what);

enum class Sectors { Sound, Unsound, Unknown };

// The key of an encrypted entry whose name is unknown, found the way
// StormLib finds it before reading such an entry: the first word of a sound
// sector table (first and second, as stored) is the table's own length, and
// the second, the end of the first sector, lies within a sector of it. 0
// when no key fits.
DWORD keyFromSectorTable(std::uint32_t first, std::uint32_t second, DWORD tableBytes, DWORD sectorSize);

// StormLib 9.22 trusts an entry's sector offset table in ways that let a
// damaged one corrupt memory or run away, in reading and in compaction
// alike. The table is read here first, the way StormLib will read it:
// - a first offset beyond the expected table makes StormLib read that many
//   bytes as the table: it must be whole offsets (else StormLib writes up to
//   three bytes past its buffer) and lie within the stored entry (else it
//   allocates without limit);
// - the sector checksums behind the last sector are read into a buffer of
//   one word a sector: a longer stored length overruns the buffer.
// Unknown: the entry is encrypted under a key that only its name gives; its
// table was checked under the key it reveals itself, as StormLib would read
// it. An entry whose table reveals no key is Unsound: a reader that knows
// its name, as the game does, may find that table reaching anywhere.
// The table is read through the archive's own open file: reopening the file
// for each entry costs little on Linux but a round trip to the system's file
// server on Windows, thousands of them for a large archive.
Sectors sectorTable(HANDLE archive, HANDLE file);

} // namespace sfmpq
