#include "DiskBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sfmpq::check {

DiskBytes::DiskBytes(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC))
{
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0)
        size_ = static_cast<std::uint64_t>(st.st_size);
}

DiskBytes::~DiskBytes()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void DiskBytes::pretend(std::uint64_t size, std::uint64_t offset, std::string bytes)
{
    size_ = std::min(size_, size);
    overlayPos_ = offset;
    overlay_ = std::move(bytes);
}

bool DiskBytes::read(std::uint64_t offset, void* buffer, std::size_t count)
{
    const bool outOfBounds = fd_ < 0 || offset > size_ || count > size_ - offset;
    const bool ok = !outOfBounds && readFile(offset, buffer, count);
    if (ok) {
        // The pretended bytes over whatever part of the range they cover.
        const std::uint64_t from = std::max(offset, overlayPos_);
        const std::uint64_t to = std::min(offset + count, overlayPos_ + overlay_.size());
        for (std::uint64_t at = from; at < to; ++at)
            static_cast<unsigned char*>(buffer)[at - offset] = static_cast<unsigned char>(overlay_[at - overlayPos_]);
    }
    if (log_)
        log_->push_back({offset, ok, outOfBounds && fd_ >= 0,
                         ok ? std::string(static_cast<const char*>(buffer), count) : std::string()});
    return ok;
}

bool DiskBytes::readFile(std::uint64_t offset, void* buffer, std::size_t count)
{
    auto* at = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        ssize_t n = ::pread(fd_, at, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace sfmpq::check
