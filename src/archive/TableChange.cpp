#include "TableChange.h"

#include "MpqCrypt.h"
#include "TableEncoder.h"

#include <algorithm>

namespace tovrane {

namespace {

using mpqcrypt::hashString;
using tables::SlotDeleted;
using tables::SlotEmpty;

constexpr std::uint32_t FileExists = 0x80000000;
constexpr std::uint32_t RowMask = 0x0FFFFFFF;

std::string upper(std::string name)
{
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

} // namespace

TableChange::TableChange(std::vector<std::uint32_t> hashes, std::vector<std::uint32_t> blocks)
    : oldHashes_(hashes), oldBlocks_(blocks), hashes_(std::move(hashes)), blocks_(std::move(blocks))
{
    // How many slots name each row: a row that one replaced name alone
    // holds goes to that name's new entry, and a row that no name holds
    // and no entry fills goes to a new name, so that the block table grows
    // only by the names it gains, not by every entry a run writes. A row
    // that other slots still name keeps its entry for them.
    rowNames_.assign(oldBlocks_.size() / 4, 0);
    for (std::uint32_t slot = 0; slot < hashes_.size() / 4; ++slot) {
        std::uint32_t* h = &hashes_[std::size_t(slot) * 4];
        if (h[3] >= SlotDeleted)
            continue;
        // Readers take the row number's low 28 bits (the game shifts the
        // rest out when it finds the row); map protectors set the others.
        // The slot is written with the number as every reader takes it.
        if (const std::uint32_t row = h[3] & RowMask; row < rowNames_.size()) {
            if (row != h[3]) {
                h[3] = row;
                touchedSlots_.push_back(slot);
            }
            ++rowNames_[row];
            continue;
        }
        // A slot naming a row past the table's end reads as absent; once
        // the table grows it would name a new entry, so it is deleted.
        h[0] = h[1] = h[2] = SlotEmpty;
        h[3] = SlotDeleted;
        touchedSlots_.push_back(slot);
    }
    for (std::uint32_t row = 0; row < rowNames_.size(); ++row)
        if (rowNames_[row] == 0 && !(oldBlocks_[std::size_t(row) * 4 + 3] & FileExists))
            freeRows_.push_back(row);
}

std::optional<std::uint32_t> TableChange::slotFor(const std::string& name, std::uint16_t locale, bool& replaces) const
{
    const std::uint32_t slots = static_cast<std::uint32_t>(hashes_.size() / 4);
    const std::uint32_t check1 = hashString(name, 1), check2 = hashString(name, 2);
    std::optional<std::uint32_t> firstFree;
    std::uint32_t slot = tables::firstSlot(name, slots);
    for (std::uint32_t n = 0; n < slots; ++n, slot = tables::nextSlot(slot, slots)) {
        const std::uint32_t* h = &hashes_[std::size_t(slot) * 4];
        if (h[3] == SlotEmpty) {
            if (!firstFree)
                firstFree = slot;
            break;
        }
        if (h[3] == SlotDeleted) {
            if (!firstFree)
                firstFree = slot;
            continue;
        }
        if (h[0] == check1 && h[1] == check2 && (h[2] & 0xFFFF) == locale) {
            replaces = true;
            return slot;
        }
    }
    replaces = false;
    return firstFree;
}

std::uint32_t TableChange::rowFor(std::uint32_t slot) const
{
    const std::uint32_t held = hashes_[std::size_t(slot) * 4 + 3];
    if (held < SlotDeleted && held < rowNames_.size() && rowNames_[held] == 1)
        return held;
    if (nextFreeRow_ < freeRows_.size())
        return freeRows_[nextFreeRow_];
    return static_cast<std::uint32_t>(blocks_.size() / 4);
}

std::uint32_t TableChange::takeRow(std::uint32_t slot)
{
    const std::uint32_t row = rowFor(slot);
    if (row == blocks_.size() / 4) {
        blocks_.resize(blocks_.size() + 4);
        rowNames_.push_back(0);
    } else if (nextFreeRow_ < freeRows_.size() && row == freeRows_[nextFreeRow_]) {
        ++nextFreeRow_;
    }
    if (row < oldBlocks_.size() / 4)
        touchedRows_.push_back(row);
    return row;
}

void TableChange::letGo(std::uint32_t row)
{
    if (row >= rowNames_.size() || rowNames_[row] == 0 || --rowNames_[row] > 0)
        return;
    std::fill_n(&blocks_[std::size_t(row) * 4], 4, 0u);
    if (row < oldBlocks_.size() / 4)
        touchedRows_.push_back(row);
}

std::uint32_t TableChange::enter(std::uint32_t slot, const std::string& name, std::uint16_t locale, std::uint32_t size,
                                 std::uint32_t flags)
{
    const std::uint32_t replaced = hashes_[std::size_t(slot) * 4 + 3];
    const std::uint32_t block = takeRow(slot);
    // The replaced entry's bytes become unused space, unless another slot
    // still names its row: then the row stays theirs, whichever table it
    // belongs to, and this name takes another.
    if (replaced != block) {
        if (replaced < SlotDeleted)
            letGo(replaced);
        ++rowNames_[block];
    }
    std::uint32_t* row = &blocks_[std::size_t(block) * 4];
    row[0] = row[1] = 0;
    row[2] = size;
    row[3] = flags;
    tables::fillSlot(hashes_, slot, name, locale, block);
    touchedSlots_.push_back(slot);
    addedNames_.push_back(name);
    return block;
}

void TableChange::place(std::uint32_t row, std::uint32_t pos, std::uint32_t storedSize)
{
    blocks_[std::size_t(row) * 4] = pos;
    blocks_[std::size_t(row) * 4 + 1] = storedSize;
}

bool TableChange::remove(const std::string& name, std::uint16_t locale)
{
    bool holds = false;
    const std::optional<std::uint32_t> slot = slotFor(name, locale, holds);
    if (!holds)
        return false;
    std::uint32_t* h = &hashes_[std::size_t(*slot) * 4];
    letGo(h[3]);
    // A deleted slot, not an empty one: names placed behind it stay found.
    h[0] = h[1] = h[2] = SlotEmpty;
    h[3] = SlotDeleted;
    touchedSlots_.push_back(*slot);
    // The list names a name as long as a copy in another language holds it.
    const std::uint32_t check1 = hashString(name, 1), check2 = hashString(name, 2);
    bool heldElsewhere = false;
    for (std::size_t i = 0; i < hashes_.size(); i += 4)
        heldElsewhere = heldElsewhere
            || (hashes_[i] == check1 && hashes_[i + 1] == check2 && hashes_[i + 3] < SlotDeleted);
    if (!heldElsewhere)
        removedNames_.push_back(name);
    addedNames_.erase(std::remove_if(addedNames_.begin(), addedNames_.end(),
                                     [&](const std::string& added) { return upper(added) == upper(name); }),
                      addedNames_.end());
    return true;
}

} // namespace tovrane
