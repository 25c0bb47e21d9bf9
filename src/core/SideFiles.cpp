/*
 * Reads, writes and checks the tool's own files beside a target without trusting what stands at
 * their paths. Reading and writing both go through openSideFile, which refuses links and raises
 * when something other than a regular file is there. Ordinary write failures come back as error
 * codes, while foreign or damaged files raise exceptions.
 */
#include "SideFiles.h"

#include "FileSystem.h"
#include "TargetFiles.h"

#include <cerrno>

namespace tovrane {

namespace {

using platform::FileKind;

// Callers deal with missing and regular files first, so the default is left for the remaining
// kinds.
std::string whatStands(FileKind kind)
{
    switch (kind) {
    case FileKind::Link: return "a link";
    case FileKind::Folder: return "a folder";
    case FileKind::Pipe: return "a pipe";
    default: return "a device";
    }
}

} // namespace

bool sideFileExists(const std::string& path)
{
    const platform::FileStatus status = platform::statusOf(path, false);
    if (status.kind == FileKind::Missing)
        return false;
    if (status.kind != FileKind::Regular)
        throw ESideFileForeign(path, whatStands(status.kind));
    return true;
}

platform::File openSideFile(const std::string& path, platform::File::Mode mode)
{
    platform::File file(path, mode, platform::File::Links::Refuse);
    // The kind is looked up only after a failed open, to tell a foreign object from a plain file
    // system error, which stays in the returned file for the caller.
    if (!file.isOpen()) {
        // Whatever failed, something that is not a regular file standing
        // there is not ours, and is left to the user.
        const FileKind kind = platform::statusOf(path, false).kind;
        if (kind != FileKind::Missing && kind != FileKind::Regular)
            throw ESideFileForeign(path, whatStands(kind));
    }
    return file;
}

std::optional<std::string> readSideFile(const std::string& path, std::size_t maxBytes, const std::string& advice)
{
    platform::File file = openSideFile(path, platform::File::Mode::Read);
    if (!file.isOpen()) {
        // Only a missing file counts as nothing to read; any other failure to open is reported as
        // damage.
        if (file.openError() == ENOENT)
            return std::nullopt;
        throw ESideFileDamaged(path, advice);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const long long got = file.readSome(text.size(), buffer, sizeof buffer);
        if (got < 0)
            throw ESideFileDamaged(path, advice);
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after each block, so memory stays within the limit plus one buffer. With a limit
        // of 10000, the reads reach 4096, 8192 and then 12288, which is refused; a file of exactly
        // the limit passes.
        if (text.size() > maxBytes)
            throw ESideFileDamaged(path, advice);
    }
}

int writeSideFileAtomically(const std::string& path, const std::string& text)
{
    const std::string working = path + ".new";
    // Clears a working file left by a run that was stopped, since the open below wants to create a
    // new one.
    platform::removeFile(working);
    platform::File file = openSideFile(working, platform::File::Mode::CreateNew);
    if (!file.isOpen())
        return file.openError();
    int error = file.writeAt(0, text.data(), text.size());
    if (!error)
        error = file.flush();
    // The file is closed whatever happened before, but an earlier error is the one kept.
    if (const int closeError = file.close(); !error)
        error = closeError;
    // The rename comes last, once the content is written, flushed and closed, so path never names
    // a partial file.
    if (!error)
        error = platform::replaceFile(working, path);
    if (error) {
        platform::removeFile(working);
        return error;
    }
    return platform::syncFolder(folderOf(path));
}

void checkSideFolder(const std::string& folder, std::optional<std::uint32_t> owner)
{
    // The link itself is examined, so a link to a folder is refused too.
    const platform::FileStatus status = platform::statusOf(folder, false);
    if (status.kind == FileKind::Missing)
        return;
    if (status.kind != FileKind::Folder)
        throw ESideFileForeign(folder, status.kind == FileKind::Regular ? "a file" : whatStands(status.kind));
    if (!platform::ownedByUserOr(status, owner))
        throw ESideFileForeign(folder, "a folder of another user");
}

} // namespace tovrane
