/*
 * Collects a summary of an open archive: where its header lies, how its tables are filled and
 * which special entries it has. MpqArchiveFacts gets the path from the handle and takes nearly all
 * numbers from the layout that inspectArchive accepts and from the decrypted hash table, both read
 * from the file itself. StormLib's own handle is asked only about a strong signature.
 */
#include "ArchiveFacts.h"

#include "ArchiveCheck.h"
#include "SectorCheck.h"
#include "StormRegistry.h"

#include <StormLib.h>

#include <algorithm>

namespace sfmpq {

namespace {

constexpr std::uint32_t IdUserData = 0x1B51504D; // "MPQ\x1B"
constexpr std::uint32_t IdWar3Map = 0x57334D48;  // "HM3W"
constexpr std::uint32_t SlotDeleted = 0xFFFFFFFE;

// Only the file's first four bytes decide, so user data that starts at a later 512-byte boundary
// counts as other bytes.
HeaderPlace placeOf(check::DiskBytes& disk, std::uint64_t headerOffset)
{
    unsigned char id[4];
    if (headerOffset == 0)
        return HeaderPlace::Start;
    if (!disk.read(0, id, 4))
        return HeaderPlace::AfterOtherBytes;
    switch (check::le32(id)) {
    case IdUserData: return HeaderPlace::AfterUserData;
    case IdWar3Map: return HeaderPlace::AfterMapHeader;
    default: return HeaderPlace::AfterOtherBytes;
    }
}

bool holds(const char* path, const check::Layout& layout, const char* name)
{
    // A slot may still name a freed row or point past the block table, so finding a block is not
    // enough.
    const std::optional<check::Block> block = check::neutralBlock(path, layout, name);
    return block && !check::holdsNoEntry(*block);
}

} // namespace

bool MpqArchiveFacts(MPQHANDLE archive, ArchiveFacts& facts)
{
    // Cleared before any check, so a false return leaves no facts of an earlier archive behind.
    facts = {};
    const OpenArchive a(archive);
    if (!a)
        return false;
    const char* const path = a->path.c_str();
    const check::Verdict verdict = check::inspectArchive(path);
    if (!verdict.layout)
        return false;
    const check::Layout& layout = *verdict.layout;
    check::DiskBytes disk(path);
    facts.format = layout.version + 1;
    facts.headerOffset = layout.mpqPos;
    facts.place = placeOf(disk, layout.mpqPos);
    facts.fileSize = disk.size();
    facts.sectorSize = layout.sectorSize;
    const std::vector<std::uint32_t> hashes = check::readHashTable(path, layout);
    facts.hashSlots = static_cast<std::uint32_t>(hashes.size() / 4);
    // The fourth word of each slot is its block index: 5 counts as in use, 0xFFFFFFFE as deleted,
    // and 0xFFFFFFFF, never used, as neither.
    for (std::size_t i = 3; i < hashes.size(); i += 4) {
        facts.slotsInUse += hashes[i] < SlotDeleted;
        facts.slotsDeleted += hashes[i] == SlotDeleted;
    }
    facts.blockRows = static_cast<std::uint32_t>(layout.blocks.size());
    // Unreached rows are counted here too: of 10 rows with 2 freed and 1 unreached, 8 are in use.
    facts.rowsInUse = static_cast<std::uint32_t>(std::count_if(
        layout.blocks.begin(), layout.blocks.end(), [](const check::Block& b) { return b.flags & MPQ_FILE_EXISTS; }));
    facts.unreachedRows = layout.unreachedBlocks;
    facts.hashedTables = layout.hashedTables;
    facts.listFile = holds(path, layout, "(listfile)");
    facts.attributes = holds(path, layout, "(attributes)");
    // StormLib tells a weak signature first and a strong one only where
    // there is none, as the games check them.
    if (holds(path, layout, "(signature)"))
        facts.signature = SignatureKind::Weak;
    else if (archiveInfo(a->storm, SFileMpqSignatures) & SIGNATURE_TYPE_STRONG)
        facts.signature = SignatureKind::Strong;
    facts.unusedBytes = layout.unusedBytes;
    return true;
}

} // namespace sfmpq
