#include "TargetFiles.h"

#include "Paths.h"
#include "PatchErrors.h"
#include "SideFiles.h"

#include <system_error>
#include <thread>
#include <utility>

namespace tovrane {

std::string folderOf(const std::string& path)
{
    std::string name = fileNameOf(path);
    std::string folder = path.substr(0, path.size() - name.size());
    // A drive's own folder ("C:\") keeps its separator.
    while (folder.size() > 1 && isPathSeparator(folder.back()) && !(folder.size() == 3 && folder[1] == ':'))
        folder.pop_back();
    return folder.empty() ? "." : folder;
}

std::string resolveTarget(const std::string& targetPath, platform::FileStatus& status)
{
    const std::optional<std::string> resolved = platform::resolvedPath(targetPath);
    if (resolved)
        status = platform::statusOf(*resolved);
    if (!resolved || status.kind == platform::FileKind::Missing)
        throw ETargetOpen(targetPath, unreadableBecause(targetPath));
    if (status.kind != platform::FileKind::Regular)
        throw ETargetOpen(targetPath, status.kind == platform::FileKind::Folder ? "is a folder" : "not a regular file");
    // A file without write permission is the user's way of protecting it.
    if ((status.permissions & 0222) == 0 || !platform::mayWrite(*resolved))
        throw ETargetOpen(targetPath, "permission denied: the file is read-only");
    // The archive library opens the target, its working copy and its undo
    // records by paths it can only take up to a limit on some systems; the
    // longest of them, the kept originals, must fit too.
    if (!platform::narrowCallsReach(*resolved + ".undo/00000000.originals/0000"))
        throw ETargetOpen(targetPath,
                          "its path is too long for the archive library, which takes at most "
                              + std::to_string(platform::narrowPathLimit())
                              + " characters: move the game to a shorter folder");
    // A game that holds its archive open without sharing it (as it runs)
    // keeps every change out; the player can do something about that.
    platform::File probe(*resolved, platform::File::Mode::ReadWrite);
    if (!probe.isOpen() && probe.openError() == EBUSY)
        throw ETargetInUse(targetPath);
    return *resolved;
}

TargetLock::TargetLock(const std::string& target) : path_(target + ".patching.lock")
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        platform::File file = openSideFile(path_, platform::File::Mode::Open);
        if (!file.isOpen()) {
            // Only a refusal is a matter of rights; a full disk or a failing
            // one is told as what it is.
            if (platform::isNotPermitted(file.openError()))
                throw EFolderNotWritable(folderOf(target));
            throw ELockFailed(path_, platform::errorCause(file.openError()));
        }
        if (!file.tryLock())
            throw ETargetBusy(target);
        const std::optional<platform::FileIdentity> held = file.identity();
        if (held && held == platform::identityOf(path_)) {
            file_ = std::move(file);
            return;
        }
    }
    throw ETargetBusy(target);
}

TargetLock::~TargetLock()
{
    // Removed while still held, so that no other run takes it over before
    // it goes (on Windows it goes once the handle closes).
    platform::removeFile(path_);
    file_.close();
}

[[noreturn]] void failWriting(int error, const std::string& target)
{
    if (platform::isNotPermitted(error))
        throw EFolderNotWritable(folderOf(target));
    if (error == EBUSY)
        throw ETargetInUse(target);
    throw EWriteBeside(folderOf(target), platform::errorCause(error));
}

[[noreturn]] void failCopying(int error, const std::string& target, const std::string& copy)
{
    if (platform::isDiskFull(error))
        throw EDiskFull(folderOf(target), platform::errorCause(error));
    if (platform::isNotPermitted(error))
        throw EFolderNotWritable(folderOf(target));
    if (error == EBUSY)
        throw ETargetInUse(target);
    throw EWorkingCopy(copy, platform::errorCause(error));
}

void closeInBackground(platform::File file)
{
    if (!file.isOpen())
        return;
    try {
        std::thread([held = std::move(file)]() mutable { held.close(); }).detach();
    } catch (const std::system_error&) {
        // The handle closes here instead.
    }
}

} // namespace tovrane
