#pragma once

// What an archive is, as its header and tables say: the format, where the
// header lies, the tables' sizes and how full they are, its own entries and
// its signature. Read from an archive the layer has opened, so only from a
// file that passed every check an open makes.

#include "SFmpq.h"

#include <cstdint>

namespace sfmpq {

// What lies before the header: nothing, user data (a StarCraft II map), a
// WarCraft III map's header, or other bytes (an installer in front of it).
enum class HeaderPlace { Start, AfterUserData, AfterMapHeader, AfterOtherBytes };

// A weak signature is the entry "(signature)", which StormLib renews; a
// strong one the block behind the archive that only its maker can renew.
enum class SignatureKind { None, Weak, Strong };

struct ArchiveFacts {
    int format = 1; // 1 to 4
    std::uint64_t headerOffset = 0;
    HeaderPlace place = HeaderPlace::Start;
    std::uint64_t fileSize = 0;
    std::uint32_t sectorSize = 0;
    std::uint32_t hashSlots = 0, slotsInUse = 0, slotsDeleted = 0;
    std::uint32_t blockRows = 0, rowsInUse = 0;
    // Rows in use that no slot names: the game never reads them.
    std::uint32_t unreachedRows = 0;
    // The HET and BET tables of formats 3 and 4.
    bool hashedTables = false;
    bool listFile = false, attributes = false;
    SignatureKind signature = SignatureKind::None;
    // Bytes no header, table or entry takes: what a compaction reclaims.
    std::uint64_t unusedBytes = 0;
};

// False for a handle that is not open.
bool MpqArchiveFacts(MPQHANDLE archive, ArchiveFacts& facts);

} // namespace sfmpq
