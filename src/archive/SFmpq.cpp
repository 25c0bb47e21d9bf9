// Opening and closing archives through StormLib, and what the layer tells
// about an open archive. Adding entries is SFmpqAdd.cpp, reading them
// SFmpqRead.cpp.

#include "SFmpq.h"

#include "ArchiveCheck.h"
#include "CheckedOpen.h"
#include "File.h"
#include "Huffman.h"
#include "LibraryHooks.h"
#include "MpqCrypt.h"
#include "SectorCheck.h"
#include "StormEntries.h"
#include "StormRegistry.h"

#include <StormLib.h>
#include <bzlib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sfmpq {
namespace {

bool isRegularFile(const char* path)
{
    return path && tovrane::platform::isRegularFile(path);
}

// The refusal of this thread's last open that a read the system refused
// stopped, and the file's path: the description asked for next may find
// the file readable again, and would otherwise give no reason at all.
struct UnreadOpen {
    std::string path;
    std::string refusal;
};
thread_local UnreadOpen lastUnreadOpen;

} // namespace

MPQHANDLE MpqOpenArchiveForUpdate(const char* path, std::uint32_t flags, std::uint32_t maxFileCount)
{
    // Only "open an existing archive" is offered; bit 0x01 changes nothing, as
    // StormLib keeps "(listfile)" up to date on every writable handle anyway.
    if (!(flags & MOAU_OPEN_EXISTING) || !isRegularFile(path))
        return 0;
    const bool readOnly = (flags & MOAU_READ_ONLY) != 0;
    Opened opened = openChecked(path, readOnly ? OpenMode::Read : OpenMode::Write);
    if (!opened.storm) {
        if (opened.readError)
            lastUnreadOpen = {path, opened.refusal};
        return 0;
    }
    if (lastUnreadOpen.path == path)
        lastUnreadOpen = {};
    auto archive = std::make_shared<Archive>();
    archive->storm = opened.storm;
    archive->writable = !readOnly;
    archive->path = path;
    archive->entries = opened.entries;
    archive->inUse = opened.inUse;
    for (std::size_t i = 3; i < opened.hashes.size(); i += 4)
        archive->slotsInUse += opened.hashes[i] < 0xFFFFFFFE;
    archive->roomLeft = readOnly ? 0 : maxFileCount;
    archive->uncheckedEntries = opened.unchecked;
    archive->reclaimable = opened.reclaimable;
    archive->openedHashes = std::move(opened.hashes);
    archive->namesPending = opened.namesPending;
    archive->keptList = std::move(opened.list);
    archive->keptAttributes = std::move(opened.attributes);
    return registry().addArchive(std::move(archive));
}

std::string MpqDescribeRefusal(const char* path, std::uint32_t flags)
{
    if (!path || !isRegularFile(path))
        return {};
    // Telling never writes, not even a flush of an unchanged archive.
    const Opened opened = openChecked(path, (flags & MOAU_READ_ONLY) ? OpenMode::Read : OpenMode::WriteChecks);
    if (opened.storm)
        SFileCloseArchive(opened.storm);
    if (opened.refusal.empty() && lastUnreadOpen.path == path)
        return std::exchange(lastUnreadOpen, {}).refusal;
    return opened.refusal;
}

std::optional<std::string> MpqKeptInternalEntry(MPQHANDLE archive, const char* name)
{
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!a || !name)
        return std::nullopt;
    std::lock_guard lock(a->mutex);
    if (!a->storm)
        return std::nullopt;
    const std::string asked = name;
    return asked == "(listfile)" ? a->keptList : asked == "(attributes)" ? a->keptAttributes : std::nullopt;
}

bool MpqHasEntry(MPQHANDLE archive, const char* entryName)
{
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!entryName || !a)
        return false;
    std::lock_guard lock(a->mutex);
    if (!a->storm)
        return false;
    if (inLocale(LANG_NEUTRAL, [&] { return SFileHasFile(a->storm, entryName); }))
        return true;
    // StormLib leaves out of its table an entry that it cannot handle, one
    // of 2 GiB or more or one whose sizes lie: the archive's own tables
    // still hold it.
    const check::Verdict verdict = check::inspectArchive(a->path.c_str());
    return verdict.layout && check::findEntry(a->path.c_str(), *verdict.layout, entryName);
}

