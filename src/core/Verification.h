#pragma once

// How a run proves its result before it counts: every installed entry reads
// back as it was copied, and every one of the target's own entries is stored
// as it was before, however the change moved it.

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

// What verification compares: an entry's size and a hash of its bytes,
// taken in a stream so that no entry is held whole. The hash takes 32 bytes
// at a time into four independent 64-bit lanes, which the processor works
// on side by side: a gigabyte of stored bytes is hashed in a fraction of a
// second. A partial block is carried from one piece to the next, so that
// how the bytes are cut into pieces does not matter.
class Checksum {
public:
    void add(const unsigned char* data, std::size_t count)
    {
        size_ += count;
        if (pendingBytes_ > 0) {
            const std::size_t take = std::min(count, Block - pendingBytes_);
            std::memcpy(pending_ + pendingBytes_, data, take);
            pendingBytes_ += take;
            data += take;
            count -= take;
            if (pendingBytes_ < Block)
                return;
            mix(pending_);
            pendingBytes_ = 0;
        }
        for (; count >= Block; data += Block, count -= Block)
            mix(data);
        std::memcpy(pending_, data, count);
        pendingBytes_ = count;
    }

    // The checksum as text, to be kept in a file and compared later.
    std::string digest() const
    {
        Checksum last = *this;
        if (last.pendingBytes_ > 0) {
            std::memset(last.pending_ + last.pendingBytes_, 0, Block - last.pendingBytes_);
            last.mix(last.pending_);
        }
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (std::uint64_t word : {last.size_, last.lanes_[0], last.lanes_[1], last.lanes_[2], last.lanes_[3]})
            for (int shift = 60; shift >= 0; shift -= 4)
                out += digits[(word >> shift) & 15];
        return out;
    }

    bool operator==(const Checksum& other) const
    {
        return size_ == other.size_ && pendingBytes_ == other.pendingBytes_
            && std::memcmp(pending_, other.pending_, pendingBytes_) == 0
            && std::equal(std::begin(lanes_), std::end(lanes_), std::begin(other.lanes_));
    }

private:
    static constexpr std::size_t Block = 32;

    void mix(const unsigned char* block)
    {
        for (int lane = 0; lane < 4; ++lane) {
            std::uint64_t word;
            std::memcpy(&word, block + 8 * lane, 8);
            std::uint64_t h = (lanes_[lane] ^ word) * 0x9E3779B97F4A7C15ull;
            lanes_[lane] = h ^ (h >> 29);
        }
    }

    std::uint64_t size_ = 0;
    std::uint64_t lanes_[4] = {14695981039346656037ull, 1099511628211ull, 0x243F6A8885A308D3ull,
                               0x13198A2E03707344ull};
    unsigned char pending_[Block] = {};
    std::size_t pendingBytes_ = 0;
};

// The checksum of length bytes of an entry from start, and the entry's size;
// of the copy in that language.
Checksum checksumOfEntry(sfmpq::MPQHANDLE archive, const std::string& name, std::uint32_t start = 0,
                         std::uint32_t length = UINT32_MAX, std::uint32_t* size = nullptr, std::uint16_t locale = 0);

// The archive format ignores ASCII letter case in names: a later entry
// "A" replaces an earlier "a".
std::string archiveKey(std::string name);

// A copy of a name in one language (a Windows language id, 0x407 for
// German); 0 is the neutral copy, which a run installs unless told otherwise.
struct EntryName {
    std::string name;
    std::uint16_t locale = 0;
    bool operator==(const EntryName& other) const = default;
};
// The key of one language's copy: names in any letter case are the same name.
std::string archiveKey(const EntryName& entry);

// An installed entry is checked in segments, each on its own: two threads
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

// Reads the changed archive at path back on two threads; raises
// EVerifyFailed naming the first entry that differs.
void verifyResult(const std::string& path, const ExpectedEntries& installed, const OwnEntries& own);

} // namespace tovrane
