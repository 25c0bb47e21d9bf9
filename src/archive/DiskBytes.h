#pragma once

// The file an archive check reads: plain descriptor reads, whole or not at
// all, that can pretend the file is already changed and can keep what they
// returned.

#include "File.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sfmpq::check {

// Plain descriptor reads: every entry open checks a few bytes here, so no
// stdio buffer is filled for them.
class DiskBytes {
public:
    explicit DiskBytes(const char* path);
    // Reads through file, opened and kept by the caller.
    explicit DiskBytes(const tovrane::platform::File& file);
    ~DiskBytes();
    DiskBytes(const DiskBytes&) = delete;
    DiskBytes& operator=(const DiskBytes&) = delete;

    std::uint64_t size() const { return size_; }
    // All or nothing: a range that leaves the file reads as a failure.
    bool read(std::uint64_t offset, void* buffer, std::size_t count);
    // Reads from now on as if the file were cut to size and held bytes at
    // offset: what it would be after such a change, before it is made.
    void pretend(std::uint64_t size, std::uint64_t offset, std::string bytes);

    // A read and what it returned.
    struct Read {
        std::uint64_t offset = 0;
        bool ok = false;
        bool outOfBounds = false; // refused for leaving the file
        std::string bytes;        // what an ok read returned
    };
    // Keeps every read from now on in log.
    void keepReads(std::vector<Read>* log) { log_ = log; }

private:
    tovrane::platform::File own_;
    const tovrane::platform::File* file_;
    std::uint64_t size_ = 0;
    std::uint64_t overlayPos_ = 0;
    std::string overlay_;
    std::vector<Read>* log_ = nullptr;
};

} // namespace sfmpq::check
