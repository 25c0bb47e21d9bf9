// What files and the file system do alike on both systems; the system
// calls are in File*.cpp and FileSystem*.cpp.

#include "File.h"
#include "FileSystem.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace tovrane::platform {

std::string errorCause(int error)
{
    // Asked before isDiskFull, which also accepts the quota error and would hide this message.
    if (isQuotaFull(error))
        return "the disk quota of your account is used up";
    if (isDiskFull(error))
        return "the disk is full";
    if (isNotPermitted(error))
        return "permission denied";
    // An error of 0 would read as success, so it becomes a general input/output error.
    return std::strerror(error ? error : EIO);
}

namespace {

// Head of this thread's chain of watches, linked through outer_.
thread_local ReadFailures* innermostWatch = nullptr;

} // namespace

ReadFailures::ReadFailures() : outer_(innermostWatch)
{
    innermostWatch = this;
}

ReadFailures::~ReadFailures()
{
    // Correct only if watches end in the reverse order of their start, as local variables do.
    innermostWatch = outer_;
}

std::string ReadFailures::cause() const
{
    return error_ ? errorCause(error_) : std::string();
}

void heardReadFailure(int error)
{
    // Each watch keeps the first error it hears: if the outer one already holds EIO, a later
    // EACCES is noted only by an inner watch that is still at 0.
    for (ReadFailures* watch = innermostWatch; watch; watch = watch->outer_)
        if (watch->error_ == 0)
            watch->error_ = error ? error : EIO;
}

File::~File()
{
    close();
}

// The source is left closed with no error, so its destructor closes nothing.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), openError_(std::exchange(other.openError_, 0))
{
}

File& File::operator=(File&& other) noexcept
{
    // Moving a file onto itself would otherwise close its own handle.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        openError_ = std::exchange(other.openError_, 0);
    }
    return *this;
}

File File::adopt(std::intptr_t handle)
{
    File file;
    file.handle_ = handle;
    return file;
}

// Repeats short reads: if 10 bytes are wanted at 100 and 4 arrive, it asks for 6 at 104. The end
// of the file before count is a failure, and the buffer may then be partly filled.
bool File::readAt(std::uint64_t offset, void* buffer, std::size_t count) const
{
    auto* at = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const long long got = readSome(offset, at, count);
        if (got <= 0)
            return false;
        at += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool File::isOpen() const
{
    return handle_ != -1;
}

bool sameUnchangedFile(const FileStatus& earlier, const FileStatus& now)
{
    // Two missing files could agree in every other field, so Missing is ruled out first.
    return earlier.kind != FileKind::Missing && now.kind != FileKind::Missing && earlier.identity == now.identity
        && earlier.size == now.size && earlier.modified == now.modified;
}

std::optional<std::string> readWholeFile(const std::string& path)
{
    const File file(path, File::Mode::Read);
    if (!file.isOpen())
        return std::nullopt;
    std::string data;
    char buffer[65536];
    for (;;) {
        // The bytes gathered so far are the next offset; no size is asked beforehand.
        const long long got = file.readSome(data.size(), buffer, sizeof buffer);
        // A folder opens fine on Linux and only fails here, at the first read.
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return data;
        data.append(buffer, static_cast<std::size_t>(got));
    }
}

namespace {

std::function<void(const NameChange&)>& nameObserver()
{
    // Made at first use, so it does not depend on the order in which static objects are built.
    static std::function<void(const NameChange&)> observer;
    return observer;
}

} // namespace

void observeNameChanges(std::function<void(const NameChange&)> observer)
{
    nameObserver() = std::move(observer);
}

void heardNameChange(NameChange::Kind kind, const std::string& path, const std::string& to)
{
    if (const auto& observer = nameObserver())
        observer({kind, path, to});
}

int writeWholeFile(const std::string& path, const std::string& data)
{
    File file(path, File::Mode::Create);
    if (!file.isOpen())
        return file.openError();
    if (const int error = file.writeAt(0, data.data(), data.size()))
        return error;
    // Closed explicitly because some file systems report a failed write only here, and the
    // destructor would drop that error.
    return file.close();
}

} // namespace tovrane::platform
