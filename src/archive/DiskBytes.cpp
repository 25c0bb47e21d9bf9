/*
 * Holds a range to the size taken at construction, reads it, then lays the pretended bytes over
 * it. The log is filled last, so it keeps what the caller saw, overlay included.
 */
#include "DiskBytes.h"

#include <algorithm>

namespace sfmpq::check {

DiskBytes::DiskBytes(const char* path)
    : own_(path ? path : "", tovrane::platform::File::Mode::Read), file_(&own_), size_(own_.size().value_or(0))
{
}

DiskBytes::DiskBytes(const tovrane::platform::File& file) : file_(&file), size_(file.size().value_or(0)) {}

DiskBytes::~DiskBytes() = default;

void DiskBytes::pretend(std::uint64_t size, std::uint64_t offset, std::string bytes)
{
    size_ = std::min(size_, size);
    overlayPos_ = offset;
    overlay_ = std::move(bytes);
}

bool DiskBytes::read(std::uint64_t offset, void* buffer, std::size_t count)
{
    // Comparing count with what is left after offset cannot wrap: at size 100 and offset 90, 10
    // bytes pass and 11 are refused.
    const bool outOfBounds = !file_->isOpen() || offset > size_ || count > size_ - offset;
    const bool ok = !outOfBounds && file_->readAt(offset, buffer, count);
    if (ok) {
        // The pretended bytes over whatever part of the range they cover.
        const std::uint64_t from = std::max(offset, overlayPos_);
        // Eight bytes read at 100 with four pretended at 106 give from 106 and to 108, so two
        // bytes change; without overlap the loop does not run.
        const std::uint64_t to = std::min(offset + count, overlayPos_ + overlay_.size());
        for (std::uint64_t at = from; at < to; ++at)
            static_cast<unsigned char*>(buffer)[at - offset] = static_cast<unsigned char>(overlay_[at - overlayPos_]);
    }
    if (log_)
        log_->push_back({offset, ok, outOfBounds && file_->isOpen(),
                         ok ? std::string(static_cast<const char*>(buffer), count) : std::string()});
    return ok;
}

} // namespace sfmpq::check
