#pragma once

// What a format-1 table pair makes of each name: a hash slot reaches the
// entry of the block-table row it names, or nothing when it is free, names
// a row past the table's end or a row that holds no entry. Several slots
// may name one row (a name's copies for several languages, or two names of
// the same bytes), so a change is judged by what every slot reaches, not by
// the numbers in it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sfmpq::check {

// A name and the language of its copy (0: the neutral one).
struct NamedCopy {
    std::string name;
    std::uint16_t locale = 0;
};

// The first hash slot (its number) whose name the change did not install
// or take out, yet reaches something else through the new tables than
// through the old: another entry, an entry stored elsewhere or otherwise,
// nothing where it reached an entry, or an entry where it reached nothing.
// Tables are decrypted, four words a slot and a row; changed names the
// copies the change installed or took out, its bookkeeping entries among
// them. Nothing when every other name reaches what it reached.
std::optional<std::uint32_t> firstSlotReachedOtherwise(const std::vector<std::uint32_t>& oldHashes,
                                                       const std::vector<std::uint32_t>& oldBlocks,
                                                       const std::vector<std::uint32_t>& newHashes,
                                                       const std::vector<std::uint32_t>& newBlocks,
                                                       const std::vector<NamedCopy>& changed);

} // namespace sfmpq::check
