#pragma once

#include "SFmpq.h"

#include <utility>

namespace tovrane {

// Owns an open archive so that no way out of a handler leaks it. close()
// ends it early and reports whether the library could write it.
class ArchiveHandle {
public:
    ArchiveHandle() = default;
    explicit ArchiveHandle(sfmpq::MPQHANDLE handle) : handle_(handle) {}
    ArchiveHandle(const char* path, std::uint32_t flags, std::uint32_t maxFileCount = 2048)
        : handle_(sfmpq::MpqOpenArchiveForUpdate(path, flags, maxFileCount))
    {
    }
    ~ArchiveHandle() { close(); }

    ArchiveHandle(ArchiveHandle&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
    ArchiveHandle& operator=(ArchiveHandle&& other) noexcept
    {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }
    ArchiveHandle(const ArchiveHandle&) = delete;
    ArchiveHandle& operator=(const ArchiveHandle&) = delete;

    sfmpq::MPQHANDLE get() const { return handle_; }
    bool isOpen() const { return handle_ != 0; }

    bool close()
    {
        if (!handle_)
            return false;
        return sfmpq::MpqCloseUpdatedArchive(std::exchange(handle_, 0), 0);
    }

    // Ends the handle without writing anything more to the archive.
    void abandon()
    {
        if (handle_)
            sfmpq::MpqAbandonArchive(std::exchange(handle_, 0));
    }

private:
    sfmpq::MPQHANDLE handle_ = 0;
};

} // namespace tovrane
