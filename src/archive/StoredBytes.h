#pragma once

// An entry's stored bytes, read straight from the archive's file without
// decompressing anything, and with the encryption that follows the entry's
// place (a key fixed to its offset) taken off: the same entry stored at two
// places reads the same, so an entry that a compaction moved can be held to
// what it was, even one that is never decoded.

#include "DiskBytes.h"
#include "SFmpq.h"

#include <cstdint>

namespace sfmpq::stored {

// disk reads the archive's file. key is the entry's key where it follows the
// entry's place, 0 where it is not known: the bytes then come as stored.
// sectorSize is the archive's.
bool readStored(check::DiskBytes& disk, const EntryStorage& storage, std::uint32_t key, std::uint32_t sectorSize,
                const StoredSink& sink);

// The entry's stored bytes with all of their encryption taken off, under
// key, the entry's own (0: not known). False, delivering nothing, for an
// encrypted entry whose key is not known or whose layout is not understood.
bool readPlain(check::DiskBytes& disk, const EntryStorage& storage, std::uint32_t key, std::uint32_t sectorSize,
               const StoredSink& sink);

} // namespace sfmpq::stored
