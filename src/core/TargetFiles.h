#pragma once

// The files a run keeps beside the target: descriptors that close
// themselves, the working copy, the lock, and the checks that the target is
// still the file the run started on.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <utility>

namespace tovrane {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    // Returns 0, or the error code of a failed close.
    int close()
    {
        int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

// The folder holding path, without a trailing "/": messages end in a full
// stop, which must not read as part of the name.
std::string folderOf(const std::string& path);

// Opens path with flags and flushes it to disk; false when either fails.
bool syncPath(const std::string& path, int flags);

// Copies the target beside itself; returns 0, or the error code when the
// copy cannot be made whole (no space, a folder that cannot be written).
int copyFile(const std::string& from, const std::string& to);

// The target as a regular file that may be replaced: links are followed so
// that the replacement lands where the user's archive really is.
std::string resolveTarget(const std::string& targetPath, struct stat& st);

// Only one run at a time may work on a target: two would clear and rewrite
// each other's working copy. The lock file beside the target is removed at
// the end while still held; a run that locked a file already removed tries
// again on the new one.
class TargetLock {
public:
    explicit TargetLock(const std::string& target);
    ~TargetLock();
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

private:
    std::string path_;
    int fd_ = -1;
};

// A failure to write beside the target, in words that say why.
[[noreturn]] void failWriting(int error, const std::string& target);

// Closes fd on a thread of its own: the file system frees a large replaced
// file's space when its last descriptor closes, which takes a moment.
void closeInBackground(int fd);

// The same file, unchanged since it was copied.
bool sameFile(const struct stat& a, const struct stat& b);

} // namespace tovrane
