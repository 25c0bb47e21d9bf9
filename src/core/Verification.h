#pragma once

// How a run proves its result before it counts: every installed entry reads
// back as it was copied, and every one of the target's own entries is stored
// as it was before, however the change moved it.

#include "Checksum.h"
#include "EntryName.h"
#include "PatchNames.h"
#include "SFmpq.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovrane {

// How much of an entry is read and written at a time: a few sectors.
inline constexpr std::uint32_t CopyPiece = 1u << 16;

// The checksum of length bytes of an entry from start, and the entry's size;
// of the copy in that language.
Checksum checksumOfEntry(sfmpq::MPQHANDLE archive, const std::string& name, std::uint32_t start = 0,
                         std::uint32_t length = UINT32_MAX, std::uint32_t* size = nullptr, std::uint16_t locale = 0);

// The archive format ignores ASCII letter case in names: a later entry
// "A" replaces an earlier "a".
std::string archiveKey(std::string name);

// The key of one language's copy: names in any letter case are the same name.
std::string archiveKey(const EntryName& entry);

// An installed entry is checked in segments, each on its own: the readers
// share the reading back of a single huge entry.
inline constexpr std::uint32_t SegmentSize = 16u << 20;

struct InstalledEntry {
    std::string name;
    std::uint32_t size = 0;
    std::vector<Checksum> segments; // one for an empty entry
    // Taken out by the change: the archive must not hold it at all.
    bool removed = false;
    std::uint16_t locale = 0;
};
// Installed entries by the archive's own, case-blind key: a later one of
// the same name replaces an earlier one.
using ExpectedEntries = std::map<std::string, InstalledEntry>;

bool isBookkeeping(const std::string& name);

// One of the target's own entries as the run found it: how it is stored,
// and a checksum of its stored bytes, with any encryption that follows the
// entry's place taken off. Every own entry is held to those bytes, wherever
// a compaction moves it: nothing is decompressed, however large the target,
// and an entry that cannot be decoded is checked all the same.
struct OwnEntry {
    std::string name;
    std::uint16_t locale = 0; // the language of this copy of the name
    sfmpq::EntryStorage storage;
    std::optional<Checksum> stored; // none when its bytes cannot be read
    // For an entry the archive does not name: what finds it again once a
    // rewrite has moved its row, and with it its pseudo name.
    std::optional<sfmpq::NameHashes> unnamed;
};
using OwnEntries = std::vector<OwnEntry>;

// The entry, in that language, as it is stored now; nothing when the
// archive holds no such entry.
std::optional<OwnEntry> storedEntry(sfmpq::MPQHANDLE archive, const std::string& name, std::uint16_t locale = 0);

// The target's own entries before the run, every copy of a name held in
// several languages on its own, the neutral copies it replaces and its
// bookkeeping aside. An entry that cannot be found now is not held to
// reading back later. Reading stops early, with what it has, once stop is set.
OwnEntries ownEntries(const std::string& archivePath, const std::vector<EntryName>& replaced,
                      const std::atomic<bool>& stop);

// Reads the package's entry from, to be installed as name, in pieces that never straddle a segment's
// end, hands each to sink and copied, and returns its checksums: what a
// change installs, to be held to reading back the same.
InstalledEntry streamEntry(sfmpq::MPQHANDLE package, const std::string& from, const std::string& name,
                           const std::function<void(std::uint32_t size)>& begin,
                           const std::function<void(const unsigned char*, std::uint32_t)>& sink,
                           const std::function<void(std::uint32_t)>& copied);

// Reads the changed archive at path back, on one thread for a small change
// and on more, up to every usable core, for a large one; raises
// EVerifyFailed naming the first entry that differs.
void verifyResult(const std::string& path, const ExpectedEntries& installed, const OwnEntries& own);

} // namespace tovrane
