/*
 * Builds MPQ archives of the kinds games ship, mostly through StormLib, and reads archives back
 * through StormLib to report on them. writeGameArchive takes a kind, lets either StormLib or the
 * program's own writer produce the body, then puts any prefix bytes in front. The Storage tables
 * drive what the StormLib path adds, and the returned GameEntry list tells the caller which names
 * to expect. The readers open a ReadOnlyArchive per call, so the file is closed again when they
 * return. Writers throw std::runtime_error on failure, while readers report it in their return
 * value.
 */
#include "GameArchives.h"

#include "ProtectedLayouts.h"
#include "StormLocale.h"

#include "MpqCrypt.h"
#include "MpqWriter.h"
#include "SignatureMath.h"
#include "TestFiles.h"

#include <StormLib.h>

#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace testsupport {
namespace {

// One row of the tables below: what writeWithStormLib passes to StormLib for an entry, plus the
// label it reports.
struct Storage {
    const char* name;
    // A label copied into GameEntry for the caller; nothing here branches on it, so it has to be
    // kept in step with flags and compression by hand.
    const char* storage;
    DWORD flags;
    // Zero for stored rows and for imploded ones, where MPQ_FILE_IMPLODE alone names the method.
    DWORD compression;
};

// One entry for each way games store their files.
const Storage storages[] = {
    {"units\\human\\footman.mdx", "stored", 0, 0},
    {"scripts\\war3map.j", "zlib", MPQ_FILE_COMPRESS, MPQ_COMPRESSION_ZLIB},
    {"units\\unitdata.slk", "bzip2", MPQ_FILE_COMPRESS, MPQ_COMPRESSION_BZIP2},
    {"ui\\fdf\\main.fdf", "pkware", MPQ_FILE_COMPRESS, MPQ_COMPRESSION_PKWARE},
    {"rez\\stat_txt.tbl", "imploded", MPQ_FILE_IMPLODE, 0},
    {"base\\game.xml", "lzma", MPQ_FILE_COMPRESS, MPQ_COMPRESSION_LZMA},
    {"sound\\music\\theme.wav", "huffman+adpcm", MPQ_FILE_COMPRESS, MPQ_COMPRESSION_HUFFMANN | MPQ_COMPRESSION_ADPCM_MONO},
    // As StarCraft stores its sounds: never decoded by the tool, and moved,
    // so re-encrypted, whenever a compaction moves it.
    {"sound\\units\\keyed.wav", "huffman+adpcm, encrypted, key fixed to its offset",
     MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY, MPQ_COMPRESSION_HUFFMANN | MPQ_COMPRESSION_ADPCM_MONO},
    {"maps\\terrain.w3e", "sparse", MPQ_FILE_COMPRESS, MPQ_COMPRESSION_SPARSE | MPQ_COMPRESSION_ZLIB},
    {"art\\a2.blp", "encrypted", MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED, MPQ_COMPRESSION_ZLIB},
    {"art\\keyed.blp", "encrypted, key fixed to its offset", MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY,
     MPQ_COMPRESSION_ZLIB},
    {"data\\stored.enc", "stored, encrypted", MPQ_FILE_ENCRYPTED, 0},
    {"data\\checked.dat", "sector CRCs", MPQ_FILE_COMPRESS | MPQ_FILE_SECTOR_CRC, MPQ_COMPRESSION_ZLIB},
    {"data\\small.txt", "single unit", MPQ_FILE_COMPRESS | MPQ_FILE_SINGLE_UNIT, MPQ_COMPRESSION_ZLIB},
};

// As StarCraft stores its data: PKWARE, most entries encrypted with the key
// fixed to their offset, sounds in Huffman and ADPCM.
const Storage starcraftStorages[] = {
    {"arr\\units.dat", "pkware, encrypted, key fixed to its offset",
     MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY, MPQ_COMPRESSION_PKWARE},
    {"rez\\stat_txt.tbl", "pkware, encrypted", MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED, MPQ_COMPRESSION_PKWARE},
    {"unit\\terran\\marine.grp", "pkware", MPQ_FILE_COMPRESS, MPQ_COMPRESSION_PKWARE},
    {"sound\\terran\\marine\\tmawht00.wav", "huffman+adpcm, encrypted, key fixed to its offset",
     MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY, MPQ_COMPRESSION_HUFFMANN | MPQ_COMPRESSION_ADPCM_MONO},
    {"music\\title.wav", "huffman+adpcm stereo", MPQ_FILE_COMPRESS,
     MPQ_COMPRESSION_HUFFMANN | MPQ_COMPRESSION_ADPCM_STEREO},
    {"arr\\flingy.dat", "stored", 0, 0},
};

// As Diablo stores its data: every entry imploded, encrypted with the key
// fixed to its offset.
const Storage diabloStorages[] = {
    {"levels\\l1data\\l1.cel", "imploded, encrypted, key fixed to its offset",
     MPQ_FILE_IMPLODE | MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY, 0},
    {"data\\inv\\inv.cel", "imploded, encrypted", MPQ_FILE_IMPLODE | MPQ_FILE_ENCRYPTED, 0},
    {"sfx\\items\\flippot.wav", "imploded", MPQ_FILE_IMPLODE, 0},
    {"gendata\\quotes.dat", "stored, encrypted", MPQ_FILE_ENCRYPTED, 0},
};

// Added and removed again for deletedSlot. It must not match a name in the tables, or the removal
// would take a real entry with it.
constexpr const char* RemovedName = "temp\\removed.txt";

// Gives each table row its own length and seed: row 0 asks for 9000 bytes with seed 100, row 3 for
// 11193 bytes with seed 103. The lengths exceed the 0x1000 sector, so in formats 1 and 2 an entry
// split into sectors has at least three of them.
std::string contentFor(std::size_t index)
{
    std::string data = sampleData(9000 + 731 * index, static_cast<unsigned>(index + 100));
    // Long zero runs give the sparse and wave codecs something of their own.
    for (std::size_t i = 2000; i < 5000 && i < data.size(); ++i)
        data[i] = '\0';
    return data;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // The result of fclose is tested too, because buffered bytes may reach the disk only at that
    // point.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
}

// The names are hidden in place: the list stays the same length, so the
// archive around it is untouched.
void hideHalfOfList(const std::string& path, const std::vector<GameEntry>& entries)
{
    // stormListFile has closed its handle by the time it returns, so the file can be rewritten
    // below.
    const std::optional<std::string> list = stormListFile(path);
    if (!list)
        throw std::runtime_error("no list file to cut in half");
    std::string bytes = readBytes(QString::fromStdString(path));
    const std::size_t at = bytes.find(*list);
    // The list has to occur exactly once in the raw bytes. No match means it is compressed or
    // encrypted, and a second match would leave open which copy is the real one.
    if (at == std::string::npos || bytes.find(*list, at + 1) != std::string::npos)
        throw std::runtime_error("list file is not stored plainly once");
    std::string half = *list;
    // Blanks positions 0, 2, 4 and so on, so of six entries those at 1, 3 and 5 stay listed.
    // writeWithOwnWriter keeps the same positions.
    for (std::size_t i = 0; i < entries.size(); i += 2) {
        // The line end is part of the search, so a name that is merely the beginning of a longer
        // one does not match there.
        const std::string line = entries[i].name + "\r\n";
        const std::size_t pos = half.find(line);
        if (pos == std::string::npos)
            throw std::runtime_error("list lacks " + entries[i].name);
        // Spaces replace the name alone and the line end stays, which keeps every later offset in
        // the list and the archive valid.
        half.replace(pos, entries[i].name.size(), std::string(entries[i].name.size(), ' '));
    }
    bytes.replace(at, half.size(), half);
    writeBytes(QString::fromStdString(path), bytes);
}

// Both blocks are multiples of 512 bytes, since MPQ readers look for the archive header at
// 512-byte steps. Prefix::None yields an empty string.
std::string prefixBytes(Prefix prefix)
{
    std::string bytes;
    if (prefix == Prefix::UserData) {
        // As replays carry it: a user-data header pointing past 1 KiB of user data.
        bytes.assign(0x400, '\0');
        // The numbers are little-endian. The third word, 0x400, is the distance from here to the
        // real archive header, so it must equal the length of this block.
        const unsigned char head[16] = {'M', 'P', 'Q', 0x1B, 0x00, 0x02, 0, 0, 0x00, 0x04, 0, 0, 0x3C, 0, 0, 0};
        bytes.replace(0, 16, reinterpret_cast<const char*>(head), 16);
        // The text is exactly 20 characters, like the range it overwrites. Any other length would
        // resize the block and move the archive away from the offset given in the header.
        bytes.replace(16, 20, "replay header 1.5.4 ");
    } else if (prefix == Prefix::MapHeader) {
        // As Warcraft III maps carry it: 512 bytes naming the map.
        bytes.assign(0x200, '\0');
        bytes.replace(0, 4, "HM3W");
        // The explicit count carries the two zero bytes along. Without it the literal would end at
        // the first zero, ten characters would replace twelve, and the block would shrink to 510
        // bytes.
        bytes.replace(8, 12, "Corpus Map\0\0", 12);
    }
    return bytes;
}

// Returns an open, empty archive that the caller must close with SFileCloseArchive; the tables
// reach the disk through that close.
HANDLE createArchive(const std::string& path, const GameArchiveKind& kind)
{
    // StormLib signs through libtomcrypt, whose arithmetic the program picks.
    sfmpq::chooseSignatureMath();
    // Clears away a file left at this path by an earlier run, so that creation starts from
    // nothing.
    std::remove(path.c_str());
    SFILE_CREATE_MPQ create{};
    create.cbSize = sizeof create;
    // StormLib counts versions from zero: format 1 is passed as 0, format 4 as 3.
    create.dwMpqVersion = static_cast<DWORD>(kind.format - 1);
    create.dwStreamFlags = STREAM_PROVIDER_FLAT | BASE_PROVIDER_FILE;
    // A list stored plainly can be cut in half in place afterwards.
    create.dwFileFlags1 = kind.list == ListKind::None ? 0
        : kind.list == ListKind::Half                 ? MPQ_FILE_EXISTS
                                                      : MPQ_FILE_EXISTS | MPQ_FILE_COMPRESS;
    // Zero flags keep the attributes file out of the archive, just as zero in dwFileFlags1 leaves
    // out the list.
    create.dwFileFlags2 = kind.attributes ? MPQ_FILE_EXISTS | MPQ_FILE_COMPRESS : 0;
    create.dwAttrFlags = kind.attributes ? MPQ_ATTRIBUTE_CRC32 | MPQ_ATTRIBUTE_FILETIME | MPQ_ATTRIBUTE_MD5 : 0;
    create.dwSectorSize = kind.format >= 3 ? 0x4000 : 0x1000;
    create.dwMaxFileCount = kind.maxFiles;
    HANDLE archive = nullptr;
    if (!SFileCreateArchive2(path.c_str(), &create, &archive))
        throw std::runtime_error("StormLib cannot create " + path);
    return archive;
}

// Adds the rows of the table chosen by kind.game, then the optional extras, then signs and closes.
// The result names just the table rows that were added; localized copies and the removed entry are
// not in it.
std::vector<GameEntry> writeWithStormLib(const std::string& path, const GameArchiveKind& kind)
{
    HANDLE archive = createArchive(path, kind);
    const std::string disk = path + ".entry";
    std::vector<GameEntry> entries;
    // SFileAddFileEx takes its content from a disk file, so each entry passes through the same
    // scratch file, overwritten every time and deleted after the last add. The method is given
    // twice: for the first sector and for those after it.
    auto add = [&](const char* name, DWORD flags, DWORD compression, const std::string& data) {
        writeFile(disk, data);
        if (!SFileAddFileEx(archive, disk.c_str(), name, flags, compression, compression))
            throw std::runtime_error(std::string("StormLib cannot add ") + name);
    };
    // The three tables differ in length and thus in type, so they are copied into vectors to share
    // one loop.
    const std::vector<Storage> ways = kind.game == Game::StarCraft
        ? std::vector<Storage>(std::begin(starcraftStorages), std::end(starcraftStorages))
        : kind.game == Game::Diablo ? std::vector<Storage>(std::begin(diabloStorages), std::end(diabloStorages))
                                    : std::vector<Storage>(std::begin(storages), std::end(storages));
    for (std::size_t i = 0; i < ways.size(); ++i) {
        // LZMA came with format 2; format 1 readers do not know it.
        if (ways[i].compression == MPQ_COMPRESSION_LZMA && kind.format == 1)
            continue;
        // Warcraft III, whose maps carry the map header, never stores an entry as one unit.
        if ((ways[i].flags & MPQ_FILE_SINGLE_UNIT) && kind.prefix == Prefix::MapHeader)
            continue;
        // StormLib codes sounds with ADPCM only where the content is a wave
        // of 16-bit samples, as the games' sounds are; anything else it
        // stores with PKWARE. A wave of whole samples has an even size:
        // StormLib itself leaves an odd one's last byte as its buffer held it.
        const bool sound = ways[i].compression & (MPQ_COMPRESSION_ADPCM_MONO | MPQ_COMPRESSION_ADPCM_STEREO);
        const int channels = ways[i].compression & MPQ_COMPRESSION_ADPCM_STEREO ? 2 : 1;
        // Content follows the table row i, not the position in entries, so a skipped row does not
        // change what the later names hold. For a sound, the lowest bit of the size is cleared:
        // row 7 asks for 14117 bytes and becomes a wave of 14116.
        add(ways[i].name, ways[i].flags, ways[i].compression,
            sound ? waveData(contentFor(i).size() & ~std::size_t(1), channels, unsigned(i)) : contentFor(i));
        entries.push_back({ways[i].name, ways[i].storage});
    }
    if (kind.locales) {
        // StormLib takes an entry's locale from a library-wide setting rather than from a
        // parameter, hence the wrapper around each add. It lets the same name go in twice under
        // different locales.
        for (const LocalizedEntry& e : localizedEntries())
            sfmpq::inLocale(e.locale, [&] {
                add(e.name.c_str(), MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED, MPQ_COMPRESSION_ZLIB, e.data);
                return true;
            });
    }
    if (kind.deletedSlot) {
        add(RemovedName, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_ZLIB, "soon gone");
        if (!SFileRemoveFile(archive, RemovedName, 0))
            throw std::runtime_error("StormLib cannot remove an entry");
    }
    std::remove(disk.c_str());
    // Signing comes after the last add and removal, since a weak signature covers the archive's
    // content and a later change would break it.
    if (kind.weakSignature && !SFileSignArchive(archive, SIGNATURE_TYPE_WEAK))
        throw std::runtime_error("StormLib cannot sign " + path);
    if (!SFileCloseArchive(archive))
        throw std::runtime_error("StormLib cannot close " + path);
    // This edits the finished file, so the archive has to be closed first. The edit would also
    // invalidate a weak signature; no kind in shippedKinds asks for both.
    if (kind.list == ListKind::Half)
        hideHalfOfList(path, entries);
    return entries;
}

// Writes the same names and contents as the first six rows of storages, but through
// tovrane::writeMpq. Flags and methods in those rows are ignored, so each entry is labelled
// "stored" whatever its row says.
std::vector<GameEntry> writeWithOwnWriter(const std::string& path, const GameArchiveKind& kind)
{
    std::vector<tovrane::MpqEntry> stored;
    std::vector<GameEntry> entries;
    for (std::size_t i = 0; i < 6; ++i) {
        stored.push_back({storages[i].name, contentFor(i)});
        entries.push_back({storages[i].name, "stored"});
    }
    // Stays empty for ListKind::None, which is different from a list that is present but has no
    // names.
    std::optional<std::string> list;
    if (kind.list == ListKind::Full)
        list = tovrane::listOf(stored);
    if (kind.list == ListKind::Half) {
        // The odd ones, as a cut StormLib list keeps them.
        std::vector<tovrane::MpqEntry> named;
        for (std::size_t i = 1; i < stored.size(); i += 2)
            named.push_back(stored[i]);
        list = tovrane::listOf(named);
    }
    tovrane::writeMpq(path, {stored, list, 16});
    return entries;
}

// Holds a StormLib handle for the length of one call. A failed open is not an exception: get()
// then returns null and the caller has to test for it.
class ReadOnlyArchive {
public:
    explicit ReadOnlyArchive(const std::string& path)
    {
        // Chosen before the open because stormSignature verifies signatures through such a handle,
        // and that uses the same arithmetic as signing.
        sfmpq::chooseSignatureMath();
        if (!SFileOpenArchive(path.c_str(), 0, MPQ_OPEN_READ_ONLY, &handle_))
            handle_ = nullptr;
    }
    ~ReadOnlyArchive()
    {
        if (handle_)
            SFileCloseArchive(handle_);
    }
    // With a copy, two destructors would close the same handle.
    ReadOnlyArchive(const ReadOnlyArchive&) = delete;
    ReadOnlyArchive& operator=(const ReadOnlyArchive&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

// Reads a whole entry or nothing. A null archive is accepted and gives no value, so callers can
// pass ReadOnlyArchive::get() straight in; an empty entry gives an empty string, not a missing
// one.
std::optional<std::string> readWith(HANDLE archive, const char* name)
{
    HANDLE file = nullptr;
    if (!archive || !SFileOpenFileEx(archive, name, SFILE_OPEN_FROM_MPQ, &file))
        return std::nullopt;
    std::string data(SFileGetFileSize(file, nullptr), '\0');
    DWORD got = 0;
    // An empty entry counts as whole without a read. Otherwise an end-of-file error is tolerated,
    // but the byte count must still match, so a short read is refused. GetLastError has to be
    // asked before SFileCloseFile can change it.
    const bool whole = data.empty()
        || ((SFileReadFile(file, data.data(), static_cast<DWORD>(data.size()), &got, nullptr)
             || GetLastError() == ERROR_HANDLE_EOF)
            && got == data.size());
    SFileCloseFile(file);
    if (!whole)
        return std::nullopt;
    return data;
}

} // namespace

std::vector<GameEntry> writeGameArchive(const std::string& path, const GameArchiveKind& kind)
{
    // With a prefix, the archive is first built in a file of its own, because StormLib creates it
    // from offset 0. Hiding the list and signing have also happened there before the prefix goes
    // in front.
    const std::string body = kind.prefix == Prefix::None ? path : path + ".body";
    std::vector<GameEntry> entries = kind.ownWriter ? writeWithOwnWriter(body, kind) : writeWithStormLib(body, kind);
    if (kind.prefix != Prefix::None) {
        writeFile(path, prefixBytes(kind.prefix) + readBytes(QString::fromStdString(body)));
        std::remove(body.c_str());
    }
    return entries;
}

// For cases that need exact flags and methods for a single entry. Apart from format and list, the
// kind keeps its default values.
void writeOneEntryArchive(const std::string& path, int format, const std::string& name, const std::string& data,
                          std::uint32_t flags, std::uint32_t compression, ListKind list)
{
    GameArchiveKind kind{"one entry", format, list};
    HANDLE archive = createArchive(path, kind);
    const std::string disk = path + ".entry";
    writeFile(disk, data);
    const bool added = SFileAddFileEx(archive, disk.c_str(), name.c_str(), flags, compression, compression);
    std::remove(disk.c_str());
    // The close stands first in the condition so that it runs even when the add failed; the
    // reverse order would leave the archive open.
    if (!SFileCloseArchive(archive) || !added)
        throw std::runtime_error("StormLib cannot write " + path);
}

// Returns the bytes SCompCompress produces for one sector, without an archive around them.
std::string stormCompressSector(const std::string& data, unsigned methods, int huffmanType)
{
    // SCompCompress takes a non-const input pointer, so it works on a copy.
    std::string in = data;
    std::string out(data.size() * 2 + 64, '\0');
    // Goes in as the capacity of out and comes back as the length written. For 4096 input bytes
    // the capacity is 8256, and out is then cut to the result.
    int size = static_cast<int>(out.size());
    if (!SCompCompress(out.data(), &size, in.data(), static_cast<int>(in.size()), methods, huffmanType, 0))
        throw std::runtime_error("StormLib cannot compress the sector");
    out.resize(static_cast<std::size_t>(size));
    return out;
}

// Stores the given entries without compression or encryption; internalFlags apply to the list and
// the attributes instead.
void writeShippedArchive(const std::string& path, const std::vector<tovrane::MpqEntry>& entries,
                         std::uint32_t hashSlots, int format, std::uint32_t internalFlags)
{
    std::remove(path.c_str());
    SFILE_CREATE_MPQ create{};
    create.cbSize = sizeof create;
    create.dwMpqVersion = static_cast<DWORD>(format - 1);
    create.dwStreamFlags = STREAM_PROVIDER_FLAT | BASE_PROVIDER_FILE;
    create.dwFileFlags1 = create.dwFileFlags2 = MPQ_FILE_EXISTS | internalFlags;
    create.dwAttrFlags = MPQ_ATTRIBUTE_CRC32 | MPQ_ATTRIBUTE_FILETIME | MPQ_ATTRIBUTE_MD5;
    create.dwSectorSize = 0x1000;
    // StormLib makes room for the list and the attributes on top.
    create.dwMaxFileCount = hashSlots - 2;
    HANDLE archive = nullptr;
    if (!SFileCreateArchive2(path.c_str(), &create, &archive))
        throw std::runtime_error("StormLib cannot create " + path);
    // Once a step fails, ok stays false and the remaining entries are skipped, but the loop still
    // ends at the close below, which releases the archive before the throw.
    bool ok = true;
    for (const tovrane::MpqEntry& entry : entries) {
        HANDLE file = nullptr;
        const DWORD size = static_cast<DWORD>(entry.data.size());
        // An empty entry is created and finished without a write.
        ok = ok && SFileCreateFile(archive, entry.name.c_str(), 0, size, 0, 0, &file)
            && (size == 0 || SFileWriteFile(file, entry.data.data(), size, 0)) && SFileFinishFile(file);
    }
    if (!SFileCloseArchive(archive) || !ok)
        throw std::runtime_error("StormLib cannot write " + path);
}

// Needs format 2, since format 1 keeps 32-bit offsets. The filler entries are stored raw:
// compressed, their zeros would shrink to almost nothing and the last entry would not lie beyond 4
// GiB.
void writeArchivePastFourGiB(const std::string& path)
{
    HANDLE archive = createArchive(path, {"past 4 GiB", 2});
    const std::string zeros(1 << 20, '\0');
    // Writes size bytes by repeating chunk from its start, which avoids holding a huge entry in
    // memory. The 64 KiB entry takes one partial chunk. A chunk must not be empty, or left would
    // never reach zero.
    auto add = [&](const char* name, DWORD size, DWORD flags, const std::string& chunk) {
        HANDLE file = nullptr;
        bool ok = SFileCreateFile(archive, name, 0, size, 0, flags, &file);
        for (DWORD left = size; ok && left > 0;) {
            const DWORD n = std::min<DWORD>(left, static_cast<DWORD>(chunk.size()));
            // The method takes effect for entries created with MPQ_FILE_COMPRESS, here the last
            // one; the raw entries ignore it.
            ok = SFileWriteFile(file, chunk.data(), n, MPQ_COMPRESSION_ZLIB);
            left -= n;
        }
        // An entry that was created is finished even after a failed write, so its handle is
        // released before the error is raised.
        if (!(file && SFileFinishFile(file)) || !ok)
            throw std::runtime_error(std::string("StormLib cannot add ") + name);
    };
    // StormLib 9.22 opens no entry of 2 GiB or more.
    add("data\\first.bin", BigEntrySize, MPQ_FILE_EXISTS, zeros);
    add("data\\second.bin", BigEntrySize, MPQ_FILE_EXISTS, zeros);
    add("data\\pad.bin", 0x10000, MPQ_FILE_EXISTS, zeros);
    const std::string tail = "the entry beyond 4 GiB";
    add("data\\tail.txt", static_cast<DWORD>(tail.size()), MPQ_FILE_COMPRESS, tail);
    if (!SFileCloseArchive(archive))
        throw std::runtime_error("StormLib cannot close " + path);
}

// Signs an existing archive in place, which is why it opens with flags 0 instead of read-only. The
// close counts towards success, as changes may be written out only then.
void signWeakly(const std::string& path)
{
    sfmpq::chooseSignatureMath();
    HANDLE archive = nullptr;
    if (!SFileOpenArchive(path.c_str(), 0, 0, &archive))
        throw std::runtime_error("StormLib cannot open " + path);
    const bool signedNow = SFileSignArchive(archive, SIGNATURE_TYPE_WEAK);
    if (!SFileCloseArchive(archive) || !signedNow)
        throw std::runtime_error("StormLib cannot sign " + path);
}

// A strong signature follows the end of the archive as "NGIS" and 256 bytes, 260 in all. The bytes
// are a fixed pattern, not computed from the archive, so the block has the right shape but does
// not verify.
void appendStrongSignature(const std::string& path)
{
    std::string block = "NGIS";
    for (int i = 0; i < 256; ++i)
        block += static_cast<char>(i * 37 + 11);
    writeFile(path, readBytes(QString::fromStdString(path)) + block);
}

// Turns StormLib's verdict into a word; an archive that does not open is told apart from one
// without a signature.
std::string stormSignature(const std::string& archivePath)
{
    ReadOnlyArchive archive(archivePath);
    if (!archive.get())
        return "archive does not open";
    switch (SFileVerifyArchive(archive.get())) {
    case ERROR_NO_SIGNATURE: return "none";
    case ERROR_WEAK_SIGNATURE_OK: return "weak, holds";
    case ERROR_WEAK_SIGNATURE_ERROR: return "weak, broken";
    case ERROR_STRONG_SIGNATURE_OK: return "strong, holds";
    case ERROR_STRONG_SIGNATURE_ERROR: return "strong, broken";
    default: return "cannot be checked";
    }
}

std::optional<std::uint64_t> stormSize(const std::string& archivePath, const std::string& name)
{
    ReadOnlyArchive archive(archivePath);
    HANDLE file = nullptr;
    if (!archive.get() || !SFileOpenFileEx(archive.get(), name.c_str(), SFILE_OPEN_FROM_MPQ, &file))
        return std::nullopt;
    DWORD high = 0;
    const DWORD low = SFileGetFileSize(file, &high);
    SFileCloseFile(file);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return std::uint64_t(high) << 32 | low;
}

std::optional<std::string> stormRead(const std::string& archivePath, const std::string& name)
{
    ReadOnlyArchive archive(archivePath);
    return readWith(archive.get(), name.c_str());
}

// An empty result means that none of the five errors below was reported. Several are joined in
// table order, for example "sector-crc md5 ".
std::string stormVerify(const std::string& archivePath, const std::string& name)
{
    ReadOnlyArchive archive(archivePath);
    if (!archive.get())
        return "archive does not open";
    const DWORD result = SFileVerifyFile(archive.get(), name.c_str(),
                                         SFILE_VERIFY_SECTOR_CRC | SFILE_VERIFY_FILE_CRC | SFILE_VERIFY_FILE_MD5);
    std::string problems;
    const std::pair<DWORD, const char*> bits[] = {
        {VERIFY_OPEN_ERROR, "open "},
        {VERIFY_READ_ERROR, "read "},
        {VERIFY_FILE_SECTOR_CRC_ERROR, "sector-crc "},
        {VERIFY_FILE_CHECKSUM_ERROR, "crc32 "},
        {VERIFY_FILE_MD5_ERROR, "md5 "},
    };
    // StormLib's result also has bits saying which checksums exist; those are not errors and are
    // passed over.
    for (const auto& [bit, text] : bits)
        if (result & bit)
            problems += text;
    return problems;
}

std::optional<std::string> stormListFile(const std::string& archivePath)
{
    ReadOnlyArchive archive(archivePath);
    return readWith(archive.get(), "(listfile)");
}

// Covers a name with a neutral and a German copy (0x407), and one with a German and a French copy
// (0x40c) but no neutral one. Each text has its own seed, so a mix-up between copies shows. The
// French literal is split because the hex escape would otherwise swallow the following "a".
std::vector<LocalizedEntry> localizedEntries()
{
    return {{"units\\a.txt", 0, "neutral units " + sampleData(3000, 40)},
            {"units\\a.txt", 0x407, "Einheiten " + sampleData(3000, 41)},
            {"rez\\stat.tbl", 0x407, "deutsche Texte " + sampleData(2000, 42)},
            {"rez\\stat.tbl", 0x40c,
             "textes fran\xe7"
             "ais "
                 + sampleData(2000, 43)}};
}

// Removes the copy in the given locale and leaves the name's other copies; the locale has to be
// set around SFileRemoveFile, which has no parameter for it.
void stormRemoveLocale(const std::string& archivePath, const std::string& name, std::uint16_t locale)
{
    HANDLE archive = nullptr;
    if (!SFileOpenArchive(archivePath.c_str(), 0, 0, &archive))
        throw std::runtime_error("StormLib cannot open " + archivePath);
    const bool removed = sfmpq::inLocale(locale, [&] { return SFileRemoveFile(archive, name.c_str(), 0); });
    if (!SFileCloseArchive(archive) || !removed)
        throw std::runtime_error("StormLib cannot remove " + name);
}

// Opens the entry once to learn which locale StormLib really found, then reads it in a second
// open. Asking for "units\\a.txt" in 0x40c finds the neutral copy, whose locale 0 differs, so
// nothing is returned.
std::optional<std::string> stormReadLocale(const std::string& archivePath, const std::string& name, std::uint16_t locale)
{
    const ReadOnlyArchive archive(archivePath);
    HANDLE file = nullptr;
    const bool opened = archive.get() && sfmpq::inLocale(locale, [&] {
                            return SFileOpenFileEx(archive.get(), name.c_str(), SFILE_OPEN_FROM_MPQ, &file);
                        });
    if (!opened)
        return std::nullopt;
    LCID found = 0;
    SFileGetFileInfo(file, SFileInfoLocale, &found, sizeof found, nullptr);
    SFileCloseFile(file);
    // StormLib falls back to the neutral copy when the locale has none.
    if (found != locale)
        return std::nullopt;
    return sfmpq::inLocale(locale, [&] { return readWith(archive.get(), name.c_str()); });
}

// Names the method of the entry's first sector, taken from the raw file rather than from the
// flags, which say only that compression was allowed. "missing" covers both an archive and an
// entry that does not open.
std::string storedCompression(const std::string& archivePath, const std::string& name)
{
    const ReadOnlyArchive archive(archivePath);
    HANDLE file = nullptr;
    if (!archive.get() || !SFileOpenFileEx(archive.get(), name.c_str(), SFILE_OPEN_FROM_MPQ, &file))
        return "missing";
    DWORD flags = 0, key = 0, size = 0, stored = 0, sectorSize = 0;
    ULONGLONG offset = 0;
    SFileGetFileInfo(file, SFileInfoFlags, &flags, sizeof flags, nullptr);
    SFileGetFileInfo(file, SFileInfoEncryptionKey, &key, sizeof key, nullptr);
    SFileGetFileInfo(file, SFileInfoFileSize, &size, sizeof size, nullptr);
    SFileGetFileInfo(file, SFileInfoCompressedSize, &stored, sizeof stored, nullptr);
    SFileGetFileInfo(file, SFileInfoByteOffset, &offset, sizeof offset, nullptr);
    SFileGetFileInfo(archive.get(), SFileMpqSectorSize, &sectorSize, sizeof sectorSize, nullptr);
    // The entry's offset counts from the archive's header.
    ULONGLONG headerAt = 0;
    SFileGetFileInfo(archive.get(), SFileMpqHeaderOffset, &headerAt, sizeof headerAt, nullptr);
    // Turns the offset into a position in the file: behind a 512-byte map header, an entry at 0x20
    // lies at 0x220.
    offset += headerAt;
    SFileCloseFile(file);
    // Tested before any sector is looked at, because imploded sectors have no leading byte that
    // names a method.
    if (flags & MPQ_FILE_IMPLODE)
        return "implode";
    if (!(flags & MPQ_FILE_COMPRESS))
        return "stored";
    const std::string bytes = readBytes(QString::fromStdString(archivePath));
    // Copies count 32-bit words from the file and decrypts them if needed. The MPQ cipher runs
    // forward from the first word, so the start of a block can be decoded without the rest.
    const auto words = [&](std::uint64_t at, std::size_t count, std::uint32_t withKey) {
        std::vector<std::uint32_t> w(count);
        std::memcpy(w.data(), bytes.data() + at, count * 4);
        if (flags & MPQ_FILE_ENCRYPTED)
            tovrane::mpqcrypt::decrypt(w, withKey);
        return w;
    };
    std::uint64_t sector = offset;
    if (!(flags & MPQ_FILE_SINGLE_UNIT)) {
        // An entry in several sectors begins with a table of sector offsets, encrypted with the
        // key minus one; sector 0 itself uses the key. The first two words bound sector 0.
        const std::vector<std::uint32_t> table = words(offset, 2, key - 1);
        // A sector that did not shrink is kept raw and has no method byte. With 4096-byte sectors,
        // offsets 16 and 1516 mean 1500 bytes, so compressed; 16 and 4112 mean 4096, so stored.
        if (table[1] - table[0] >= std::min(size, sectorSize))
            return "stored";
        sector += table[0];
    } else if (stored >= size) {
        // A single unit has no offset table, so its whole stored size is compared with its full
        // size instead.
        return "stored";
    }
    // The method byte comes first in the sector, which makes it the lowest byte of the
    // little-endian word.
    const unsigned mask = words(sector, 1, key)[0] & 0xFF;
    if (mask == MPQ_COMPRESSION_ZLIB)
        return "zlib";
    if (mask == MPQ_COMPRESSION_PKWARE)
        return "pkware";
    // Has to precede the broader test below, which would also accept this mask and lose the
    // stereo.
    if (mask == (MPQ_COMPRESSION_HUFFMANN | MPQ_COMPRESSION_ADPCM_STEREO))
        return "huffman+adpcm stereo";
    if (mask == (MPQ_COMPRESSION_PKWARE | MPQ_COMPRESSION_ADPCM_MONO))
        return "pkware+adpcm";
    // Accepts whatever mix of the three sound bits is left, such as Huffman with mono. Sparse with
    // zlib has other bits set and ends as "other".
    if ((mask & ~(MPQ_COMPRESSION_HUFFMANN | MPQ_COMPRESSION_ADPCM_MONO | MPQ_COMPRESSION_ADPCM_STEREO)) == 0)
        return "huffman+adpcm";
    return "other";
}

// Returns 0 when the archive does not open.
std::uint32_t stormHashSlots(const std::string& archivePath)
{
    ReadOnlyArchive archive(archivePath);
    DWORD count = 0;
    if (archive.get())
        SFileGetFileInfo(archive.get(), SFileMpqHashTableSize, &count, sizeof count, nullptr);
    return count;
}

// The rows are positional: after the list come attributes, deletedSlot, prefix, ownWriter,
// weakSignature and game, so a new field in the middle would shift them. Trailing fields left out
// keep their defaults. The list is built on the first call and the reference stays valid
// afterwards.
const std::vector<GameArchiveKind>& shippedKinds()
{
    static const std::vector<GameArchiveKind> kinds = {
        {"format 1, list, attributes", 1, ListKind::Full, true},
        {"format 1, no list", 1, ListKind::None, false},
        {"format 1, half a list, attributes", 1, ListKind::Half, true},
        {"format 2, list", 2, ListKind::Full, false},
        {"format 2, no list, attributes", 2, ListKind::None, true},
        {"format 2, half a list", 2, ListKind::Half, false},
        {"format 3 (HET/BET), list, attributes", 3, ListKind::Full, true},
        {"format 3, no list", 3, ListKind::None, false},
        {"format 3, half a list, attributes", 3, ListKind::Half, true},
        {"format 4, list, attributes", 4, ListKind::Full, true},
        {"format 4, no list, attributes", 4, ListKind::None, true},
        {"format 4, half a list", 4, ListKind::Half, false},
        {"deleted hash slot", 1, ListKind::Full, true, true},
        {"deleted hash slot, format 4", 4, ListKind::Full, true, true},
        {"replay: user data, format 3", 3, ListKind::Full, true, false, Prefix::UserData},
        {"user data, format 1, no list", 1, ListKind::None, false, false, Prefix::UserData},
        {"map header", 1, ListKind::Full, true, false, Prefix::MapHeader},
        {"map header, no list", 1, ListKind::None, false, false, Prefix::MapHeader},
        {"our writer, no list", 1, ListKind::None, false, false, Prefix::None, true},
        {"our writer, half a list", 1, ListKind::Half, false, false, Prefix::None, true},
        {"weak signature, format 1, list", 1, ListKind::Full, true, false, Prefix::None, false, true},
        {"weak signature, format 1, no list", 1, ListKind::None, false, false, Prefix::None, false, true},
        {"weak signature, format 2, list", 2, ListKind::Full, false, false, Prefix::None, false, true},
        {"weak signature, format 2, no list, attributes", 2, ListKind::None, true, false, Prefix::None, false, true},
        {"StarCraft: format 1, PKWARE and sounds, list", 1, ListKind::Full, false, false, Prefix::None, false, false,
         Game::StarCraft},
        {"StarCraft: no list", 1, ListKind::None, false, false, Prefix::None, false, false, Game::StarCraft},
        {"Diablo: format 1, implode flag, no list", 1, ListKind::None, false, false, Prefix::None, false, false,
         Game::Diablo},
        {"Diablo: list", 1, ListKind::Full, false, false, Prefix::None, false, false, Game::Diablo},
    };
    return kinds;
}

// Replaces the first two entries and adds two new names, so a mod covers both cases. It needs at
// least two entries; the shortest list from writeGameArchive, Diablo's, has four.
std::vector<tovrane::MpqEntry> modFor(const std::vector<GameEntry>& entries)
{
    return {
        {entries[0].name, sampleData(7000, 1)},
        {entries[1].name, sampleData(20000, 2)},
        {"mod\\new.txt", sampleData(5000, 3)},
        {"mod\\units\\new.mdx", sampleData(40000, 4)},
    };
}

// The words are spelled as storedCompression returns them, so the two can be compared directly.
std::string compressionFor(Game game)
{
    return game == Game::StarCraft ? "pkware" : game == Game::Diablo ? "implode" : "zlib";
}

} // namespace testsupport
