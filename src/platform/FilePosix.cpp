/*
 * Implements File on POSIX descriptors, with a few questions answered by stat or by the error
 * number alone. The constructor turns the mode and link rule into open flags and stores the
 * descriptor only when its checks pass. Reads and writes carry their own offset and are repeated
 * when a signal interrupts them. Failures come back as errno values, and a refused read is also
 * passed to the thread's watches.
 */
#include "File.h"
#include "FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tovrane::platform {

namespace {

int flagsOf(File::Mode mode)
{
    switch (mode) {
    case File::Mode::Read: return O_RDONLY;
    case File::Mode::ReadWrite: return O_RDWR;
    case File::Mode::Create: return O_RDWR | O_CREAT | O_TRUNC;
    case File::Mode::Open: return O_RDWR | O_CREAT;
    // O_EXCL makes the check for an existing file and the creation one step, so two programs
    // cannot both succeed.
    case File::Mode::CreateNew: return O_RDWR | O_CREAT | O_EXCL;
    }
    return O_RDONLY;
}

} // namespace

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<FileIdentity> identityOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // An inode number is unique only within its device, so both are needed.
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool isDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

bool isNotPermitted(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

bool isDiskFullSystemError(unsigned long error)
{
    return isDiskFull(static_cast<int>(error));
}

bool isQuotaFull(int error)
{
    return error == EDQUOT;
}

int errorOfSystem(unsigned long error)
{
    return static_cast<int>(error);
}

File::File(const std::string& path, Mode mode, Links links)
{
    // O_NONBLOCK: a pipe opened to be read would otherwise wait for a
    // writer for ever. A regular file ignores it.
    const int refuse = links == Links::Refuse ? O_NOFOLLOW | O_NONBLOCK : 0;
    // Told before the open, so observers also hear of a creation that then fails.
    if (mode != Mode::Read && mode != Mode::ReadWrite)
        heardNameChange(NameChange::Kind::FileCreated, path);
    // The umask may narrow 0644, and O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = ::open(path.c_str(), flagsOf(mode) | refuse | O_CLOEXEC, 0644);
    if (fd < 0) {
        openError_ = errno;
        return;
    }
    struct stat st {};
    if (links == Links::Refuse) {
        // Tests the open descriptor rather than the path, so the answer holds for the file in hand
        // even if the name now leads elsewhere.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            openError_ = EINVAL;
            return;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    // Set last, so isOpen() is false after each failure above.
    handle_ = fd;
}

std::optional<std::uint64_t> File::size() const
{
    struct stat st {};
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<FileIdentity> File::identity() const
{
    struct stat st {};
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

long long File::readSome(std::uint64_t offset, void* buffer, std::size_t count) const
{
    for (;;) {
        const ssize_t n = ::pread(static_cast<int>(handle_), buffer, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Interrupted calls were repeated above, so watches hear only real refusals.
        if (n < 0)
            heardReadFailure(errno);
        return n;
    }
}

int File::writeAt(std::uint64_t offset, const void* data, std::size_t count)
{
    const auto* at = static_cast<const unsigned char*>(data);
    while (count > 0) {
        const ssize_t n = ::pwrite(static_cast<int>(handle_), at, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing written without an error would loop for ever, so it counts as a full disk.
        if (n == 0)
            return ENOSPC;
        if (n < 0)
            return errno;
        // After a short write the rest follows: 5000 of 8192 bytes written at 0 leaves 3192 to
        // write at 5000.
        at += n;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

int File::truncate(std::uint64_t size)
{
    // A size beyond the present end lengthens the file with zero bytes.
    return ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int File::flushData()
{
    return ::fdatasync(static_cast<int>(handle_)) == 0 ? 0 : errno;
}

int File::flush()
{
    return ::fsync(static_cast<int>(handle_)) == 0 ? 0 : errno;
}

bool File::tryLock()
{
    // The lock belongs to this opening of the file, so a second open in the same program is
    // refused too. LOCK_NB returns at once instead of waiting.
    return ::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0;
}

int File::close()
{
    // The handle is given up before closing, even if that fails. A second close() returns 0 and
    // cannot close a descriptor number the system has since reused.
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

} // namespace tovrane::platform
