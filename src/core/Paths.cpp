/*
 * Takes path strings apart and asks the system about files, keeping no state between calls. The
 * text helpers share one search for the start of the file name, so they agree on where folders
 * end. The queries ask the system afresh at each call, so an answer can be outdated by the time it
 * is used.
 */
#include "Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tovrane {

bool isPathSeparator(char c)
{
#ifdef _WIN32
    return c == '\\' || c == '/' || c == ':';
#else
    return c == '/';
#endif
}

static std::size_t fileNameStart(const std::string& path)
{
    // i stays one past the character tested, so the unsigned count stops at 0 without wrapping;
    // "/a/b.mpq" gives 3.
    for (std::size_t i = path.size(); i > 0; --i) {
        if (isPathSeparator(path[i - 1]))
            return i;
    }
    return 0;
}

std::string changeExtension(const std::string& path, const std::string& newExtension)
{
    std::size_t dot = path.rfind('.');
    // A dot before the file name belongs to a folder: in "a.b/c" it is at 1 and the name starts at
    // 4, so the extension is appended.
    if (dot == std::string::npos || dot < fileNameStart(path))
        return path + newExtension;
    return path.substr(0, dot) + newExtension;
}

std::string fileNameOf(const std::string& path)
{
    return path.substr(fileNameStart(path));
}

std::string applicationTitle(const std::string& programPath)
{
    std::string name = fileNameOf(programPath);
    name = name.substr(0, name.find('.'));
    // ASCII only: lowering the bytes of a UTF-8 name one by one would break it.
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (name[i] >= 'A' && name[i] <= 'Z')
            name[i] = static_cast<char>(name[i] - 'A' + 'a');
    }
    return name;
}

std::string currentProgramPath()
{
    std::vector<char> buffer(4096);
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path without an error, so a full buffer counts as failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        return {};
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

bool folderOfWritable(const std::string& path)
{
    const std::size_t start = fileNameStart(path);
    // "mod.mpq" gives ".", "/mod.mpq" gives "/", and "/a/mod.mpq" gives "/a".
    const std::string folder = start == 0 ? "." : start == 1 ? "/" : path.substr(0, start - 1);
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool regularFileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void deleteFile(const std::string& path)
{
    // unlink, not remove: a folder standing at one of our paths is the user's.
    if (!path.empty())
        ::unlink(path.c_str());
}

std::string unreadableBecause(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno);
    // Tested before access, which a readable folder would pass.
    if (S_ISDIR(st.st_mode))
        return "is a folder";
    if (::access(path.c_str(), R_OK) != 0)
        return "permission denied";
    return {};
}

} // namespace tovrane
