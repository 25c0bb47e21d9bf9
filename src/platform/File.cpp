// What a file handle does alike on both systems; the system calls are in
// FilePosix.cpp and FileWindows.cpp.

#include "File.h"

#include <utility>

namespace tovrane::platform {

File::~File()
{
    close();
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), openError_(std::exchange(other.openError_, 0))
{
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        openError_ = std::exchange(other.openError_, 0);
    }
    return *this;
}

bool File::isOpen() const
{
    return handle_ != -1;
}

} // namespace tovrane::platform