bool MpqListEntries(MPQHANDLE archive, std::vector<std::string>& names, std::vector<std::uint16_t>* locales)
{
    names.clear();
    if (locales)
        locales->clear();
    const OpenArchive a(archive);
    if (!a)
        return false;
    forEachEntry(a->listing(), a->entries, [&](DWORD, const std::string& name, HANDLE file) {
        names.push_back(name);
        if (locales)
            locales->push_back(localeOf(file));
        return true;
    });
    return true;
}

std::vector<std::uint16_t> MpqLocalesOf(MPQHANDLE archive, const char* entryName)
{
    std::vector<std::uint16_t> found;
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!a || !entryName)
        return found;
    std::lock_guard lock(a->mutex);
    if (!a->storm)
        return found;
    LCID locales[64];
    DWORD count = 64;
    if (SFileEnumLocales(a->storm, entryName, locales, &count, 0) != ERROR_SUCCESS)
        return found;
    for (DWORD i = 0; i < count && i < 64; ++i)
        found.push_back(static_cast<std::uint16_t>(locales[i]));
    return found;
}

bool MpqCloseUpdatedArchive(MPQHANDLE archive, std::uint32_t /*unknown*/)
{
    const std::shared_ptr<Archive> a = registry().takeArchive(archive);
    if (!a)
        return false;
    std::lock_guard lock(a->mutex);
    // StormLib must not see an entry outlive its archive.
    for (auto& [id, entry] : a->open)
        closeEntry(*a, entry);
    a->open.clear();
    const bool ok = SFileCloseArchive(a->storm);
    if (!ok && a->compactionError != ERROR_SUCCESS)
        SetLastError(a->compactionError);
    a->storm = nullptr;
    a->storedReader.reset();
    return ok;
}

int MpqLastError()
{
    const int error = tovrane::platform::errorOfSystem(GetLastError());
    return error ? error : EIO;
}

void MpqAbandonArchive(MPQHANDLE archive)
{
    const std::shared_ptr<Archive> a = registry().takeArchive(archive);
    if (!a)
        return;
    std::lock_guard lock(a->mutex);
    // StormLib writes its list and tables when it closes a changed archive,
    // and after a failed add of a damaged one that can stop on an assertion.
    // Its archive handle is the archive's own structure, public in its
    // header: marked unchanged and read-only, it is closed without a write.
    auto* storm = static_cast<TMPQArchive*>(a->storm);
    storm->dwFlags = (storm->dwFlags & ~MPQ_FLAG_CHANGED) | MPQ_FLAG_READ_ONLY;
    for (auto& [id, entry] : a->open)
        ::SFileCloseFile(entry.storm);
    a->open.clear();
    SFileCloseArchive(a->storm);
    a->storm = nullptr;
    // On Windows an open handle keeps an abandoned copy's name taken after
    // its removal; the reader goes with the archive, not with its last user.
    a->storedReader.reset();
}

namespace {

constexpr std::uint32_t SlotInUseBelow = 0xFFFFFFF0;

// Visits the slots in use of the archive's hash table until visit returns true.
template <class Visit> void visitSlots(const char* path, Visit&& visit)
{
    const check::Verdict verdict = check::inspectArchive(path);
    if (!verdict.layout)
        return;
    const std::vector<std::uint32_t> hashes = check::readHashTable(path, *verdict.layout);
    for (std::size_t slot = 0; slot + 3 < hashes.size(); slot += 4)
        if (hashes[slot + 3] < SlotInUseBelow && visit(&hashes[slot]))
            return;
}

} // namespace

std::optional<NameHashes> MpqNameHashes(const char* path, std::uint32_t row)
{
    std::optional<NameHashes> found;
    visitSlots(path, [&](const std::uint32_t* h) {
        if ((h[3] & 0x0FFFFFFF) != row)
            return false;
        found = NameHashes{h[0], h[1], static_cast<std::uint16_t>(h[2] & 0xFFFF)};
        return true;
    });
    return found;
}

std::optional<std::uint32_t> MpqRowOfNameHashes(const char* path, const NameHashes& wanted)
{
    std::optional<std::uint32_t> row;
    visitSlots(path, [&](const std::uint32_t* h) {
        if (h[0] != wanted.check1 || h[1] != wanted.check2 || (h[2] & 0xFFFF) != wanted.locale)
            return false;
        row = h[3] & 0x0FFFFFFF;
        return true;
    });
    return row;
}

