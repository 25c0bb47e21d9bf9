// Fails one chosen call of the C library that touches files in one folder,
// as a failing disk would, for a whole program run under LD_PRELOAD (SQLite's
// way of testing I/O errors). Every call of a kind on a path in the folder,
// or on a descriptor opened there, is counted; the Nth fails with the error
// chosen and leaves the file as it was.
//
//   TOVRANE_FAULT_FOLDER   the folder watched (its files and the folder itself)
//   TOVRANE_FAULT_KIND     create, read, write, flush, rename, cut or remove
//   TOVRANE_FAULT_AT       N, counted from 1; 0 or unset fails nothing
//   TOVRANE_FAULT_ERRNO    EIO, ENOSPC, EDQUOT or a number
//   TOVRANE_FAULT_PERSIST  1: the disk stays full after the Nth call, as a
//                          full disk does: every later create fails, and
//                          every later write that makes a file longer
//                          (one over bytes already there still succeeds)
//   TOVRANE_FAULT_REPORT   a file (outside the folder) that receives, at the
//                          end, one line per kind with its count, and
//                          "failed" with how many calls were failed
//
// Kinds: create is an open that may create (O_CREAT), creat and mkdir;
// read is read and pread; write is write, pwrite and a copy_file_range
// into the folder; flush is fsync and fdatasync; rename is rename and
// renameat; cut is ftruncate; remove is unlink and rmdir.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum Kind { Create, Read, Write, Flush, Rename, Cut, Remove, Kinds };
static const char* const kindNames[Kinds] = {"create", "read", "write", "flush", "rename", "cut", "remove"};

static char folder[PATH_MAX];
static size_t folderLength;
static int faultKind = -1;
static long faultAt;
static int faultErrno = EIO;
static int persist;
static char reportPath[PATH_MAX];

static atomic_long counts[Kinds];
static atomic_long failed;
#define MaxFds 65536
static atomic_char watchedFd[MaxFds];

// __extension__: POSIX lets a data pointer from dlsym become a function pointer.
#define REAL(name) (__extension__(__typeof__(&name)) real(#name))

static void* real(const char* name)
{
    void* f = dlsym(RTLD_NEXT, name);
    if (!f)
        abort();
    return f;
}

static int errnoNamed(const char* text)
{
    if (!strcmp(text, "EIO"))
        return EIO;
    if (!strcmp(text, "ENOSPC"))
        return ENOSPC;
    if (!strcmp(text, "EDQUOT"))
        return EDQUOT;
    return atoi(text);
}

__attribute__((constructor)) static void setUp(void)
{
    const char* watched = getenv("TOVRANE_FAULT_FOLDER");
    if (watched && realpath(watched, folder))
        folderLength = strlen(folder);
    const char* kind = getenv("TOVRANE_FAULT_KIND");
    for (int k = 0; kind && k < Kinds; ++k)
        if (!strcmp(kind, kindNames[k]))
            faultKind = k;
    const char* at = getenv("TOVRANE_FAULT_AT");
    faultAt = at ? atol(at) : 0;
    const char* error = getenv("TOVRANE_FAULT_ERRNO");
    if (error)
        faultErrno = errnoNamed(error);
    const char* persistent = getenv("TOVRANE_FAULT_PERSIST");
    persist = persistent && !strcmp(persistent, "1");
    const char* report = getenv("TOVRANE_FAULT_REPORT");
    if (report && strlen(report) < sizeof reportPath)
        strcpy(reportPath, report);
}

