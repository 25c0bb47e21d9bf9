/*
 * Cuts and rebuilds paths as text and asks the platform layer about the files they name.
 * fileNameStart is the shared base: the extension, file name and folder are all found from it, so
 * they agree on where a name begins. The answers about the disk hold for the moment of the call
 * only.
 */
#include "Paths.h"

#include "FileSystem.h"
#include "Process.h"

#include <cerrno>
#include <cstring>

namespace tovrane {

bool isPathSeparator(char c)
{
    return platform::isPathSeparator(c);
}

static std::size_t fileNameStart(const std::string& path)
{
    // i stays one past the character examined, so the unsigned count ends at 0 without wrapping.
    // "a/b" gives 2, and a path ending in a separator gives its own length, an empty name.
    for (std::size_t i = path.size(); i > 0; --i) {
        if (isPathSeparator(path[i - 1]))
            return i;
    }
    return 0;
}

std::string changeExtension(const std::string& path, const std::string& newExtension)
{
    std::size_t dot = path.rfind('.');
    // A dot before the file name belongs to a folder: in "a.b/c" the dot is at 1 and the name
    // starts at 4, so the extension is appended.
    if (dot == std::string::npos || dot < fileNameStart(path))
        return path + newExtension;
    return path.substr(0, dot) + newExtension;
}

std::string fileNameOf(const std::string& path)
{
    return path.substr(fileNameStart(path));
}

std::string withDefaultSuffix(const std::string& path, const std::string& suffix)
{
    if (suffix.empty() || fileNameOf(path).find('.') != std::string::npos
        || platform::statusOf(path).kind == platform::FileKind::Folder)
        return path;
    return path + "." + suffix;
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
    return platform::programPath();
}

bool folderOfWritable(const std::string& path)
{
    const std::size_t start = fileNameStart(path);
    // A separator in first place is the root itself and is kept: "/x" gives "/", "a/x" gives "a"
    // and "x" gives ".".
    const std::string folder = start == 0 ? "." : start == 1 ? path.substr(0, 1) : path.substr(0, start - 1);
    return platform::mayCreateIn(folder);
}

bool regularFileExists(const std::string& path)
{
    return platform::statusOf(path).kind == platform::FileKind::Regular;
}

void deleteFile(const std::string& path)
{
    if (!path.empty())
        platform::removeFile(path);
}

std::string unreadableBecause(const std::string& path)
{
    const platform::FileStatus status = platform::statusOf(path);
    if (status.kind == platform::FileKind::Missing)
        return status.error == ENOENT || status.error == ENOTDIR ? "no such file" : std::strerror(status.error);
    if (status.kind == platform::FileKind::Folder)
        return "is a folder";
    const platform::File file(path, platform::File::Mode::Read);
    // Asked first, since every other failure to open is reported as denied permission.
    if (!file.isOpen() && file.openError() == EBUSY)
        return "it is open in another program, probably the game: close it and try again";
    if (!file.isOpen())
        return "permission denied";
    return {};
}

} // namespace tovrane
