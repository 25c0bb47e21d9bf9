// How an archive's entries are compressed, read from the archive's file: an
// entry's flags tell the implode flag from the compress flag, and under the
// compress flag the first byte of a compressed sector names the methods.

#include "ArchiveCheck.h"
#include "MpqCrypt.h"
#include "SFmpq.h"
#include "SectorCheck.h"
#include "SectorMethods.h"
#include "StormEntries.h"
#include "StormRegistry.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace sfmpq {

namespace {

constexpr std::uint32_t FileImplode = 0x00000100;
constexpr std::uint32_t FileCompress = 0x00000200;
constexpr std::uint32_t FileEncrypted = 0x00010000;
constexpr std::uint32_t FileExists = 0x80000000;

void count(CompressionSeen& seen, unsigned char mask)
{
    if (mask == MPQ_COMPRESSION_LZMA)
        ++seen.other;
    else if (mask & MPQ_COMPRESSION_ZLIB)
        ++seen.zlib;
    else if (mask & MPQ_COMPRESSION_PKWARE)
        ++seen.pkware;
    else if ((mask & (MPQ_COMPRESSION_BZIP2 | MPQ_COMPRESSION_SPARSE)) == 0 && mask != 0)
        ++seen.wave;
    else
        ++seen.other;
}

} // namespace

bool MpqSurveyCompression(MPQHANDLE archive, CompressionSeen& seen, bool firstZlib)
{
    seen = {};
    const OpenArchive a(archive);
    if (!a)
        return false;
    const check::Verdict verdict = check::inspectArchive(a->path.c_str());
    if (!verdict.layout)
        return false;
    const check::Layout& layout = *verdict.layout;
    check::DiskBytes disk(a->path.c_str());
    const auto counts = [](const check::Block& b) { return (b.flags & FileExists) && b.size > 0 && b.storedSize > 0; };

    // An entry that is not encrypted needs no key, and so no name: its flags
    // and first sector are read from the file alone, which costs nothing per
    // entry beside what StormLib's opening of each one by name would. Only
    // the archive's own entries are told by name, through its hash table.
    // The encrypted ones are visited through StormLib afterwards, and only
    // when they can still change the answer.
    std::vector<bool> visited(layout.blocks.size());
    const std::vector<std::uint32_t> hashes = check::readHashTable(a->path.c_str(), layout);
    if (!hashes.empty()) {
        for (const char* internal : {"(listfile)", "(attributes)", "(signature)"})
            if (const std::optional<std::uint32_t> i = check::neutralBlockIndex(hashes, internal);
                i && *i < visited.size())
                visited[*i] = true;
        for (std::size_t index = 0; index < layout.blocks.size(); ++index) {
            const check::Block& b = layout.blocks[index];
            if (visited[index] || !counts(b) || ((b.flags & FileEncrypted) && !(b.flags & FileImplode)))
                continue;
            visited[index] = true;
            if (b.flags & FileImplode)
                ++seen.implode;
            else if (b.flags & FileCompress) {
                if (const std::optional<unsigned char> mask = compressionByte(disk, layout, b, 0))
                    count(seen, *mask);
                else
                    ++seen.untold;
            }
            if (firstZlib && seen.zlib > 0)
                return true;
        }
    }
    // The archive's own entries, encrypted as writers store the list, were
    // left out above and stay out: they say nothing of how games compress.
    bool encryptedLeft = false;
    for (std::size_t index = 0; index < layout.blocks.size() && !encryptedLeft; ++index) {
        const check::Block& b = layout.blocks[index];
        encryptedLeft = !visited[index] && counts(b) && (b.flags & FileCompress) && (b.flags & FileEncrypted)
            && !(b.flags & FileImplode);
    }
    if (!hashes.empty() && !encryptedLeft)
        return true;
    forEachEntry(a->listing(), static_cast<DWORD>(layout.blocks.size()), [&](DWORD index, const std::string& name, HANDLE) {
        const check::Block& b = layout.blocks[index];
        if (visited[index] || !counts(b) || name == "(listfile)" || name == "(attributes)" || name == "(signature)")
            return true;
        if (b.flags & FileImplode) {
            ++seen.implode;
            return true;
        }
        if (!(b.flags & FileCompress))
            return true;
        // A name the archive does not list gives no key: the table tells it.
        std::uint32_t key = keyOfEntry(name, b);
        if ((b.flags & FileEncrypted) && name == pseudoName(index)) {
            const std::optional<std::uint32_t> found = keyFromTable(disk, layout, b);
            if (!found) {
                ++seen.untold;
                return true;
            }
            key = *found;
        }
        const std::optional<unsigned char> mask = compressionByte(disk, layout, b, key);
        if (mask)
            count(seen, *mask);
        else
            ++seen.untold;
        return !(firstZlib && seen.zlib > 0);
    });
    return true;
}

} // namespace sfmpq
