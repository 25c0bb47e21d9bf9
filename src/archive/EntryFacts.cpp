/*
 * Joins three sources into one record per existing block table row: the layout from the archive
 * check, the names and languages StormLib lists, and the languages in the raw hash table for rows
 * StormLib does not list. The key is settled before the sector methods are read, since they are
 * read with it. The two text functions then work from such a record or its flags alone, without
 * the archive.
 */
#include "EntryFacts.h"

#include "ArchiveCheck.h"
#include "StormEntries.h"
#include "StormRegistry.h"

#include <StormLib.h>

#include <cstdio>
#include <map>

namespace sfmpq {

namespace {

constexpr std::uint32_t SlotInUseBelow = 0xFFFFFFF0;

// The language of the one slot that names each row; rows no slot or
// several slots name keep the neutral one.
std::map<std::uint32_t, std::uint16_t> slotLocales(const std::vector<std::uint32_t>& hashes)
{
    std::map<std::uint32_t, std::uint16_t> locales;
    std::map<std::uint32_t, int> slots;
    for (std::size_t i = 0; i + 3 < hashes.size(); i += 4) {
        if (hashes[i + 3] >= SlotInUseBelow)
            continue;
        const std::uint32_t row = hashes[i + 3] & 0x0FFFFFFF;
        // The first slot sets the language and a later one for the same row resets it: slots of
        // 0x409 and 0x407 on one row leave 0.
        if (++slots[row] == 1)
            locales[row] = static_cast<std::uint16_t>(hashes[i + 2] & 0xFFFF);
        else
            locales[row] = 0;
    }
    return locales;
}

} // namespace

bool MpqEntryFacts(MPQHANDLE archive, std::vector<EntryFacts>& entries)
{
    entries.clear();
    const OpenArchive a(archive);
    if (!a)
        return false;
    const char* const path = a->path.c_str();
    const check::Verdict verdict = check::inspectArchive(path);
    if (!verdict.layout)
        return false;
    const check::Layout& layout = *verdict.layout;
    struct Known {
        std::string name;
        std::uint16_t locale = 0;
    };
    std::map<DWORD, Known> known;
    forEachEntry(a->listing(), static_cast<DWORD>(layout.blocks.size()),
                 [&](DWORD row, const std::string& name, HANDLE file) {
                     // A made-up name is stored as empty, so that further down the key is sought
                     // in the sector table and not derived from a name the entry never had.
                     known[row] = {name == pseudoName(row) ? std::string() : name, localeOf(file)};
                     return true;
                 });
    const std::map<std::uint32_t, std::uint16_t> locales = slotLocales(check::readHashTable(path, layout));
    check::DiskBytes disk(path);
    for (std::size_t row = 0; row < layout.blocks.size(); ++row) {
        const check::Block& b = layout.blocks[row];
        if (!(b.flags & MPQ_FILE_EXISTS))
            continue;
        EntryFacts e;
        e.row = static_cast<std::uint32_t>(row);
        if (const auto it = known.find(static_cast<DWORD>(row)); it != known.end()) {
            e.name = it->second.name;
            e.locale = it->second.locale;
        } else if (const auto l = locales.find(e.row); l != locales.end()) {
            e.locale = l->second;
        }
        // Block positions count from the archive's header, which may lie further into the file.
        e.offset = layout.mpqPos + b.pos;
        e.size = b.size;
        e.storedSize = b.storedSize;
        e.flags = b.flags;
        e.reached = b.named;
        std::uint32_t key = 0;
        if (b.flags & MPQ_FILE_ENCRYPTED) {
            // A real name gives the key outright; without one it has to be recovered from the
            // entry's own sector table, which may fail and leaves keyKnown false.
            const std::optional<std::uint32_t> found = e.name.empty()
                ? keyFromTable(disk, layout, b)
                : std::optional<std::uint32_t>(keyOfEntry(e.name, b));
            e.keyKnown = found.has_value();
            key = found.value_or(0);
        }
        // Unencrypted entries get here with key 0 and keyKnown at its default of true. Imploded
        // data is a bare stream with no method byte to read.
        if (e.keyKnown && !(b.flags & MPQ_FILE_IMPLODE))
            e.methods = sectorMethods(disk, layout, b, key);
        entries.push_back(std::move(e));
    }
    return true;
}

std::string compressionText(const EntryFacts& entry)
{
    // The order of these tests matters: an empty entry is "none" even when its key is unknown, and
    // the methods are looked at only once the key and the sector table are known to be good.
    if (entry.flags & MPQ_FILE_IMPLODE)
        return "implode";
    if (!(entry.flags & MPQ_FILE_COMPRESS) || entry.size == 0)
        return "none";
    if (!entry.keyKnown)
        return "unknown (encrypted under a name not listed)";
    if (!entry.methods.readable)
        return "unknown (its sector table does not hold together)";
    if (entry.methods.bytes.empty())
        return "none";
    std::string text;
    for (unsigned char methods : entry.methods.bytes)
        text += (text.empty() ? "" : ", ") + methodsName(methods);
    return text;
}

std::vector<std::string> flagNames(std::uint32_t flags)
{
    const std::pair<std::uint32_t, const char*> names[] = {
        {MPQ_FILE_ENCRYPTED, "encrypted"},          {MPQ_FILE_FIX_KEY, "fix-key"},
        {MPQ_FILE_SINGLE_UNIT, "single unit"},      {MPQ_FILE_SECTOR_CRC, "sector CRC"},
        {MPQ_FILE_DELETE_MARKER, "deleted marker"}, {MPQ_FILE_PATCH_FILE, "patch"}};
    std::vector<std::string> out;
    for (const auto& [bit, name] : names)
        if (flags & bit)
            out.emplace_back(name);
    return out;
}

} // namespace sfmpq
