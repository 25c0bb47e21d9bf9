#pragma once

// The checksum kept in the files beside a target, and compared when they are
// read back: its digest is 80 lower-case hex digits, the count of bytes
// hashed and then the four lanes, each a 64-bit word written high digit
// first. Records written by every version hold digests of this one hash:
// changing it would make every record on players' disks fail its checks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

namespace tovrane {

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
    std::uint64_t lanes_[4] = {14695981039346656037ull, 1099511628211ull, 0x243F6A8885A308D3ull, 0x13198A2E03707344ull};
    unsigned char pending_[Block] = {};
    std::size_t pendingBytes_ = 0;
};

} // namespace tovrane
