/*
 * Builds test maps in two stages: a writer makes a well-formed archive on disk, then its bytes or
 * tables are altered and written back. StormLib writes the orphan and sound maps, the program's
 * own writer the protected one. Positions inside an archive count from its own header, so a map
 * header put before it needs no repair, while bytes inserted within it move all that follows.
 * Failed reads, writes and StormLib calls throw, so a test does not go on with a half-made map.
 */
#include "ProtectedLayouts.h"

#include "FileSystem.h"
#include "MpqCrypt.h"
#include "TableEdits.h"

#include <StormLib.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdio>
#include <stdexcept>

namespace testsupport {
namespace {

std::string readFile(const std::string& path)
{
    const std::optional<std::string> bytes = tovrane::platform::readWholeFile(path);
    if (!bytes)
        throw std::runtime_error("cannot read " + path);
    return *bytes;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    if (tovrane::platform::writeWholeFile(path, bytes) != 0)
        throw std::runtime_error("cannot write " + path);
}

// Reads four bytes, lowest first: 00 10 00 00 gives 0x1000. The cast to unsigned char keeps a byte
// from 0x80 up from being sign-extended over the others.
std::uint32_t wordAt(const std::string& raw, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(raw[at + i]);
    return v;
}

void putWord(std::string& raw, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        raw[at + i] = static_cast<char>(v >> (8 * i));
}

void putShort(std::string& raw, std::size_t at, std::uint16_t v)
{
    raw[at] = static_cast<char>(v & 0xFF);
    raw[at + 1] = static_cast<char>(v >> 8);
}

// As WarCraft III maps carry it: 512 bytes naming the map.
std::string mapHeader()
{
    std::string bytes(0x200, '\0');
    bytes.replace(0, 4, "HM3W");
    // The explicit count carries the four zero bytes along; as many bytes go in as come out, so
    // the header stays at 512.
    bytes.replace(8, 12, "Wild Map\0\0\0\0", 12);
    return bytes;
}

HANDLE createArchive(const std::string& path, DWORD listFlags, DWORD maxFiles)
{
    // StormLib does not create over an existing archive, so one left by an earlier run goes first.
    // A missing file is no error here.
    std::remove(path.c_str());
    SFILE_CREATE_MPQ create{};
    create.cbSize = sizeof create;
    create.dwMpqVersion = MPQ_FORMAT_VERSION_1;
    create.dwStreamFlags = STREAM_PROVIDER_FLAT | BASE_PROVIDER_FILE;
    // Only the list file is asked for. The flags left at zero ask for no attributes file, which
    // would take a block row of its own.
    create.dwFileFlags1 = listFlags;
    create.dwSectorSize = 0x1000;
    create.dwMaxFileCount = maxFiles;
    HANDLE archive = nullptr;
    if (!SFileCreateArchive2(path.c_str(), &create, &archive))
        throw std::runtime_error("StormLib cannot create " + path);
    return archive;
}

// Writes the entry a sector at a time, each sector compressed as asked.
void addEntry(HANDLE archive, const std::string& name, const std::string& data, DWORD flags, DWORD compression)
{
    HANDLE file = nullptr;
    bool ok = SFileCreateFile(archive, name.c_str(), 0, static_cast<DWORD>(data.size()), 0, flags, &file);
    // Data of 10,000 bytes goes out as 4,096, 4,096 and 1,808; the total must match the size
    // declared to SFileCreateFile.
    for (std::size_t at = 0; ok && at < data.size(); at += 0x1000) {
        const std::size_t n = std::min<std::size_t>(0x1000, data.size() - at);
        ok = SFileWriteFile(file, data.data() + at, static_cast<DWORD>(n), compression);
    }
    // The entry is finished even after a failed write, so that its handle is released before the
    // throw; without a handle nothing is finished.
    if (!(file && SFileFinishFile(file)) || !ok)
        throw std::runtime_error("StormLib cannot add " + name);
}

void closeArchive(HANDLE archive, const std::string& path)
{
    if (!SFileCloseArchive(archive))
        throw std::runtime_error("StormLib cannot close " + path);
}

} // namespace

void claimHashSlots(const std::string& path, std::uint32_t slots)
{
    std::string raw = readFile(path);
    // Word 24 of the header is the hash slot count. Make table edits before this call: they size
    // the table by that word as it stands.
    putWord(raw, 24, slots);
    writeFile(path, raw);
}

OrphanMap writeMapWithOrphan(const std::string& path)
{
    // StarCraft's editor stores the list file compressed and encrypted
    // under the key of its offset; StormLib adds one slot for it.
    HANDLE archive = createArchive(path, MPQ_FILE_EXISTS | MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY,
                                   1023);
    OrphanMap map;
    map.scenario = "VER \x02\x00\x00\x00\xcd\x00" + std::string(9000, '\0');
    for (std::size_t i = 10; i < map.scenario.size(); i += 7)
        map.scenario[i] = static_cast<char>('A' + i % 23);
    addEntry(archive, ScenarioName, map.scenario, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_PKWARE);
    closeArchive(archive, path);

    // StormLib writes the list file and the tables on closing, so the rows can be read only now.
    const BlockRows rows = blockTable(path);
    if (rows.size() != 2 * 4)
        throw std::runtime_error("the map does not hold two block rows: " + path);
    map.orphanRow.assign(rows.begin() + 4, rows.end());
    // The archive starts the file, so the row's position serves as a file offset unchanged.
    map.orphanBytes = readFile(path).substr(map.orphanRow[0], map.orphanRow[1]);
    editHashTable(path, [&](HashSlots& table) {
        const std::uint32_t slot = slotOf(table, "(listfile)");
        // slotOf may also return a free slot, or the slot count when the table is full. The bounds
        // test must come first, and the row test then rejects a free slot.
        if (slot * 4 >= table.size() || table[slot * 4 + 3] != 1)
            throw std::runtime_error("the list file's slot does not name row 1: " + path);
        for (int i = 0; i < 4; ++i)
            table[slot * 4 + i] = 0xFFFFFFFF;
    });
    return map;
}

// Needs a size of at least 44, the length of the header, since the two length fields subtract from
// it. Equal arguments give equal bytes.
std::string waveData(std::size_t size, int channels, unsigned seed)
{
    constexpr std::uint32_t rate = 22050;
    std::string wave = "RIFF0000WAVEfmt ";
    wave.resize(44, '\0');
    putWord(wave, 4, static_cast<std::uint32_t>(size - 8));
    putWord(wave, 16, 16);
    putShort(wave, 20, 1); // PCM
    putShort(wave, 22, static_cast<std::uint16_t>(channels));
    putWord(wave, 24, rate);
    putWord(wave, 28, rate * 2 * channels);
    putShort(wave, 32, static_cast<std::uint16_t>(2 * channels));
    putShort(wave, 34, 16);
    wave.replace(36, 4, "data");
    putWord(wave, 40, static_cast<std::uint32_t>(size - 44));
    // The seed sets the pitch: seed 1 gives 257 Hz, seed 2 gives 294 Hz.
    const double step = 2 * 3.14159265358979 * (220.0 + 37.0 * seed) / rate;
    for (std::size_t n = 0; wave.size() < size; ++n) {
        // The integer division gives all channels of a frame the same moment: in stereo, n of 6
        // and 7 both yield frame 3.
        const auto sample = static_cast<std::int16_t>(9000 * std::sin(step * double(n / channels)));
        wave += static_cast<char>(sample & 0xFF);
        wave += static_cast<char>((sample >> 8) & 0xFF);
    }
    // Samples go in whole, so an odd size overshoots by a byte: for 45, one sample makes 46 and
    // the last byte is cut.
    wave.resize(size);
    return wave;
}

void writeSoundMap(const std::string& path, const std::vector<Sound>& sounds)
{
    HANDLE archive = createArchive(path, MPQ_FILE_EXISTS | MPQ_FILE_COMPRESS, 32);
    std::string script = "function main takes nothing returns nothing\r\n";
    for (int i = 0; i < 300; ++i)
        script += "    call PlaySoundBJ(gg_snd_" + std::to_string(i % 17) + ")\r\n";
    script += "endfunction\r\n";
    addEntry(archive, "war3map.j", script, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_ZLIB);
    unsigned seed = 1;
    for (const Sound& s : sounds)
        addEntry(archive, s.name, waveData(s.size, s.channels, seed++), MPQ_FILE_COMPRESS, s.compression);
    closeArchive(archive, path);
    // The map header goes on only after StormLib has closed the file; the archive then starts at
    // 512 with its positions still valid.
    writeFile(path, mapHeader() + readFile(path));
}

void writeProtectedMap(const std::string& path, const std::vector<tovrane::MpqEntry>& entries)
{
    tovrane::writeMpq(path, {entries, tovrane::listOf(entries), 0});
    std::string body = readFile(path);
    // The format-2 header is 12 bytes longer: every position behind it moves.
    constexpr std::uint32_t longer = 12;
    // Taken before anything moves: the table is read and rewritten at its old place, and by its
    // true row count, which is overwritten further down.
    const std::uint32_t hashAt = wordAt(body, 16), blockAt = wordAt(body, 20), rows = wordAt(body, 28);
    std::vector<std::uint32_t> table(std::size_t(rows) * 4);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = wordAt(body, blockAt + 4 * i);
    const std::uint32_t key = tovrane::mpqcrypt::hashString("(block table)", 3);
    tovrane::mpqcrypt::decrypt(table, key);
    // Only block rows hold positions, so the hash table needs no such change. An entry at 32,
    // right behind the old header, is now at 44.
    for (std::size_t row = 0; row < rows; ++row)
        table[row * 4] += longer;
    tovrane::mpqcrypt::encrypt(table, key);
    for (std::size_t i = 0; i < table.size(); ++i)
        putWord(body, blockAt + 4 * i, table[i]);
    // Goes in after the rewritten block table, since blockAt names the place before the shift, and
    // before the archive size is taken from the body.
    body.insert(32, longer, '\0');
    // A header size no reader takes: such readers fall back to format 1.
    putWord(body, 4, 0x6D0A3F2C);
    putWord(body, 8, static_cast<std::uint32_t>(body.size()));
    putShort(body, 12, 1);
    putWord(body, 16, hashAt + longer);
    putWord(body, 20, blockAt + longer);
    putWord(body, 28, ProtectedClaimedRows);

    // The decoy: user data that a reader honouring it would follow.
    std::string decoy(0x200, '\0');
    decoy.replace(0, 4, "MPQ\x1B");
    putWord(decoy, 4, 0x1F0);
    // Counted from the decoy's own start: 512 + 512 = 1024, where the body lands behind the map
    // header and the decoy.
    putWord(decoy, 8, ProtectedArchiveAt - 0x200);
    putWord(decoy, 12, 0x10);
    decoy.replace(16, 22, "protected by a wizard ");
    writeFile(path, mapHeader() + decoy + body);
}

} // namespace testsupport
