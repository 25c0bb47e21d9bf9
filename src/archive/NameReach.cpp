/*
 * Walks an old and a new table pair slot by slot and returns the first slot where a name outside
 * the change no longer reaches the same entry. Each slot is resolved to the four words of its
 * block row, and those are compared instead of row numbers, so a row that merely moved passes.
 */
#include "NameReach.h"

#include "MpqCrypt.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace sfmpq::check {

namespace {

constexpr std::uint32_t FileExists = 0x80000000;
constexpr std::uint32_t SlotDeleted = 0xFFFFFFFE;

using SlotName = std::tuple<std::uint32_t, std::uint32_t, std::uint16_t>;

SlotName nameOf(const std::uint32_t* slot)
{
    return {slot[0], slot[1], static_cast<std::uint16_t>(slot[2] & 0xFFFF)};
}

// The row words the slot reaches; nothing where it reaches no entry.
const std::uint32_t* reached(const std::uint32_t* slot, const std::vector<std::uint32_t>& blocks)
{
    // Catches the deleted mark and 0xFFFFFFFF above it before the mask below could turn them into
    // row numbers.
    if (slot[3] >= SlotDeleted)
        return nullptr;
    // As readers take it: the low 28 bits.
    const std::uint32_t row = slot[3] & 0x0FFFFFFF;
    if (row >= blocks.size() / 4 || !(blocks[std::size_t(row) * 4 + 3] & FileExists))
        return nullptr;
    return &blocks[std::size_t(row) * 4];
}

} // namespace

std::optional<std::uint32_t> firstSlotReachedOtherwise(const std::vector<std::uint32_t>& oldHashes,
                                                       const std::vector<std::uint32_t>& oldBlocks,
                                                       const std::vector<std::uint32_t>& newHashes,
                                                       const std::vector<std::uint32_t>& newBlocks,
                                                       const std::vector<NamedCopy>& changed)
{
    // Slots are compared by number, which needs tables of equal size; otherwise slot 0 stands for
    // the whole table.
    if (oldHashes.size() != newHashes.size())
        return 0;
    std::set<SlotName> changedNames;
    for (const NamedCopy& c : changed)
        changedNames.insert(
            {tovrane::mpqcrypt::hashString(c.name, 1), tovrane::mpqcrypt::hashString(c.name, 2), c.locale});
    for (std::uint32_t slot = 0; slot < oldHashes.size() / 4; ++slot) {
        const std::uint32_t* was = &oldHashes[std::size_t(slot) * 4];
        const std::uint32_t* is = &newHashes[std::size_t(slot) * 4];
        const std::uint32_t* before = reached(was, oldBlocks);
        const std::uint32_t* after = reached(is, newBlocks);
        if (before && !changedNames.count(nameOf(was))) {
            // The whole third word must match here, while nameOf takes only its low 16 bits.
            if (nameOf(was) != nameOf(is) || was[2] != is[2] || !after || !std::equal(before, before + 4, after))
                return slot;
            continue;
        }
        // Reached when the old slot led to no entry or held a changed name; only a changed name
        // may now lead to one.
        if (after && !changedNames.count(nameOf(is)))
            return slot;
    }
    return std::nullopt;
}

} // namespace sfmpq::check
