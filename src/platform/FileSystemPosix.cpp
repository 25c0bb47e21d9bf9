/*
 * Describes, lists, changes and copies files and folders through POSIX calls. Failures come back
 * as errno values: as an int where 0 is success, inside a FileStatus, or in errno beside an empty
 * optional. Functions that change names tell heardNameChange just before the attempt, so it also
 * hears of changes that then fail; syncFolder tells it only after a flush that worked. For a
 * replacement to outlast a crash, the new file goes through syncFile before replaceFile, and the
 * folder through syncFolder after it.
 */
#include "FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace tovrane::platform {

namespace {

FileStatus fromStat(const struct stat& st)
{
    FileStatus status;
    if (S_ISREG(st.st_mode))
        status.kind = FileKind::Regular;
    else if (S_ISDIR(st.st_mode))
        status.kind = FileKind::Folder;
    else if (S_ISLNK(st.st_mode))
        status.kind = FileKind::Link;
    else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        status.kind = FileKind::Pipe;
    else
        status.kind = FileKind::Device;
    // An inode number is unique only within one file system, so the device goes with it.
    status.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    status.size = static_cast<std::uint64_t>(st.st_size);
    // Nanoseconds since the epoch, widened before multiplying: 5 s and 20 ns give 5000000020.
    status.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // Drops the file type bits: 0100644 becomes 0644.
    status.permissions = st.st_mode & 07777;
    status.owner = st.st_uid;
    status.group = st.st_gid;
    return status;
}

FileStatus missing(int error)
{
    FileStatus status;
    status.error = error;
    return status;
}

} // namespace

bool isPathSeparator(char c)
{
    return c == '/';
}

char preferredSeparator()
{
    return '/';
}

FileStatus statusOf(const std::string& path, bool followLinks)
{
    struct stat st {};
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return missing(errno);
    return fromStat(st);
}

FileStatus statusOf(const File& file)
{
    struct stat st {};
    if (!file.isOpen() || ::fstat(static_cast<int>(file.nativeHandle()), &st) != 0)
        return missing(errno);
    return fromStat(st);
}

bool mayRead(const std::string& path)
{
    return ::access(path.c_str(), R_OK) == 0;
}

bool mayWrite(const std::string& path)
{
    return ::access(path.c_str(), W_OK) == 0;
}

bool mayCreateIn(const std::string& folder)
{
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool ownedByUserOr(const FileStatus& folder, std::optional<std::uint32_t> owner)
{
    // A status without an owner passes. With an owner known, an empty second argument matches
    // nothing, so only the effective user is accepted.
    return !folder.owner || *folder.owner == ::geteuid() || folder.owner == owner;
}

std::optional<std::string> resolvedPath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return std::nullopt;
    return std::string(resolved);
}

std::optional<std::vector<FolderEntry>> listFolder(const std::string& folder)
{
    std::error_code error;
    std::vector<FolderEntry> entries;
    // increment(error) reports a failure where ++ would throw. Kinds are read without following
    // links, so a link to a folder is listed as a Link.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back({it->path().filename().string(), statusOf(it->path().string(), false).kind});
    // A listing that broke off midway is dropped whole, never returned as if complete.
    if (error) {
        errno = error.value();
        return std::nullopt;
    }
    return entries;
}

int removeTree(const std::string& path)
{
    heardNameChange(NameChange::Kind::Removed, path);
    std::error_code error;
    // Links inside the tree are removed, not followed, and a path that is already gone counts as
    // success.
    std::filesystem::remove_all(path, error);
    return error.value();
}

int makeFolder(const std::string& path)
{
    heardNameChange(NameChange::Kind::FolderMade, path);
    return ::mkdir(path.c_str(), 0755) == 0 ? 0 : errno;
}

int removeEmptyFolder(const std::string& path)
{
    heardNameChange(NameChange::Kind::Removed, path);
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

bool narrowCallsReach(const std::string&)
{
    return true;
}

std::size_t narrowPathLimit()
{
    return 0;
}

int removeFile(const std::string& path)
{
    heardNameChange(NameChange::Kind::Removed, path);
    // unlink, not remove: a folder standing at one of our paths is the user's.
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int replaceFile(const std::string& from, const std::string& to)
{
    heardNameChange(NameChange::Kind::Replaced, from, to);
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The error is taken before close, which may overwrite errno.
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (!error)
        heardNameChange(NameChange::Kind::Flushed, folder);
    return error;
}

int syncFile(const std::string& path)
{
    File file(path, File::Mode::Read);
    if (!file.isOpen())
        return file.openError();
    const int error = file.flush();
    const int closed = file.close();
    return error ? error : closed;
}

int copyFile(const std::string& from, const std::string& to)
{
    File in(from, File::Mode::Read);
    if (!in.isOpen())
        return in.openError();
    heardNameChange(NameChange::Kind::FileCreated, to);
    // A link standing at the target makes the open fail. A newly made copy is readable by its
    // owner alone until keepAccess sets its mode.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return errno;
    File output = File::adopt(out);
    const int source = static_cast<int>(in.nativeHandle());
    for (;;) {
        // Null offsets make the kernel advance both descriptors' own positions, which lets the
        // buffered loop below carry on after a partial copy.
        ssize_t n = ::copy_file_range(source, nullptr, out, nullptr, 1 << 30, 0);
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
            ssize_t got = ::read(source, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return errno;
            if (got == 0)
                break;
            // A write may take less than asked: of 65536 bytes, 40000 may go first, then 25536
            // from buffer + 40000.
            for (ssize_t done = 0; done < got;) {
                ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
                if (w < 0 && errno == EINTR)
                    continue;
                // A write of nothing counts as a full disk, or this loop could spin forever.
                if (w <= 0)
                    return w < 0 ? errno : ENOSPC;
                done += w;
            }
        }
        break;
    }
    return output.close();
}

void keepAccess(const std::string& path, const FileStatus& like)
{
    ::chmod(path.c_str(), like.permissions);
    if (::geteuid() == 0 && like.owner && like.group && ::chown(path.c_str(), *like.owner, *like.group) != 0) {
        // The owner cannot always be kept; the content and mode matter more.
    }
}

// An open descriptor keeps the old file's data and inode alive after a rename over its name, for
// as long as the caller holds the File.
File holdWhileReplacing(const std::string& path)
{
    return File(path, File::Mode::Read);
}

} // namespace tovrane::platform
