/*
 * Reads each entry StormLib can open from start to end, then compares the CRC32 and MD5 taken on
 * the way with the rows of "(attributes)". The attributes are therefore loaded before the walk
 * over the entries. Verdicts are gathered by row during the walk and then merged with the block
 * table, so that existing rows StormLib passed over are reported too, in table order. A mismatch
 * or damage goes to failure, while an entry that merely cannot be judged goes to unread. The
 * archive's signature is checked last.
 */
#include "EntryVerifier.h"

#include "ArchiveCheck.h"
#include "AttributesFile.h"
#include "File.h"
#include "SectorCheck.h"
#include "SectorMethods.h"
#include "StormEntries.h"
#include "StormRegistry.h"

#include <StormLib.h>
#include <tomcrypt.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

namespace sfmpq {

namespace {

constexpr DWORD ReadChunk = 1u << 16;

// The crc and md5 mean something only when whole is set: the early returns of readEntry leave them
// zero.
struct Content {
    bool whole = false;
    std::string failure; // why not
    std::string unread;  // why not, where that is no fault of the entry
    std::uint32_t crc = 0;
    std::array<unsigned char, 16> md5{};
};

std::string readFailure(DWORD error)
{
    switch (error) {
    case ERROR_CHECKSUM_ERROR: return "a sector's checksum does not match its bytes";
    case ERROR_HANDLE_EOF: return "its data ends before its size";
    default: return "its data does not decompress: it is damaged";
    }
}

// Reads the entry whole with StormLib's sector checksums turned on, taking
// its CRC32 and MD5 on the way; content, when given, receives the bytes.
Content readEntry(HANDLE storm, HANDLE file, const std::function<void(std::uint64_t)>& progress,
                  std::string* content = nullptr)
{
    Content c;
    // The sector table is judged before the first read, so a bad table or a missing key gets its
    // own message instead of the general one for damaged data.
    switch (sectorTable(storm, file)) {
    case Sectors::Sound: break;
    case Sectors::Unknown: c.unread = "it is encrypted under a name the archive does not list"; return c;
    case Sectors::Unsound: c.failure = "its sector table is damaged"; return c;
    }
    static_cast<TMPQFile*>(file)->bCheckSectorCRCs = true;
    const DWORD size = archiveInfo(file, SFileInfoFileSize);
    std::vector<unsigned char> buffer(ReadChunk);
    hash_state md5{};
    md5_init(&md5);
    uLong crc = crc32(0, Z_NULL, 0);
    // Created before the loop so that it can tell a failure of the disk from damage in the entry;
    // it is asked first when a read fails.
    const tovrane::platform::ReadFailures failures;
    for (DWORD done = 0; done < size;) {
        DWORD got = 0;
        // An entry of 70000 bytes is read as 65536 and then 4464.
        const DWORD ask = std::min<DWORD>(size - done, ReadChunk);
        bool ok = ::SFileReadFile(file, buffer.data(), ask, &got, nullptr);
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        // A short read that still brought bytes is accepted and hashed. If the data really ends
        // there, the next round gets nothing and fails.
        if (!ok && error == ERROR_HANDLE_EOF && got > 0)
            ok = true;
        // A read that succeeds with no bytes would loop forever, so it counts as a failure. It
        // carries no error code and is reported as damaged data.
        if (!ok || got == 0) {
            if (failures.error())
                c.failure = "the archive cannot be read: " + failures.cause();
            else if (error == ERROR_UNKNOWN_FILE_KEY)
                c.unread = "it is encrypted under a name the archive does not list";
            else
                c.failure = readFailure(error == ERROR_SUCCESS ? ERROR_FILE_CORRUPT : error);
            return c;
        }
        crc = crc32(crc, buffer.data(), static_cast<uInt>(got));
        md5_process(&md5, buffer.data(), got);
        if (content)
            content->append(reinterpret_cast<const char*>(buffer.data()), got);
        if (progress)
            progress(got);
        done += got;
    }
    md5_done(&md5, c.md5.data());
    c.crc = static_cast<std::uint32_t>(crc);
    c.whole = true;
    return c;
}

// Whether StormLib held the entry's sectors to checksums of its own: it
// loads them at the first read, and skips the values writers leave empty.
bool checkedSectors(HANDLE file)
{
    const auto* hf = static_cast<const TMPQFile*>(file);
    // Must be called after the entry was read, as the checksum array is still null before that.
    if (!(archiveInfo(file, SFileInfoFlags) & MPQ_FILE_SECTOR_CRC) || !hf->SectorChksums)
        return false;
    for (DWORD i = 0; i < hf->dwSectorCount; ++i)
        if (hf->SectorChksums[i] != 0 && hf->SectorChksums[i] != 0xFFFFFFFF)
            return true;
    return false;
}

SignatureCheck signatureOf(HANDLE storm)
{
    switch (SFileVerifyArchive(storm)) {
    case ERROR_NO_SIGNATURE: return SignatureCheck::None;
    case ERROR_WEAK_SIGNATURE_OK: return SignatureCheck::WeakHolds;
    case ERROR_WEAK_SIGNATURE_ERROR: return SignatureCheck::WeakBroken;
    case ERROR_STRONG_SIGNATURE_OK: return SignatureCheck::StrongHolds;
    case ERROR_STRONG_SIGNATURE_ERROR: return SignatureCheck::StrongBroken;
    default: return SignatureCheck::Unchecked;
    }
}

SectorMethods methodsOf(check::DiskBytes& disk, const check::Layout& layout, DWORD row, HANDLE file)
{
    // A row outside the layout gives empty methods, which count as neither lossy nor LZMA.
    if (row >= layout.blocks.size())
        return {};
    return sectorMethods(disk, layout, layout.blocks[row], archiveInfo(file, SFileInfoEncryptionKey));
}

bool holdsMethods(const SectorMethods& methods, bool (*kind)(unsigned char))
{
    return std::any_of(methods.bytes.begin(), methods.bytes.end(), kind);
}

bool lossy(unsigned char m)
{
    return m != MPQ_COMPRESSION_LZMA && (m & (MPQ_COMPRESSION_ADPCM_MONO | MPQ_COMPRESSION_ADPCM_STEREO));
}

bool lzma(unsigned char m)
{
    return m == MPQ_COMPRESSION_LZMA;
}

// The attributes as the open's check kept them, or read now.
std::optional<std::string> attributesContent(Archive& a)
{
    if (a.keptAttributes)
        return a.keptAttributes;
    HANDLE file = nullptr;
    if (!openInLocale(a.storm, "(attributes)", 0, &file))
        return std::nullopt;
    std::string content;
    // No progress is passed, so these bytes are not counted here; the walk over the entries counts
    // them if it meets this entry.
    const Content read = readEntry(a.storm, file, {}, &content);
    ::SFileCloseFile(file);
    return read.whole ? std::optional<std::string>(content) : std::nullopt;
}

} // namespace

bool MpqVerifyArchive(MPQHANDLE archive, Verification& result, const std::function<void(std::uint64_t)>& progress)
{
    result = {};
    const OpenArchive a(archive);
    if (!a)
        return false;
    const check::Verdict verdict = check::inspectArchive(a->path.c_str());
    if (!verdict.layout)
        return false;
    const check::Layout& layout = *verdict.layout;
    std::optional<Attributes> attributes;
    // Absent attributes are no problem to report: result.attributes stays false and the entries
    // are held to their other checks only.
    if (const std::optional<check::Block> b = check::neutralBlock(a->path.c_str(), layout, "(attributes)");
        b && !check::holdsNoEntry(*b)) {
        result.attributes = true;
        const std::optional<std::string> content = attributesContent(*a);
        attributes = content ? parseAttributes(*content, layout.blocks.size()) : std::nullopt;
        if (!content)
            result.attributesProblem = "they cannot be read";
        else if (!attributes)
            result.attributesProblem = "they are not laid out as readers lay them out";
    }
    std::map<DWORD, EntryVerdict> verdicts;
    check::DiskBytes disk(a->path.c_str());
    forEachEntry(
        a->listing(), static_cast<DWORD>(layout.blocks.size()), [&](DWORD row, const std::string& name, HANDLE file) {
            EntryVerdict v;
            v.row = row;
            v.name = name == pseudoName(row) ? std::string() : name;
            v.locale = localeOf(file);
            v.size = archiveInfo(file, SFileInfoFileSize);
            const Content read = readEntry(a->storm, file, progress);
            const SectorMethods methods = methodsOf(disk, layout, row, file);
            v.failure = read.failure;
            // Comparing with the general damage text picks out just that failure, so a checksum
            // mismatch or an early end keeps its more exact message.
            if (v.failure == readFailure(ERROR_FILE_CORRUPT) && holdsMethods(methods, lzma))
                v.failure = "its LZMA data does not decompress: it is damaged, or it is LZMA as StormLib 9.22 "
                            "writes it, which that version cannot read back";
            v.unread = read.unread;
            v.sectorChecksums = read.whole && checkedSectors(file);
            const DWORD flags = archiveInfo(file, SFileInfoFlags);
            // Limited to compressed entries stored in several sectors that were read whole: for
            // the others, missing sector checksums are not worth telling.
            v.sectorChecksumsUnread = read.whole && !v.sectorChecksums && (flags & MPQ_FILE_SECTOR_CRC)
                && (flags & MPQ_FILE_COMPRESS_MASK) && !(flags & MPQ_FILE_SINGLE_UNIT);
            v.lossy = read.whole && holdsMethods(methods, lossy);
            // Left empty for lossy entries and for rows the attributes do not cover, which skips
            // both comparisons below.
            const EntryAttributes kept = attributes && row < attributes->rows.size() && !v.lossy ? attributes->rows[row]
                                                                                                 : EntryAttributes{};
            if (read.whole && kept.crc32) {
                v.crc32 = true;
                // Assigning loses nothing, as an entry read whole has no failure yet. The MD5
                // check below appends instead, so when both differ the text names the CRC32, then
                // "; ", then the MD5.
                if (*kept.crc32 != read.crc)
                    v.failure = "its CRC32 is not the one its attributes keep";
            }
            if (read.whole && kept.md5) {
                v.md5 = true;
                if (*kept.md5 != read.md5)
                    v.failure += std::string(v.failure.empty() ? "" : "; ")
                        + "its MD5 is not the one its attributes keep";
            }
            verdicts[row] = std::move(v);
            return true;
        });
    // Walks the block table and not the map, so rows without a verdict get one here. Rows that
    // hold no entry are dropped.
    for (std::size_t row = 0; row < layout.blocks.size(); ++row) {
        const check::Block& b = layout.blocks[row];
        if (!(b.flags & MPQ_FILE_EXISTS))
            continue;
        if (const auto it = verdicts.find(static_cast<DWORD>(row)); it != verdicts.end()) {
            result.entries.push_back(std::move(it->second));
            continue;
        }
        // StormLib leaves out an entry it cannot handle: its sizes lie, or
        // claim 2 GiB or more.
        EntryVerdict v;
        v.row = static_cast<std::uint32_t>(row);
        v.size = b.size;
        // A row that a hash slot names can be asked for by the game, so failing to open it is a
        // fault; an unnamed one is only noted as unread.
        if (b.named)
            v.failure = "the archive library cannot open it";
        else
            v.unread = "no name reaches it, and the game never reads it";
        result.entries.push_back(std::move(v));
    }
    result.signature = signatureOf(a->storm);
    return true;
}

} // namespace sfmpq
