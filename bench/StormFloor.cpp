/*
 * Adds files to an existing archive in one straight pass through StormLib: open, grow the file
 * table if needed, add, compact, close, sync. The first failure fixes the text returned, and once
 * the archive is open the later steps still run as far as closing it.
 */
#include "StormFloor.h"

#include <StormLib.h>

#include <fcntl.h>
#include <unistd.h>

std::string stormFloor(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& files,
                       unsigned compression)
{
    HANDLE mpq = nullptr;
    if (!SFileOpenArchive(archive.c_str(), 0, 0, &mpq))
        return "open failed";
    std::string failure;
    DWORD room = 0;
    DWORD used = 0;
    SFileGetFileInfo(mpq, SFileMpqMaxFileCount, &room, sizeof room, nullptr);
    SFileGetFileInfo(mpq, SFileMpqNumberOfFiles, &used, sizeof used, nullptr);
    // A table too small for the new names fails the adds as if the disk were full.
    if (room < used + files.size() + 3)
        SFileSetMaxFileCount(mpq, static_cast<DWORD>(used + files.size() + 3));
    for (const auto& [disk, name] : files) {
        if (!SFileAddFileEx(mpq, disk.c_str(), name.c_str(),
                            MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED | MPQ_FILE_REPLACEEXISTING, compression,
                            MPQ_COMPRESSION_NEXT_SAME)) {
            failure = "add failed: " + name;
            break;
        }
    }
    // A failed add skips compaction but not the close, which has to release the handle.
    if (failure.empty() && !SFileCompactArchive(mpq, nullptr, false))
        failure = "compaction failed";
    if (!SFileCloseArchive(mpq) && failure.empty())
        failure = "close failed";
    // Synced only after the close, which may itself still write. fsync flushes the file and not
    // just one descriptor's writes, so a new read-only one will do.
    const int fd = ::open(archive.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0)
        failure = failure.empty() ? "fsync failed" : failure;
    if (fd >= 0)
        ::close(fd);
    return failure;
}
