#pragma once

// Damage made to measure: an archive's block table rewritten in place, the
// way a faulty disk or a hostile author would leave it; and the hash table,
// to lay out slots as archives in the wild hold them. Without a toolkit, so
// that the Windows tests use it too.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// The rows of a block table, decrypted: four words each (position, stored
// size, size, flags).
using BlockRows = std::vector<std::uint32_t>;

// Decrypts the block table of the format-1 archive at the start of path,
// hands it to edit and writes it back encrypted.
void editBlockTable(const std::string& path, const std::function<void(BlockRows&)>& edit);

// The slots of a hash table, decrypted: four words each (the name's two
// check hashes, its language, the row it names).
using HashSlots = std::vector<std::uint32_t>;

// The block table of the format-1 archive at the start of path, decrypted.
BlockRows blockTable(const std::string& path);

// Grows the block table of the format-1 archive at path, which must end
// the file, to rows rows, as Diablo preallocates it: the new rows hold no
// entry (flags 0), every third one with a position and size, as the
// game's own records of free space have.
void preallocateBlockTable(const std::string& path, std::uint32_t rows);

// The same for the hash table.
void editHashTable(const std::string& path, const std::function<void(HashSlots&)>& edit);
HashSlots hashTable(const std::string& path);

// The slot that holds name in that language, or the free slot where a name
// added now would go: the first one its search reaches that holds no name.
std::uint32_t slotOf(const HashSlots& table, const std::string& name, std::uint16_t locale = 0);
// Makes slot hold name in that language, naming row.
void putSlot(HashSlots& table, std::uint32_t slot, const std::string& name, std::uint16_t locale, std::uint32_t row);

} // namespace testsupport
