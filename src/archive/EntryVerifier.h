#pragma once

// Reads every entry of an archive and holds it to what the archive keeps to
// check it by: its sector checksums, the CRC32 and MD5 of "(attributes)",
// and the archive's signature.

#include "SFmpq.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sfmpq {

struct EntryVerdict {
    std::uint32_t row = 0;
    std::string name; // empty where the archive lists no name for it
    std::uint16_t locale = 0;
    std::uint32_t size = 0;
    // What the entry was held to, where the archive keeps it.
    bool sectorChecksums = false, crc32 = false, md5 = false;
    // Flagged as keeping sector checksums, but none that StormLib reads:
    // writers leave them empty, and StormLib 9.22 reads none in format 4.
    bool sectorChecksumsUnread = false;
    // A sound stored with ADPCM, which loses detail: writers take its CRC32
    // and MD5 of the sound before compression, which no reading gives back,
    // so they cannot check it.
    bool lossy = false;
    // Why the entry fails, in a player's words ("a sector's checksum does
    // not match its bytes"); empty when it holds.
    std::string failure;
    // Why it could not be read at all, where that is no fault of its own
    // (encrypted under a name the archive does not list); empty otherwise.
    std::string unread;
};

enum class SignatureCheck { None, WeakHolds, WeakBroken, StrongHolds, StrongBroken, Unchecked };

struct Verification {
    std::vector<EntryVerdict> entries;
    bool attributes = false;
    // Why the attributes present could not be used; empty when they could.
    std::string attributesProblem;
    SignatureCheck signature = SignatureCheck::None;
};

// Reads every entry in the table's order; each entry's bytes are counted
// to progress as they are read. False for a handle that is not open.
bool MpqVerifyArchive(MPQHANDLE archive, Verification& result,
                      const std::function<void(std::uint64_t bytes)>& progress = {});

} // namespace sfmpq
