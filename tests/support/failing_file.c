// One file whose disk fails, for a program run under LD_PRELOAD: calls of
// one kind on it fail with the error chosen, the Nth alone or, as a bad
// sector's reads do, every one from the Nth on. Only that file: the files
// beside it (journal, lock, records) are served as ever.
//
//   TOVRANE_FAILING_FILE    the file's full path
//   TOVRANE_FAILING_KIND    read (read, pread), flush (fsync, fdatasync)
//                           or cut (ftruncate)
//   TOVRANE_FAILING_AT      N, from 1; 0 or unset fails nothing, only counts
//   TOVRANE_FAILING_ERRNO   the error's number
//   TOVRANE_FAILING_ON      1: every call from the Nth on fails
//   TOVRANE_FAILING_REPORT  a file that receives the count of the kind's calls

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static atomic_long calls;

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static const char* setting(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}

// Whether this call, of kind, on fd is to fail; errno is then set.
static int fails(const char* kind, int fd)
{
    if (strcmp(setting("TOVRANE_FAILING_KIND"), kind) != 0)
        return 0;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return 0;
    path[n] = '\0';
    if (strcmp(path, setting("TOVRANE_FAILING_FILE")) != 0)
        return 0;
    const long call = atomic_fetch_add(&calls, 1) + 1, at = atol(setting("TOVRANE_FAILING_AT"));
    if (at <= 0 || call < at || (call > at && strcmp(setting("TOVRANE_FAILING_ON"), "1") != 0))
        return 0;
    errno = atoi(setting("TOVRANE_FAILING_ERRNO"));
    return 1;
}

__attribute__((destructor)) static void report(void)
{
    FILE* out = *setting("TOVRANE_FAILING_REPORT") ? fopen(setting("TOVRANE_FAILING_REPORT"), "w") : NULL;
    if (out) {
        fprintf(out, "%ld\n", atomic_load(&calls));
        fclose(out);
    }
}

ssize_t read(int fd, void* buffer, size_t count)
{
    return fails("read", fd) ? -1 : REAL(read)(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    return fails("read", fd) ? -1 : REAL(pread)(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset)
{
    return fails("read", fd) ? -1 : REAL(pread64)(fd, buffer, count, offset);
}

int fsync(int fd)
{
    return fails("flush", fd) ? -1 : REAL(fsync)(fd);
}

int fdatasync(int fd)
{
    return fails("flush", fd) ? -1 : REAL(fdatasync)(fd);
}

int ftruncate(int fd, off_t size)
{
    return fails("cut", fd) ? -1 : REAL(ftruncate)(fd, size);
}

int ftruncate64(int fd, off64_t size)
{
    return fails("cut", fd) ? -1 : REAL(ftruncate64)(fd, size);
}