__attribute__((destructor)) static void report(void)
{
    if (!reportPath[0])
        return;
    char text[512];
    int length = 0;
    for (int k = 0; k < Kinds; ++k)
        length += snprintf(text + length, sizeof text - (size_t)length, "%s %ld\n", kindNames[k],
                           atomic_load(&counts[k]));
    length += snprintf(text + length, sizeof text - (size_t)length, "failed %ld\n", atomic_load(&failed));
    const int fd = REAL(open)(reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (REAL(write)(fd, text, (size_t)length) != length) {
        // Nothing to do: the driver reads a short report as none.
    }
    REAL(close)(fd);
}

// Whether an absolute or relative path (taken from dirfd) lies in the folder.
static int inFolder(int dirfd, const char* path)
{
    if (!folderLength || !path)
        return 0;
    char full[PATH_MAX * 2];
    if (path[0] == '/') {
        snprintf(full, sizeof full, "%s", path);
    } else {
        char base[PATH_MAX];
        if (dirfd == AT_FDCWD) {
            if (!getcwd(base, sizeof base))
                return 0;
        } else {
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
            const ssize_t n = readlink(link, base, sizeof base - 1);
            if (n < 0)
                return 0;
            base[n] = '\0';
        }
        snprintf(full, sizeof full, "%s/%s", base, path);
    }
    return strncmp(full, folder, folderLength) == 0 && (full[folderLength] == '/' || full[folderLength] == '\0');
}

static int watched(int fd)
{
    return fd >= 0 && fd < MaxFds && atomic_load(&watchedFd[fd]);
}

static void watch(int fd, int yes)
{
    if (fd >= 0 && fd < MaxFds)
        atomic_store(&watchedFd[fd], (char)yes);
}

// Counts a call of the kind; true when this one is to fail (errno is set).
// needsRoom: whether the call takes more of the disk, which a disk that
// stays full refuses.
static int failsOr(enum Kind kind, int needsRoom)
{
    const long n = atomic_fetch_add(&counts[kind], 1) + 1;
    if ((int)kind != faultKind || faultAt <= 0 || n < faultAt)
        return 0;
    if (n > faultAt && !(persist && needsRoom && (kind == Create || kind == Write)))
        return 0;
    atomic_fetch_add(&failed, 1);
    errno = faultErrno;
    return 1;
}

static int fails(enum Kind kind)
{
    return failsOr(kind, 1);
}

// Whether writing count bytes at offset (-1: the file's position) makes the
// file longer.
static int grows(int fd, off_t offset, size_t count)
{
    struct stat st;
    if (offset < 0)
        offset = lseek(fd, 0, SEEK_CUR);
    return offset < 0 || fstat(fd, &st) != 0 || offset + (off_t)count > st.st_size;
}

static int opened(int dirfd, const char* path, int flags, mode_t mode, int (*open)(int, const char*, int, ...))
{
    const int watch_ = inFolder(dirfd, path);
    if (watch_ && (flags & O_CREAT) && fails(Create))
        return -1;
    const int fd = open(dirfd, path, flags, mode);
    if (fd >= 0)
        watch(fd, watch_);
    return fd;
}

static mode_t modeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(dirfd, path, flags, mode, REAL(openat));
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(dirfd, path, flags, mode, REAL(openat64));
}

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(AT_FDCWD, path, flags, mode, REAL(openat));
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(AT_FDCWD, path, flags, mode, REAL(openat64));
}

int __open_2(const char* path, int flags)
{
    return opened(AT_FDCWD, path, flags, 0, REAL(openat));
}

int __open64_2(const char* path, int flags)
{
    return opened(AT_FDCWD, path, flags, 0, REAL(openat64));
}

int creat(const char* path, mode_t mode)
{
    return opened(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, REAL(openat));
}

int creat64(const char* path, mode_t mode)
{
    return opened(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, REAL(openat64));
}

int close(int fd)
{
    watch(fd, 0);
    return REAL(close)(fd);
}

int mkdir(const char* path, mode_t mode)
{
    if (inFolder(AT_FDCWD, path) && fails(Create))
        return -1;
    return REAL(mkdir)(path, mode);
}

ssize_t read(int fd, void* buffer, size_t count)
{
    if (watched(fd) && fails(Read))
        return -1;
    return REAL(read)(fd, buffer, count);
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t size)
{
    (void)size;
    return read(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    if (watched(fd) && fails(Read))
        return -1;
    return REAL(pread)(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset)
{
    if (watched(fd) && fails(Read))
        return -1;
    return REAL(pread64)(fd, buffer, count, offset);
}

ssize_t write(int fd, const void* data, size_t count)
{
    if (watched(fd) && failsOr(Write, grows(fd, -1, count)))
        return -1;
    return REAL(write)(fd, data, count);
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset)
{
    if (watched(fd) && failsOr(Write, grows(fd, offset, count)))
        return -1;
    return REAL(pwrite)(fd, data, count, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t count, off64_t offset)
{
    if (watched(fd) && failsOr(Write, grows(fd, offset, count)))
        return -1;
    return REAL(pwrite64)(fd, data, count, offset);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count, unsigned int flags)
{
    if (watched(out) ? fails(Write) : watched(in) && fails(Read))
        return -1;
    return REAL(copy_file_range)(in, inOffset, out, outOffset, count, flags);
}

int fsync(int fd)
{
    if (watched(fd) && fails(Flush))
        return -1;
    return REAL(fsync)(fd);
}

int fdatasync(int fd)
{
    if (watched(fd) && fails(Flush))
        return -1;
    return REAL(fdatasync)(fd);
}

int ftruncate(int fd, off_t size)
{
    if (watched(fd) && fails(Cut))
        return -1;
    return REAL(ftruncate)(fd, size);
}

int ftruncate64(int fd, off64_t size)
{
    if (watched(fd) && fails(Cut))
        return -1;
    return REAL(ftruncate64)(fd, size);
}

int rename(const char* from, const char* to)
{
    if ((inFolder(AT_FDCWD, from) || inFolder(AT_FDCWD, to)) && fails(Rename))
        return -1;
    return REAL(rename)(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    if ((inFolder(fromDir, from) || inFolder(toDir, to)) && fails(Rename))
        return -1;
    return REAL(renameat)(fromDir, from, toDir, to);
}

int unlink(const char* path)
{
    if (inFolder(AT_FDCWD, path) && fails(Remove))
        return -1;
    return REAL(unlink)(path);
}

int unlinkat(int dirfd, const char* path, int flags)
{
    if (inFolder(dirfd, path) && fails(Remove))
        return -1;
    return REAL(unlinkat)(dirfd, path, flags);
}

int rmdir(const char* path)
{
    if (inFolder(AT_FDCWD, path) && fails(Remove))
        return -1;
    return REAL(rmdir)(path);
}
