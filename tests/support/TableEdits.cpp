/*
 * Reads and rewrites the encrypted tables of a format-1 archive that starts its file. Every table
 * access goes through one routine, which loads the whole file, decrypts the table, hands it to a
 * callback and, for an edit, encrypts and saves it. The slot helpers work only on a decrypted
 * table in memory, so they belong inside such a callback or on a copy; changes to a copy never
 * reach the file.
 */
#include "TableEdits.h"

#include "FileSystem.h"
#include "MpqCrypt.h"

#include <stdexcept>

namespace testsupport {

namespace {

// Decrypts the table whose position and count the header holds at the
// given offsets, hands it to edit and writes it back encrypted (unless
// it is only read).
void editTable(const std::string& path, std::size_t posAt, std::size_t countAt, const char* keyName,
               const std::function<void(std::vector<std::uint32_t>&)>& edit, bool writeBack = true)
{
    const std::optional<std::string> read = tovrane::platform::readWholeFile(path);
    if (!read)
        throw std::runtime_error("cannot read " + path);
    std::string raw = *read;
    const auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(raw[at + i]);
        return v;
    };
    // The position is used as a file offset and the count in full, so the header must describe a
    // table that lies within the file.
    const std::uint32_t pos = word(posAt);
    const std::uint32_t count = word(countAt);
    std::vector<std::uint32_t> words(std::size_t(count) * 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = word(pos + 4 * i);
    const std::uint32_t key = tovrane::mpqcrypt::hashString(keyName, 3);
    tovrane::mpqcrypt::decrypt(words, key);
    // The callback must keep the table's length: the header's count is not rewritten, and a longer
    // table would spill over what follows it.
    edit(words);
    if (!writeBack)
        return;
    tovrane::mpqcrypt::encrypt(words, key);
    for (std::size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b)
            raw[pos + 4 * i + b] = static_cast<char>(words[i] >> (8 * b));
    if (tovrane::platform::writeWholeFile(path, raw) != 0)
        throw std::runtime_error("cannot write " + path);
}

} // namespace

void editBlockTable(const std::string& path, const std::function<void(BlockRows&)>& edit)
{
    editTable(path, 20, 28, "(block table)", edit);
}

BlockRows blockTable(const std::string& path)
{
    BlockRows rows;
    editTable(
        path, 20, 28, "(block table)", [&](BlockRows& table) { rows = table; }, false);
    return rows;
}

HashSlots hashTable(const std::string& path)
{
    HashSlots slots;
    editTable(
        path, 16, 24, "(hash table)", [&](HashSlots& table) { slots = table; }, false);
    return slots;
}

void preallocateBlockTable(const std::string& path, std::uint32_t rows)
{
    std::string raw = tovrane::platform::readWholeFile(path).value_or("");
    const auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(raw[at + i]);
        return v;
    };
    const auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            raw[at + i] = static_cast<char>(v >> (8 * i));
    };
    const std::uint32_t pos = word(20), count = word(28);
    // Growing is possible only where the table's last row ends the file, at 16 bytes a row;
    // anything behind it would be overwritten. Fewer rows than there are now are refused.
    if (raw.size() < 32 || pos + std::size_t(count) * 16 != raw.size() || rows < count)
        throw std::runtime_error("no block table to grow at the end of " + path);
    raw.resize(pos + std::size_t(rows) * 16, '\0');
    put(28, rows);
    // The archive starts the file, so its size is the file's: going from 2 rows to 8 adds 96 bytes
    // to both.
    put(8, static_cast<std::uint32_t>(raw.size()));
    if (tovrane::platform::writeWholeFile(path, raw) != 0)
        throw std::runtime_error("cannot write " + path);
    // The new rows, whatever the zeros decrypt to, are set whole.
    editBlockTable(path, [count, rows](BlockRows& table) {
        // The old rows come through unchanged, as decryption runs from the front and does not
        // depend on what follows. Going from 2 rows to 8, rows 3 and 6 get positions 35 and 38
        // with a stored size of 40.
        for (std::uint32_t row = count; row < rows; ++row) {
            const bool record = row % 3 == 0;
            std::uint32_t* r = &table[std::size_t(row) * 4];
            r[0] = record ? 32 + row : 0;
            r[1] = record ? 40 : 0;
            r[2] = r[3] = 0;
        }
    });
}

void editHashTable(const std::string& path, const std::function<void(HashSlots&)>& edit)
{
    editTable(path, 16, 24, "(hash table)", edit);
}

std::uint32_t slotOf(const HashSlots& table, const std::string& name, std::uint16_t locale)
{
    using tovrane::mpqcrypt::hashString;
    const std::uint32_t count = static_cast<std::uint32_t>(table.size() / 4);
    // The mask stands in for a remainder, which holds only for a power of two: 1,024 slots give
    // the mask 1023.
    std::uint32_t slot = hashString(name, 0) & (count - 1);
    // Wraps past the end and visits each slot at most once: of 4 slots, a start at 3 goes on to 0,
    // 1 and 2.
    for (std::uint32_t n = 0; n < count; ++n, slot = (slot + 1) & (count - 1)) {
        const std::uint32_t* h = &table[std::size_t(slot) * 4];
        // Row words 0xFFFFFFFF (never used) and 0xFFFFFFFE (deleted) both end the search, so
        // callers must check the row word to tell a find from a free slot.
        if (h[3] >= 0xFFFFFFFE
            || (h[0] == hashString(name, 1) && h[1] == hashString(name, 2) && (h[2] & 0xFFFF) == locale))
            return slot;
    }
    // Neither the name nor a free slot was found; the result is one past the last slot and must
    // not be used as an index.
    return count;
}

void putSlot(HashSlots& table, std::uint32_t slot, const std::string& name, std::uint16_t locale, std::uint32_t row)
{
    using tovrane::mpqcrypt::hashString;
    std::uint32_t* h = &table[std::size_t(slot) * 4];
    h[0] = hashString(name, 1);
    h[1] = hashString(name, 2);
    h[2] = locale;
    h[3] = row;
}

} // namespace testsupport
