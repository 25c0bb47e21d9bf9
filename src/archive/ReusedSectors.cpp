/*
 * Works from cheap checks to costly ones: the entry's flags and sizes, then its sector table, then
 * one read covering the usable sectors, which are decrypted and compared one by one. The key
 * derived from the name serves both the table and the sectors, so it is settled before the first
 * read. A failure before the comparing loop gives an empty list; one inside it keeps the sectors
 * already matched.
 */
#include "ReusedSectors.h"

#include "DiskBytes.h"
#include "MpqCrypt.h"

#include <StormLib.h>

#include <cstring>

namespace tovrane {

namespace {

// Whole words are encrypted; a tail of fewer than four bytes never is.
void decryptBytes(unsigned char* bytes, std::size_t count, std::uint32_t key)
{
    std::vector<std::uint32_t> words(count / 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = sfmpq::check::le32(bytes + 4 * i);
    mpqcrypt::decrypt(words, key);
    for (std::size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<unsigned char>(words[i] >> (8 * b));
}

// Whether the stored sector reads as expected, the way the archive library
// reads it under the entry's flag.
bool decodesTo(std::vector<unsigned char>& stored, const char* expected, std::uint32_t size, bool implode,
               std::vector<unsigned char>& decoded)
{
    // Stored length alone tells a raw sector from a compressed one, so this test must come before
    // any decompressor is called.
    if (stored.size() == size)
        return std::memcmp(stored.data(), expected, size) == 0;
    // Goes in as the room in decoded and comes back as the bytes produced, hence the second check
    // against size.
    int got = static_cast<int>(size);
    const int done = implode ? SCompExplode(decoded.data(), &got, stored.data(), static_cast<int>(stored.size()))
                             : SCompDecompress(decoded.data(), &got, stored.data(), static_cast<int>(stored.size()));
    return done && got == static_cast<int>(size) && std::memcmp(decoded.data(), expected, size) == 0;
}

} // namespace

std::vector<ReusedSector> reusableSectors(const std::string& path, std::uint64_t mpqPos, const sfmpq::check::Block& old,
                                          const std::string& name, std::uint32_t sectorSize, bool implode,
                                          const std::string& content)
{
    const std::uint32_t kind = implode ? MPQ_FILE_IMPLODE : MPQ_FILE_COMPRESS;
    if (!(old.flags & MPQ_FILE_EXISTS) || (old.flags & MPQ_FILE_SINGLE_UNIT) || sectorSize == 0
        || (old.flags & (MPQ_FILE_IMPLODE | MPQ_FILE_COMPRESS)) != kind)
        return {};
    // A partial last sector is left out: with 4096-byte sectors, an old size of 10000 and 9000
    // bytes of content give 2.
    const std::uint32_t whole = static_cast<std::uint32_t>(std::min<std::uint64_t>(old.size, content.size()) / sectorSize);
    if (whole == 0)
        return {};
    const bool encrypted = (old.flags & MPQ_FILE_ENCRYPTED) != 0;
    std::uint32_t key = mpqcrypt::entryKey(name);
    if (old.flags & MPQ_FILE_FIX_KEY)
        key = (key + static_cast<std::uint32_t>(old.pos)) ^ old.size;

    // The sector table, as far as the sectors that may be taken over.
    const std::uint64_t sectors = (std::uint64_t(old.size) + sectorSize - 1) / sectorSize;
    // One offset per sector plus the end of the last, and one more with sector checksums: 10000
    // bytes in 4096-byte sectors make 3 sectors and 4 words, or 5.
    const std::uint64_t tableWords = sectors + 1 + ((old.flags & MPQ_FILE_SECTOR_CRC) ? 1 : 0);
    const std::uint64_t start = mpqPos + old.pos;
    sfmpq::check::DiskBytes disk(path.c_str());
    std::vector<unsigned char> raw((std::size_t(whole) + 1) * 4);
    if (!disk.read(start, raw.data(), raw.size()))
        return {};
    // The table uses the key before that of sector 0; sector i uses key + i.
    if (encrypted)
        decryptBytes(raw.data(), raw.size(), key - 1);
    std::vector<std::uint32_t> table(whole + 1);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = sfmpq::check::le32(&raw[4 * i]);
    if (table[0] < tableWords * 4 || table[0] > old.storedSize)
        return {};

    // Sectors as far as the table is sound, read in one go.
    std::uint32_t sound = 0;
    // Rising offsets keep the subtractions below from wrapping, and the storedSize bound limits
    // how much is read.
    while (sound < whole && table[sound + 1] > table[sound] && table[sound + 1] <= old.storedSize
           && table[sound + 1] - table[sound] <= sectorSize)
        ++sound;
    std::vector<unsigned char> span(table[sound] - table[0]);
    if (sound == 0 || !disk.read(start + table[0], span.data(), span.size()))
        return {};
    std::vector<ReusedSector> reused;
    std::vector<unsigned char> decoded(sectorSize);
    for (std::uint32_t i = 0; i < sound; ++i) {
        const unsigned char* from = span.data() + (table[i] - table[0]);
        ReusedSector sector{std::vector<unsigned char>(from, from + (table[i + 1] - table[i])), false};
        if (encrypted)
            decryptBytes(sector.stored.data(), sector.stored.size(), key + i);
        // Stopping, not skipping, keeps each index in the result equal to its sector number.
        if (!decodesTo(sector.stored, content.data() + std::size_t(i) * sectorSize, sectorSize, implode, decoded))
            break;
        sector.compressed = sector.stored.size() < sectorSize;
        reused.push_back(std::move(sector));
    }
    return reused;
}

} // namespace tovrane
