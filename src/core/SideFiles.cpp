/*
 * Guards the opening, reading and replacing of small files beside the target. openSideFile() hands
 * back the descriptor of a regular file, or -1 with errno, which readSideFile() turns into an
 * exception or nothing and writeSideFileAtomically() into a return code. sealed() and unsealed()
 * work on text alone, so callers join them to the reading and writing.
 */
#include "SideFiles.h"

#include "TargetFiles.h"
#include "Verification.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tovrane {

namespace {

const char* const SealWord = "check ";

// For what is not a regular file: one would fall through to "a device", which is why
// checkSideFolder() names that case itself.
std::string whatStands(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return "a link";
    if (S_ISDIR(st.st_mode))
        return "a folder";
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return "a pipe";
    return "a device";
}

std::string checksumOf(const std::string& text)
{
    Checksum sum;
    sum.add(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return sum.digest();
}

} // namespace

bool sideFileExists(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode))
        throw ESideFileForeign(path, whatStands(st));
    return true;
}

int openSideFile(const std::string& path, int flags, mode_t mode)
{
    // O_NONBLOCK: a pipe opened to be read would otherwise wait for a writer
    // for ever, holding the run's lock. A regular file ignores it.
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        struct stat st {};
        // Saved before lstat(), which may overwrite errno, and put back below because callers read
        // errno after a return of -1.
        const int error = errno;
        // A pipe without a reader refuses a writer with ENXIO; a folder at a
        // name to be made anew, with EEXIST.
        if ((error == ELOOP || error == EISDIR || error == ENXIO || error == ENOTDIR || error == EEXIST)
            && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw ESideFileForeign(path, whatStands(st));
        errno = error;
        return -1;
    }
    // The open descriptor is examined, not the path, which could name something else by now. This
    // also catches what opens without error, such as a pipe opened for reading.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ESideFileForeign(path, whatStands(st));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::optional<std::string> readSideFile(const std::string& path, std::size_t maxBytes, const std::string& advice)
{
    FileDescriptor fd(openSideFile(path, O_RDONLY));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw ESideFileDamaged(path, advice);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw ESideFileDamaged(path, advice);
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after each piece, so text outgrows maxBytes by at most one buffer; exactly
        // maxBytes is accepted.
        if (text.size() > maxBytes)
            throw ESideFileDamaged(path, advice);
    }
}

int writeSideFileAtomically(const std::string& path, const std::string& text)
{
    // A working file left by a killed run is removed first, since O_EXCL refuses a name that is
    // taken.
    const std::string working = path + ".new";
    ::unlink(working.c_str());
    FileDescriptor fd(openSideFile(working, O_WRONLY | O_CREAT | O_EXCL));
    if (fd.get() < 0)
        return errno;
    // Each step runs only when the one before it succeeded. The rename comes last, so path keeps
    // its old content until the new text is flushed and closed.
    int error = 0;
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        error = errno ? errno : ENOSPC;
    else if (::fsync(fd.get()) != 0)
        error = errno;
    else if (int closeError = fd.close())
        error = closeError;
    else if (::rename(working.c_str(), path.c_str()) != 0)
        error = errno;
    if (error)
        ::unlink(working.c_str());
    return error;
}

void checkSideFolder(const std::string& folder, uid_t owner)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode))
        throw ESideFileForeign(folder, S_ISREG(st.st_mode) ? "a file" : whatStands(st));
    if (st.st_uid != ::geteuid() && st.st_uid != owner)
        throw ESideFileForeign(folder, "a folder of another user");
}

// text must be empty or end in a newline. Otherwise its last line runs into SealWord and
// unsealed() refuses the result.
std::string sealed(const std::string& text)
{
    return text + SealWord + checksumOf(text) + "\n";
}

std::optional<std::string> unsealed(const std::string& text)
{
    if (text.empty() || text.back() != '\n')
        return std::nullopt;
    // The search starts before the final newline. In "a\ncheck X\n" it finds index 1, so start is
    // 2, line is "check X" and body is "a\n". Without an earlier newline, body is empty.
    const std::size_t lineStart = text.rfind('\n', text.size() - 2);
    const std::size_t start = lineStart == std::string::npos ? 0 : lineStart + 1;
    const std::string line = text.substr(start, text.size() - 1 - start);
    const std::string body = text.substr(0, start);
    if (line.compare(0, std::string(SealWord).size(), SealWord) != 0
        || line.substr(std::string(SealWord).size()) != checksumOf(body))
        return std::nullopt;
    return body;
}

} // namespace tovrane
