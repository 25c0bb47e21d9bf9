/*
 * Holds the file system steps for working on a target: resolving its path, locking it, copying it,
 * flushing it and naming write failures. Low-level helpers report error codes or false, while
 * resolveTarget(), TargetLock and failWriting() raise exceptions worded for the user.
 * FileDescriptor closes what is open on every early return, and the lock is held for as long as
 * its TargetLock object lives.
 */
#include "TargetFiles.h"

#include "Paths.h"
#include "PatchErrors.h"
#include "SideFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace tovrane {

// Examples: "/a//b.mpq" gives "/a", "/b.mpq" keeps its single "/", and "b.mpq" gives ".".
std::string folderOf(const std::string& path)
{
    std::string name = fileNameOf(path);
    std::string folder = path.substr(0, path.size() - name.size());
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder.empty() ? "." : folder;
}

bool syncPath(const std::string& path, int flags)
{
    FileDescriptor fd(::open(path.c_str(), flags | O_CLOEXEC));
    return fd.get() >= 0 && ::fsync(fd.get()) == 0 && fd.close() == 0;
}

int copyFile(const std::string& from, const std::string& to)
{
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return errno;
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return errno;
    for (;;) {
        // Null offsets make the call use and advance both descriptors' own positions. That is why
        // the loop can simply repeat after a partial copy, and why the buffered copy below can
        // take over midway.
        ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
        if (n == 0)
            break;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return errno;
        // No kernel copy here: copy through a buffer from where it stopped.
        char buffer[1 << 16];
        for (;;) {
            ssize_t got = ::read(in.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return errno;
            if (got == 0)
                break;
            // A write may take less than it was given: if 40000 of 65536 bytes go out, the next
            // pass offers the remaining 25536 from buffer + 40000.
            for (ssize_t done = 0; done < got;) {
                ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return w < 0 ? errno : ENOSPC;
                done += w;
            }
        }
        break;
    }
    // The result of close() is returned because some file systems report a failed write only then.
    return out.close();
}

// st is filled for the caller and describes the resolved file, not a link to it. The mode bits are
// tested besides access(), since access() lets root write to a file of mode 0444.
std::string resolveTarget(const std::string& targetPath, struct stat& st)
{
    char resolved[PATH_MAX];
    if (!::realpath(targetPath.c_str(), resolved) || ::stat(resolved, &st) != 0)
        throw ETargetOpen(targetPath, unreadableBecause(targetPath));
    if (!S_ISREG(st.st_mode))
        throw ETargetOpen(targetPath, S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file");
    // A file without write permission is the user's way of protecting it.
    if ((st.st_mode & 0222) == 0 || ::access(resolved, W_OK) != 0)
        throw ETargetOpen(targetPath, "permission denied: the file is read-only");
    return resolved;
}

TargetLock::TargetLock(const std::string& target) : path_(target + ".patching.lock")
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        FileDescriptor fd(openSideFile(path_, O_RDWR | O_CREAT));
        if (fd.get() < 0)
            throw EFolderNotWritable(folderOf(target));
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            throw ETargetBusy(target);
        // The previous holder may have unlinked the file between the open and the lock, leaving
        // this lock on a file without a name while another run locks a new one. Only when
        // descriptor and path show the same device and inode does the lock count; otherwise fd
        // closes and the next attempt opens the path again.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd.get(), &held) == 0 && ::stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino) {
            fd_ = fd.release();
            return;
        }
    }
    throw ETargetBusy(target);
}

// Unlinking comes before closing. The other way round, another run could take the lock in between
// and then lose its file's name.
TargetLock::~TargetLock()
{
    ::unlink(path_.c_str());
    ::close(fd_);
}

[[noreturn]] void failWriting(int error, const std::string& target)
{
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        throw EDiskFull(folderOf(target));
    if (error == EACCES || error == EPERM || error == EROFS)
        throw EFolderNotWritable(folderOf(target));
    throw ETargetOpen(target);
}

// Takes over fd, which the caller must not use or close afterwards. If no thread can be started,
// the lambda never ran, so closing here closes it just once.
void closeInBackground(int fd)
{
    if (fd < 0)
        return;
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
    }
}

// A file renamed into place differs by inode, and one written in place by size or modification
// time. A change of permissions alone does not count.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
        && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace tovrane
