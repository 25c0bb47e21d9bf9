/*
 * Opens an archive read-only, or throws with the first reason it can find.
 */
#include "AnyArchive.h"

#include "Paths.h"

namespace tovrane {

ArchiveHandle openAnyArchive(const std::string& path)
{
    constexpr std::uint32_t readOnly = sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY;
    ArchiveHandle archive(path.c_str(), readOnly);
    if (archive.isOpen())
        return archive;
    std::string why = unreadableBecause(path);
    if (why.empty())
        why = sfmpq::MpqDescribeRefusal(path.c_str(), readOnly);
    // The fixed text stands in only when both sources gave no reason.
    throw EArchiveUnopened(path, why.empty() ? "not an MPQ archive" : why);
}

} // namespace tovrane
