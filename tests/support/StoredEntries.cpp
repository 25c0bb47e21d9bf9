/*
 * Reads an entry's bytes as they lie in the archive and undoes the encryption only, so compressed
 * sectors come back still compressed. The archive check finds the layout and the block; the key is
 * then derived from the name and applied to the whole entry or sector by sector. An entry that
 * cannot be found, read or split into valid ranges gives nothing.
 */
#include "StoredEntries.h"

#include "ArchiveCheck.h"
#include "MpqCrypt.h"

#include <vector>

namespace testsupport {
namespace {

using namespace tovrane::mpqcrypt;

constexpr std::uint32_t Encrypted = 0x00010000;
constexpr std::uint32_t FixKey = 0x00020000;
constexpr std::uint32_t SingleUnit = 0x01000000;
constexpr std::uint32_t SectorCrc = 0x04000000;
// A mask, not one flag: any bit of this byte means a multi-sector entry begins with a table of
// sector offsets.
constexpr std::uint32_t Compressed = 0x0000FF00;

std::vector<std::uint32_t> wordsOf(const std::string& bytes, std::size_t at, std::size_t count)
{
    std::vector<std::uint32_t> words(count);
    for (std::size_t i = 0; i < count; ++i)
        words[i] = sfmpq::check::le32(reinterpret_cast<const unsigned char*>(bytes.data() + at + 4 * i));
    return words;
}

// Decrypts the whole words of bytes[from, to) in place; a tail of fewer
// than four bytes is stored as it is.
bool decryptRange(std::string& bytes, std::size_t from, std::size_t to, std::uint32_t key)
{
    // Sector offsets come from the archive itself, so a damaged table must end here before it
    // indexes past the bytes.
    if (from > to || to > bytes.size())
        return false;
    std::vector<std::uint32_t> words = wordsOf(bytes, from, (to - from) / 4);
    decrypt(words, key);
    for (std::size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b)
            bytes[from + 4 * i + b] = static_cast<char>((words[i] >> (8 * b)) & 0xFF);
    return true;
}

std::uint32_t fileKey(const std::string& name, const sfmpq::check::Block& block)
{
    const std::size_t slash = name.find_last_of('\\');
    // Only the part after the last backslash counts: "units\a.txt" is keyed by "a.txt".
    std::uint32_t key = hashString(slash == std::string::npos ? name : name.substr(slash + 1), 3);
    // Position and size enter the key, so it changes when the entry moves; pos counts from the
    // archive header, not the file start.
    if (block.flags & FixKey)
        key = (key + static_cast<std::uint32_t>(block.pos)) ^ block.size;
    return key;
}

} // namespace

std::optional<StoredEntry> readStored(const std::string& archivePath, const std::string& name)
{
    const sfmpq::check::Verdict verdict = sfmpq::check::inspectArchive(archivePath.c_str());
    if (!verdict.layout)
        return std::nullopt;
    const sfmpq::check::Layout& layout = *verdict.layout;

    const std::optional<sfmpq::check::Block> block = sfmpq::check::findEntry(archivePath.c_str(), layout, name);
    if (!block)
        return std::nullopt;
    sfmpq::check::DiskBytes disk(archivePath.c_str());

    StoredEntry entry{block->flags, block->size, std::string(block->storedSize, '\0')};
    if (!disk.read(layout.mpqPos + block->pos, entry.bytes.data(), entry.bytes.size()))
        return std::nullopt;
    if (!(block->flags & Encrypted))
        return entry;

    const std::uint32_t key = fileKey(name, *block);
    if (block->flags & SingleUnit)
        return decryptRange(entry.bytes, 0, entry.bytes.size(), key) ? std::optional(entry) : std::nullopt;
    // Rounded up: 5000 bytes in sectors of 4096 make 2.
    const std::size_t sectors = (block->size + layout.sectorSize - 1) / layout.sectorSize;
    std::vector<std::uint32_t> offsets;
    if (block->flags & Compressed) {
        // One offset more than sectors marks the last one's end, and sector checksums add another;
        // 2 sectors with checksums give 4 words, 16 bytes.
        const std::size_t count = sectors + 1 + ((block->flags & SectorCrc) ? 1 : 0);
        if (!decryptRange(entry.bytes, 0, count * 4, key - 1))
            return std::nullopt;
        offsets = wordsOf(entry.bytes, 0, sectors + 1);
    } else {
        // Without a table the bounds follow from the size: 0, 4096, 5000 in the same example.
        for (std::size_t i = 0; i <= sectors; ++i)
            offsets.push_back(static_cast<std::uint32_t>(std::min<std::size_t>(i * layout.sectorSize, block->size)));
    }
    // Each sector has its own key, the entry's key plus its index, so decryption restarts at every
    // boundary.
    for (std::size_t i = 0; i < sectors; ++i)
        if (!decryptRange(entry.bytes, offsets[i], offsets[i + 1], key + static_cast<std::uint32_t>(i)))
            return std::nullopt;
    return entry;
}

std::optional<std::uint64_t> headerOffset(const std::string& archivePath)
{
    const sfmpq::check::Verdict verdict = sfmpq::check::inspectArchive(archivePath.c_str());
    if (!verdict.layout)
        return std::nullopt;
    return verdict.layout->mpqPos;
}

} // namespace testsupport
