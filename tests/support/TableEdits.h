#pragma once

// Damage made to measure: an archive's block table rewritten in place, the
// way a faulty disk or a hostile author would leave it.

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

} // namespace testsupport
