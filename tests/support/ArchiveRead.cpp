/*
 * Opens an archive through sfmpq, copies one entry whole into a string and closes both handles
 * before returning.
 */
#include "ArchiveRead.h"

#include "SFmpq.h"

namespace testsupport {

std::optional<std::string> readEntry(const std::string& archivePath, const std::string& name)
{
    using namespace sfmpq;
    MPQHANDLE archive = MpqOpenArchiveForUpdate(archivePath.c_str(), 0x14, 2048);
    MPQFILE f = 0;
    std::optional<std::string> result;
    if (SFileOpenFileEx(archive, name.c_str(), 0, &f)) {
        std::string data(SFileGetFileSize(f, nullptr), '\0');
        std::uint32_t got = 0;
        // An empty entry counts as read without a read call. A short read leaves result unset, so
        // no partial data is returned.
        if (data.empty()
            || (SFileReadFile(f, data.data(), static_cast<std::uint32_t>(data.size()), &got, nullptr)
                && got == data.size()))
            result = std::move(data);
        SFileCloseFile(f);
    }
    MpqCloseUpdatedArchive(archive, 0);
    return result;
}

} // namespace testsupport