std::vector<std::pair<std::string, std::uint16_t>>
MpqCopiesOnSharedRows(const char* path, const std::function<std::vector<std::string>()>& names)
{
    std::map<std::uint32_t, std::vector<NameHashes>> rows;
    visitSlots(path, [&](const std::uint32_t* h) {
        rows[h[3] & 0x0FFFFFFF].push_back({h[0], h[1], static_cast<std::uint16_t>(h[2] & 0xFFFF)});
        return false;
    });
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint16_t>> shared;
    for (const auto& [row, slots] : rows)
        if (slots.size() > 1)
            for (const NameHashes& slot : slots)
                shared[{slot.check1, slot.check2}].push_back(slot.locale);
    std::vector<std::pair<std::string, std::uint16_t>> copies;
    if (shared.empty())
        return copies;
    for (const std::string& name : names()) {
        const auto found = shared.find({tovrane::mpqcrypt::hashString(name, 1), tovrane::mpqcrypt::hashString(name, 2)});
        if (found == shared.end())
            continue;
        for (const std::uint16_t locale : found->second)
            copies.emplace_back(name, locale);
        // A name listed twice is one name.
        shared.erase(found);
    }
    return copies;
}

const char* MpqGetVersionString()
{
    static const std::string version = std::string("Tovrane 1.0, StormLib ") + STORMLIB_VERSION_STRING;
    return version.c_str();
}

std::uint32_t MpqGetChunkSize(MPQHANDLE archive)
{
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!a)
        return 0;
    std::lock_guard lock(a->mutex);
    return a->storm ? archiveInfo(a->storm, SFileMpqSectorSize) : 0;
}

bool MpqHasStrongSignature(MPQHANDLE archive)
{
    const std::shared_ptr<Archive> a = registry().archive(archive);
    if (!a)
        return false;
    std::lock_guard lock(a->mutex);
    return a->storm && (archiveInfo(a->storm, SFileMpqSignatures) & SIGNATURE_TYPE_STRONG) != 0;
}

} // namespace sfmpq

// These land in this file because every program of the layer links it: in
// a file of their own, a static library would leave them out, as no code of
// ours names them.
namespace {

// A damaged or hostile archive must not end the program inside StormLib
// 9.22's decompressors, so their calls land here first and these sectors
// count as bad data:
// - the format-1 decompressor stops on an assertion when a sector names
//   LZMA, which only later formats use;
// - the Huffman decoder, used only for wave audio, crashes on damaged data:
//   such sectors are decoded by a checked decoder of our own instead, and
//   only in the combinations games store sounds in (Huffman alone, or
//   before mono or stereo ADPCM).
using SectorDecompress = int(WINAPI*)(void*, int*, void*, int);

// ADPCM codes whole 16-bit samples: a sector of an odd length, as a
// sound's last one may be, comes back a byte short. StormLib then hands on
// that byte as its buffer held it; here it reads as zero, the same on
// every read, so that a checksum taken of the sound holds.
bool wholeSector(unsigned char methods, int got, int wanted, unsigned char* out)
{
    if (got == wanted)
        return true;
    const bool adpcm = (methods & (MPQ_COMPRESSION_ADPCM_MONO | MPQ_COMPRESSION_ADPCM_STEREO)) != 0;
    if (!adpcm || wanted % 2 == 0 || got != wanted - 1)
        return false;
    out[got] = 0;
    return true;
}

// A sound's sector: Huffman first, then ADPCM through StormLib's own
// format-1 decompressor (its later one knows ADPCM only behind Huffman).
int decompressWave(SectorDecompress adpcm, unsigned char methods, void* out, int* outSize, const void* in, int inSize)
{
    const unsigned char adpcmOnly = methods & (MPQ_COMPRESSION_ADPCM_MONO | MPQ_COMPRESSION_ADPCM_STEREO);
    if ((methods & ~(MPQ_COMPRESSION_HUFFMANN | adpcmOnly)) != 0
        || adpcmOnly == (MPQ_COMPRESSION_ADPCM_MONO | MPQ_COMPRESSION_ADPCM_STEREO) || !adpcm)
        return 0;
    const int wanted = *outSize;
    std::vector<unsigned char> coded(static_cast<std::size_t>(wanted) + 1);
    const std::optional<std::size_t> decoded = sfmpq::decodeHuffman(static_cast<const unsigned char*>(in) + 1,
                                                                    static_cast<std::size_t>(inSize) - 1,
                                                                    coded.data() + 1, static_cast<std::size_t>(wanted));
    if (!decoded)
        return 0;
    auto* bytes = static_cast<unsigned char*>(out);
    if (!adpcmOnly) {
        std::memcpy(bytes, coded.data() + 1, *decoded);
        *outSize = static_cast<int>(*decoded);
        return *outSize == wanted;
    }
    // StormLib hands the Huffman output to ADPCM directly, whatever its
    // length. Through its decompressor, input as long as the output would
    // only be copied: such output gets room to spare and is cut to what
    // the sector holds.
    coded[0] = adpcmOnly;
    const std::size_t room = *decoded + 1 < std::size_t(wanted) ? std::size_t(wanted) : *decoded + 2;
    std::vector<unsigned char> samples(room);
    int got = static_cast<int>(samples.size());
    if (!adpcm(samples.data(), &got, coded.data(), static_cast<int>(*decoded) + 1))
        return 0;
    got = std::min(got, wanted);
    std::memcpy(bytes, samples.data(), static_cast<std::size_t>(got));
    if (!wholeSector(methods, got, wanted, bytes))
        return 0;
    *outSize = wanted;
    return 1;
}

int decompressSafely(SectorDecompress real, SectorDecompress adpcm, bool lzmaAllowed, void* out, int* outSize, void* in,
                     int inSize)
{
    // A sector as long as its output is stored as it is, whatever its first byte.
    const bool compressed = in && outSize && inSize > 0 && inSize < *outSize;
    if (!real)
        return 0;
    const unsigned char methods = compressed ? *static_cast<const unsigned char*>(in) : 0;
    if (compressed) {
        const bool lzma = methods == MPQ_COMPRESSION_LZMA;
        if (lzma && !lzmaAllowed)
            return 0;
        if (!lzma && (methods & MPQ_COMPRESSION_HUFFMANN))
            return decompressWave(adpcm, methods, out, outSize, in, inSize);
    }
    // StormLib always asks for exactly the bytes a sector holds, and hands
    // on the whole buffer when the call succeeds: a sector that decompresses
    // to fewer bytes would pass on the rest of the buffer as the heap had it.
    const int wanted = outSize ? *outSize : 0;
    const int result = real(out, outSize, in, inSize);
    if (result && compressed) {
        if (!wholeSector(methods, *outSize, wanted, static_cast<unsigned char*>(out)))
            return 0;
        *outSize = wanted;
    }
    return result;
}

} // namespace

