#pragma once

// A file as both systems give one: opened by a UTF-8 path, read and written
// at an offset, whole or failing, never through a shared position, flushed
// and closed when it goes. Failures come as the C library's error numbers
// (ENOSPC, EACCES, ...) on both systems, so that messages are chosen in one
// place; on Windows each system error is mapped to its nearest one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tovrane::platform {

// Which file a handle or a path is, however it was reached: the device and
// the file's number on it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Whether path names a plain file (no folder, device or pipe), following
// links.
bool isRegularFile(const std::string& path);

// The identity of the file a path names now; nothing where none can be read.
std::optional<FileIdentity> identityOf(const std::string& path);

// Whether a failed write's error means that the disk or the user's share of
// it is full, or that the file may grow no further there.
bool isDiskFull(int error);
// The same for an error as the system's last-error value gives it, as
// StormLib passes it on: an errno value on Linux, a system error code on
// Windows.
bool isDiskFullSystemError(unsigned long error);
// Whether an error means that this user may not do that there (no right to
// the folder, a read-only medium).
bool isNotPermitted(int error);
// Whether a disk full error means the user's share of it (a quota) rather
// than the disk itself.
bool isQuotaFull(int error);
// The same as an error of the system (GetLastError() on Windows, errno on
// Linux), as StormLib passes it on, mapped to the C library's error numbers.
int errorOfSystem(unsigned long error);
// Why a call on a file failed, in the player's words: the disk or the
// account's share of it full, no right to it, or the system's own words
// ("Input/output error"). Every message that gives a cause takes it from here.
std::string errorCause(int error);

// The reads the system refused on this thread (an input/output error, as a
// failing disk gives) while one of these lives: what tells a file that could
// not be read from one whose bytes are missing or not what they claim to
// be, wherever the read was made. StormLib's own reads are passed on by the
// archive layer. Watches nest: each hears what its inner ones hear.
class ReadFailures {
public:
    ReadFailures();
    ~ReadFailures();
    ReadFailures(const ReadFailures&) = delete;
    ReadFailures& operator=(const ReadFailures&) = delete;
    // The error number of the first read refused since the watch began; 0
    // where none was.
    int error() const { return error_; }
    // The same in the player's words (errorCause); empty where none was.
    std::string cause() const;

private:
    friend void heardReadFailure(int error);
    ReadFailures* outer_;
    int error_ = 0;
};
// Tells this thread's watches that the system refused a read with error.
void heardReadFailure(int error);

class File {
public:
    enum class Mode {
        Read,      // existing file, reading only
        ReadWrite, // existing file
        Create,    // created, or cut to nothing where it exists
        Open,      // created where it does not exist, left as it is where it does
        CreateNew, // created; fails where it exists
    };

    // Whether a link at the path is followed. Files the program keeps for
    // itself are never reached through one: with Refuse the open fails for
    // a link, and for anything but a regular file (it never waits on a
    // pipe), with EINVAL.
    enum class Links { Follow, Refuse };

    File() = default;
    File(const std::string& path, Mode mode, Links links = Links::Follow);
    // Takes over a handle the system gave (a descriptor, a HANDLE).
    static File adopt(std::intptr_t handle);
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const;
    // Why the open failed (an errno value); 0 when it did not.
    int openError() const { return openError_; }

    std::optional<std::uint64_t> size() const;
    std::optional<FileIdentity> identity() const;
    // All of count bytes from offset, or false.
    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) const;
    // Up to count bytes from offset: how many, 0 at the end, -1 on failure
    // (errno says why).
    long long readSome(std::uint64_t offset, void* buffer, std::size_t count) const;
    // The functions below return 0, or the errno value of the failure.
    int writeAt(std::uint64_t offset, const void* data, std::size_t count);
    int truncate(std::uint64_t size);
    // The file's data, and its size where that changed, on the disk.
    int flushData();
    // The same with every other record of the file (times included).
    int flush();
    // Takes the file's lock, which only other takers of it respect; false
    // when another handle holds it. It goes with the handle.
    bool tryLock();
    int close();
    std::intptr_t nativeHandle() const { return handle_; }

private:
    // A descriptor on Linux, a HANDLE on Windows.
    std::intptr_t handle_ = -1;
    int openError_ = 0;
};

} // namespace tovrane::platform
