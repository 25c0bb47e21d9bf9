#pragma once

// The hash and block tables of an archive that is changed in place, as the
// change goes: which slot a name takes, which block row its entry takes, and
// which slots and rows of the old tables it gave to another entry or freed.
// The list file's names that the change adds and removes go with them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrane {

class TableChange {
public:
    TableChange() = default;
    // The tables as read, four words a slot and four a row.
    TableChange(std::vector<std::uint32_t> hashes, std::vector<std::uint32_t> blocks);

    // The slot that name in that language takes: its own where the table
    // holds it (replaces is set), else the first free one on its search;
    // none when the table has no free slot for it.
    std::optional<std::uint32_t> slotFor(const std::string& name, std::uint16_t locale, bool& replaces) const;
    // The block row the entry for that hash slot takes: the replaced
    // entry's where no other name holds it, else an old row that no name
    // holds and no entry fills, else a new one.
    std::uint32_t rowFor(std::uint32_t slot) const;

    // Gives the slot to name with an entry of size bytes and flags, in the
    // row it takes, and returns that row; where the entry lies is set by
    // place() once its bytes are.
    std::uint32_t enter(std::uint32_t slot, const std::string& name, std::uint16_t locale, std::uint32_t size,
                        std::uint32_t flags);
    void place(std::uint32_t row, std::uint32_t pos, std::uint32_t storedSize);
    // Takes the entry of that name out: its slot is marked deleted, its row
    // freed, its name dropped from the list. False when there is none.
    bool remove(const std::string& name, std::uint16_t locale);

    std::uint32_t rows() const { return static_cast<std::uint32_t>(blocks_.size() / 4); }
    const std::vector<std::string>& addedNames() const { return addedNames_; }
    const std::vector<std::string>& removedNames() const { return removedNames_; }

    const std::vector<std::uint32_t>& oldHashes() const { return oldHashes_; }
    const std::vector<std::uint32_t>& oldBlocks() const { return oldBlocks_; }
    const std::vector<std::uint32_t>& hashes() const { return hashes_; }
    const std::vector<std::uint32_t>& blocks() const { return blocks_; }
    const std::vector<std::uint32_t>& touchedSlots() const { return touchedSlots_; }
    const std::vector<std::uint32_t>& touchedRows() const { return touchedRows_; }

private:
    std::uint32_t takeRow(std::uint32_t slot);
    // One slot fewer names the row; the row is freed once none does.
    void letGo(std::uint32_t row);

    std::vector<std::uint32_t> oldHashes_, oldBlocks_, hashes_, blocks_;
    std::vector<std::uint32_t> touchedSlots_, touchedRows_;
    std::vector<std::uint32_t> rowNames_; // slots naming each row, old or new
    std::vector<std::uint32_t> freeRows_; // old rows neither named nor filled
    std::size_t nextFreeRow_ = 0;
    std::vector<std::string> addedNames_, removedNames_;
};

} // namespace tovrane