TOVRANE_ORIGINAL_OF(int, SCompDecompress, (void*, int*, void*, int))
TOVRANE_ORIGINAL_OF(int, SCompDecompress2, (void*, int*, void*, int))
TOVRANE_ORIGINAL_OF(int, BZ2_bzDecompress, (bz_stream*))

extern "C" int WINAPI TOVRANE_REPLACEMENT(SCompDecompress)(void* out, int* outSize, void* in, int inSize)
{
    static const SectorDecompress real = TOVRANE_ORIGINAL(SCompDecompress);
    return decompressSafely(real, real, false, out, outSize, in, inSize);
}

extern "C" int WINAPI TOVRANE_REPLACEMENT(SCompDecompress2)(void* out, int* outSize, void* in, int inSize)
{
    static const SectorDecompress real = TOVRANE_ORIGINAL(SCompDecompress2);
    static const SectorDecompress formatOne = TOVRANE_ORIGINAL(SCompDecompress);
    return decompressSafely(real, formatOne, true, out, outSize, in, inSize);
}

// StormLib 9.22 decompresses a bzip2 sector by calling BZ2_bzDecompress
// until the stream ends, without ever giving it more input or room: a
// sector whose stream is cut short or longer than the sector spins forever
// inside SFileReadFile (and inside SFileOpenArchive, which reads the list
// file). No check of ours before the call can see this without decompressing
// every sector itself, so the library's call lands here first: a call that
// moves no byte either way can never finish and is reported as bad data,
// which makes StormLib's loop end and the read fail.
extern "C" int WINAPI TOVRANE_REPLACEMENT(BZ2_bzDecompress)(bz_stream* stream)
{
    static const auto real = TOVRANE_ORIGINAL(BZ2_bzDecompress);
    if (!real)
        return BZ_PARAM_ERROR;
    const char* in = stream ? stream->next_in : nullptr;
    const char* out = stream ? stream->next_out : nullptr;
    const int result = real(stream);
    if (result == BZ_OK && stream && stream->next_in == in && stream->next_out == out)
        return BZ_DATA_ERROR;
    return result;
}
